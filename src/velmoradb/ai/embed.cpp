// Embedding client: request body, reply reading and the JSON number rounding.
#include "velmoradb/ai/embed.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "velmoradb/ai/http_post.h"
#include "velmoradb/ai/json_body.h"

namespace velmora::ai {

namespace {

// Nearest 32-bit float of a double. Values beyond the float range would make a
// plain conversion undefined, so they are rounded here: past the midpoint
// between FLT_MAX and 2^128 they become an infinity.
float roundToFloat(double value) {
  static const double overflowFrom = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    float bound =
        std::fabs(value) >= overflowFrom ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return value < 0 ? -bound : bound;
  }
  return static_cast<float>(value);
}

std::vector<float> readNumbers(const nlohmann::json& array) {
  std::vector<float> out;
  out.reserve(array.size());
  for (const nlohmann::json& element : array) {
    out.push_back(element.is_number() ? roundToFloat(element.get<double>()) : 0.0f);
  }
  return out;
}

// The vector of a reply: its "embedding" array, else the "embedding" array of
// the first element of "data"; empty for any other shape.
std::vector<float> readEmbedding(const std::string& body) {
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return {};
  if (auto it = reply.find("embedding"); it != reply.end()) {
    return it->is_array() ? readNumbers(*it) : std::vector<float>{};
  }
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty()) return {};
  const nlohmann::json& first = data->front();
  if (!first.is_object()) return {};
  auto embedding = first.find("embedding");
  if (embedding == first.end() || !embedding->is_array()) return {};
  return readNumbers(*embedding);
}

}  // namespace

std::vector<float> embed(const EmbeddingClient& client, std::string_view text) {
  if (!client.enabled) return {};
  nlohmann::ordered_json request;
  request["model"] = client.model;
  request["prompt"] = std::string(text);
  std::optional<std::string> body = compactJson(request);
  if (!body) return {};
  std::optional<std::string> reply = postJson(client.url, client.apiKey, client.timeout, *body);
  if (!reply) return {};
  return readEmbedding(*reply);
}

std::vector<float> embed(const EmbeddingClientRef& client, std::string_view text) {
  if (!client) return {};
  return embed(*client, text);
}

}  // namespace velmora::ai
