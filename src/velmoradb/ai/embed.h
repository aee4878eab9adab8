// Embedding client: turns a text into a vector of 32-bit floats by asking an
// outside embedding endpoint over HTTP, and writes vectors as JSON array text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ai {

// Settings of the embedding endpoint. The host program creates and fills the
// record and hands the context a shared reference; the engine only reads it.
struct EmbeddingClient {
  std::string url;          // http or https address the request is posted to
  std::string model;        // sent as "model"
  std::string apiKey;       // bearer token, sent only when not empty
  int64_t timeout = 30000;  // milliseconds
  bool enabled = false;     // false: embed answers an empty vector, sends nothing
};

using EmbeddingClientRef = std::shared_ptr<const EmbeddingClient>;

// Posts {"model":...,"prompt":text} and reads the reply's "embedding" array (or
// that of the first element of "data"). Every failure, from a switched-off
// client or a text that is not valid UTF-8 to an unreachable endpoint or an
// unreadable reply, gives an empty vector; nothing is raised or logged.
// Blocking; safe to call from several threads at once.
std::vector<float> embed(const EmbeddingClient& client, std::string_view text);

// As above; an absent client gives an empty vector.
std::vector<float> embed(const EmbeddingClientRef& client, std::string_view text);

// "[" the elements' shortest 32-bit float texts (formatFloat32) joined by "," "]", e.g.
// "[0.5,1.0,-2.0]"; "[]" for an empty vector.
std::string vectorToJson(const std::vector<float>& vector);


}  // namespace velmora::ai
