// The AI clients a host program builds from its environment: the embedding
// and the text-generation endpoint, their models and their bearer keys.
#pragma once

#include <functional>

#include "velmoradb/ai/embed.h"
#include "velmoradb/ai/llm.h"

namespace velmora::ai {

// Reads one environment variable: its value, or nullptr when it is not set
// (std::getenv has this form).
using EnvironmentReader = std::function<const char*(const char*)>;

// The embedding client of VELMORA_EMBED_URL, VELMORA_EMBED_MODEL and
// VELMORA_EMBED_KEY; nullptr (the client is off) when the address is unset or
// empty. The key is only ever held in the record, never written anywhere.
EmbeddingClientRef embeddingClientFromEnvironment(const EnvironmentReader& env);

// The text-generation client of VELMORA_LLM_URL (completion form),
// VELMORA_LLM_CHAT_URL (chat form, used instead when set), VELMORA_LLM_MODEL
// and VELMORA_LLM_KEY; nullptr when neither address is set.
LLMClientRef llmClientFromEnvironment(const EnvironmentReader& env);

}  // namespace velmora::ai
