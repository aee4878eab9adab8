// Building the AI clients from environment variables.
#include "velmoradb/ai/host_settings.h"

#include <memory>
#include <string>

namespace velmora::ai {
namespace {

// Turns environment variables into shared client records, reading them through the caller's
// function. An absent reader, an unset variable and an empty one all come out as an empty string,
// so the address alone decides whether a client is built; model and key may stay empty.
std::string read(const EnvironmentReader& env, const char* name) {
  const char* value = env ? env(name) : nullptr;
  return value ? std::string(value) : std::string();
}

}  // namespace

EmbeddingClientRef embeddingClientFromEnvironment(const EnvironmentReader& env) {
  std::string url = read(env, "VELMORA_EMBED_URL");
  if (url.empty()) return nullptr;
  auto client = std::make_shared<EmbeddingClient>();
  client->url = std::move(url);
  client->model = read(env, "VELMORA_EMBED_MODEL");
  client->apiKey = read(env, "VELMORA_EMBED_KEY");
  // The record starts switched off, and embed would answer an empty vector without this.
  client->enabled = true;
  return client;
}

LLMClientRef llmClientFromEnvironment(const EnvironmentReader& env) {
  std::string generateUrl = read(env, "VELMORA_LLM_URL");
  std::string chatUrl = read(env, "VELMORA_LLM_CHAT_URL");
  // One address is enough, and the other may stay empty in the record.
  if (generateUrl.empty() && chatUrl.empty()) return nullptr;
  auto client = std::make_shared<LLMClient>();
  client->generateUrl = std::move(generateUrl);
  client->chatUrl = std::move(chatUrl);
  client->model = read(env, "VELMORA_LLM_MODEL");
  client->apiKey = read(env, "VELMORA_LLM_KEY");
  client->enabled = true;
  return client;
}

}  // namespace velmora::ai
