// extractSQL: the SQL statement inside a generated answer.
#include <string>

#include "velmoradb/ai/chunk.h"
#include "velmoradb/ai/llm.h"

namespace velmora::ai {

namespace {

constexpr std::string_view kFence = "```";

std::string_view trimChars(std::string_view text, std::string_view chars) {
  size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The position of the first fence marker followed by "sql", else by "SQL",
// else of any marker: whichever search finds something first decides.
size_t findFence(std::string_view text) {
  for (std::string_view opener : {"```sql", "```SQL", "```"}) {
    size_t at = text.find(opener);
    if (at != std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string extractSQL(std::string_view input) {
  std::string_view text = trimSpace(input);

  if (size_t open = findFence(text); open != std::string_view::npos) {
    size_t from = open + kFence.size();
    size_t close = text.find(kFence, from);
    text = trimSpace(text.substr(from, close == std::string_view::npos ? close : close - from));
    if (asciiLower(text.substr(0, 3)) == "sql") text = trimSpace(text.substr(3));
  }

  text = trimChars(text, " \t\n\r;");

  // Keyword order, not position, decides: a late "select" beats an early "insert".
  const std::string lower = asciiLower(text);
  for (std::string_view keyword : {"select", "insert", "update", "delete", "create"}) {
    size_t at = lower.find(keyword);
    if (at != std::string::npos) return std::string(text.substr(at));
  }
  return std::string(text);
}

}  // namespace velmora::ai
