// Text-generation client: sends one prompt to an outside endpoint in chat or
// completion form and returns the generated text; extractSQL keeps the one SQL
// statement of such an answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::ai {

// Settings of the text-generation endpoint. The host program creates and fills
// the record and hands the context a shared reference; the engine only reads it.
struct LLMClient {
  std::string generateUrl;  // completion-form endpoint
  std::string chatUrl;      // chat-form endpoint; when set, generateUrl is ignored
  std::string model;        // sent as "model"
  std::string apiKey;       // bearer token, sent only when not empty
  int64_t timeout = 30000;  // milliseconds
  bool enabled = false;     // false: generate answers empty text, sends nothing
  int64_t maxTokens = 512;  // "max_tokens" (chat) or "num_predict" (completion)
};

using LLMClientRef = std::shared_ptr<const LLMClient>;

// The temperature both request forms send.
inline constexpr double kGenerationTemperature = 0.1;

// The generated text for prompt, with systemPrompt (may be empty) sent first.
// Every failure, from a switched-off client or a missing URL to an unreachable
// endpoint or a reply of the wrong shape, gives empty text; nothing is raised
// or logged. Blocking; safe to call from several threads at once.
std::string generate(const LLMClient& client, std::string_view prompt,
                     std::string_view systemPrompt);

// As above; an absent client gives empty text.
std::string generate(const LLMClientRef& client, std::string_view prompt,
                     std::string_view systemPrompt);

// The SQL statement of a generated answer: the inside of its Markdown code
// fence when it has one, trimmed of white space and semicolons, from the first
// SQL keyword found ("select", then "insert", "update", "delete", "create",
// any case) to the end. Pure; never raises.
std::string extractSQL(std::string_view text);

}  // namespace velmora::ai
