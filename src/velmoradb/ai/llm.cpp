// Text-generation client: chat and completion request bodies and replies.
#include "velmoradb/ai/llm.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "velmoradb/ai/http_post.h"
#include "velmoradb/ai/json_body.h"

namespace velmora::ai {

namespace {

// Turns one prompt into a single POST and its reply into plain text. The generate call picks the
// request form from the URLs that are set, has the matching body builder produce the JSON, posts
// it and reads the answer out of the parsed reply. An empty result can mean a failure as well as
// an empty answer. No state is kept between calls.
nlohmann::ordered_json message(std::string_view role, std::string_view content) {
  nlohmann::ordered_json m;
  m["role"] = std::string(role);
  m["content"] = std::string(content);
  return m;
}

std::optional<std::string> chatBody(const LLMClient& client, std::string_view prompt,
                                    std::string_view systemPrompt) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  // An empty system prompt adds no message at all, so the array holds either one or two entries,
  // the user's last.
  if (!systemPrompt.empty()) messages.push_back(message("system", systemPrompt));
  messages.push_back(message("user", prompt));
  nlohmann::ordered_json request;
  request["model"] = client.model;
  request["messages"] = std::move(messages);
  request["max_tokens"] = client.maxTokens;
  request["temperature"] = kGenerationTemperature;
  return compactJson(request);
}

std::optional<std::string> completionBody(const LLMClient& client, std::string_view prompt,
                                          std::string_view systemPrompt) {
  // This form has one text field, so the system text goes in front, parted by a blank line: "Be
  // brief" and "Hi" become "Be brief\n\nHi".
  std::string text = systemPrompt.empty()
                         ? std::string(prompt)
                         : std::string(systemPrompt) + "\n\n" + std::string(prompt);
  nlohmann::ordered_json options;
  options["temperature"] = kGenerationTemperature;
  options["num_predict"] = client.maxTokens;
  nlohmann::ordered_json request;
  request["model"] = client.model;
  request["prompt"] = std::move(text);
  // The reply is parsed as one JSON document, so it must not arrive in pieces.
  request["stream"] = false;
  request["options"] = std::move(options);
  return compactJson(request);
}

// A string value, or empty text for anything else.
std::string stringOrEmpty(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// choices[0].message.content, or empty text when any step is missing.
std::string chatAnswer(const nlohmann::json& reply) {
  auto choices = reply.find("choices");
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
  const nlohmann::json& first = choices->front();
  if (!first.is_object()) return {};
  auto msg = first.find("message");
  if (msg == first.end() || !msg->is_object()) return {};
  auto content = msg->find("content");
  return content == msg->end() ? std::string() : stringOrEmpty(*content);
}

}  // namespace

std::string generate(const LLMClient& client, std::string_view prompt,
                     std::string_view systemPrompt) {
  if (!client.enabled) return {};
  const bool chat = !client.chatUrl.empty();
  if (!chat && client.generateUrl.empty()) return {};

  std::optional<std::string> body =
      chat ? chatBody(client, prompt, systemPrompt) : completionBody(client, prompt, systemPrompt);
  if (!body) return {};
  std::optional<std::string> replyText =
      postJson(chat ? client.chatUrl : client.generateUrl, client.apiKey, client.timeout, *body);
  if (!replyText) return {};

  // With exceptions off, malformed text yields a discarded value, which the object test below
  // turns away.
  nlohmann::json reply = nlohmann::json::parse(*replyText, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return {};
  // Once "response" is present it settles the answer, even when it is not a string. Only its
  // absence falls through to the chat shape.
  if (!chat) {
    if (auto response = reply.find("response"); response != reply.end()) {
      return stringOrEmpty(*response);
    }
  }
  return chatAnswer(reply);
}

std::string generate(const LLMClientRef& client, std::string_view prompt,
                     std::string_view systemPrompt) {
  if (!client) return {};
  return generate(*client, prompt, systemPrompt);
}

}  // namespace velmora::ai
