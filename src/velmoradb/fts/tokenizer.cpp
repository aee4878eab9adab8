// Tokenizer: a lenient UTF-8 decoder, the letter test and case folding of ICU,
// the stop-word table and the suffix stemmer.
#include "velmoradb/fts/tokenizer.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace velmora::fts {

const std::array<std::string_view, 82> stopWords = {
    "a",       "an",      "the",   "is",     "it",    "in",      "on",    "at",     "to",
    "for",     "of",      "with",  "by",     "from",  "as",      "into",  "through", "during",
    "before",  "after",   "above", "below",  "between", "out",   "off",   "over",   "under",
    "again",   "further", "then",  "once",   "here",  "there",   "when",  "where",  "why",
    "how",     "all",     "each",  "every",  "both",  "few",     "more",  "most",   "other",
    "some",    "such",    "no",    "nor",    "not",   "only",    "own",   "same",   "so",
    "than",    "too",     "very",  "can",    "will",  "just",    "don",   "should", "now",
    "и",       "в",       "на",    "за",     "от",    "да",      "се",    "е",      "са",
    "по",      "не",      "че",    "с",      "към",   "но",      "или",   "ако",    "при",
    "до",
};

TokenizerConfig defaultTokenizerConfig() { return TokenizerConfig{}; }

bool isStopWord(std::string_view term) {
  // Every entry is at most 7 bytes long, which rejects most terms at once.
  if (term.size() > 7) return false;
  return std::find(stopWords.begin(), stopWords.end(), term) != stopWords.end();
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes the code point starting at text[i] and advances i. Lead bytes
// announce up to six bytes; following bytes are taken as they are, without a
// continuation check; a sequence cut short by the end of the text yields
// U+FFFD and consumes only its lead byte; a stray byte stands for itself.
uint32_t decodeNext(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t count = 0;
  uint32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    count = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4;
    cp = lead & 0x07;
  } else if ((lead & 0xFC) == 0xF8) {
    count = 5;
    cp = lead & 0x03;
  } else if ((lead & 0xFE) == 0xFC) {
    count = 6;
    cp = lead & 0x01;
  } else {
    ++i;
    return lead;
  }
  if (text.size() - i < count) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < count; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += count;
  return cp;
}

// Only code points that passed the letter test (at most U+10FFFF) or "_" and
// "-" are ever encoded.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isTermChar(uint32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || cp == '-';
  }
  return cp <= 0x10FFFF && u_isalpha(static_cast<UChar32>(cp));
}

uint32_t lowerOf(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<uint32_t>(u_tolower(static_cast<UChar32>(cp)));
}

// Turns the collected code points of one term into its finished form and
// appends it to `out` when it survives the length and stop-word tests.
void finishTerm(const std::vector<uint32_t>& cps, const TokenizerConfig& config,
                std::string& scratch, std::vector<std::string>& out) {
  scratch.clear();
  for (uint32_t cp : cps) appendUtf8(scratch, config.lowercase ? lowerOf(cp) : cp);
  if (config.stem) scratch = simpleStem(scratch);
  const auto len = static_cast<int64_t>(scratch.size());
  if (len < config.minLen || len > config.maxLen) return;
  if (config.removeStopWords && isStopWord(scratch)) return;
  out.push_back(scratch);
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text, const TokenizerConfig& config) {
  std::vector<std::string> terms;
  std::vector<uint32_t> current;
  std::string scratch;
  size_t i = 0;
  while (i < text.size()) {
    const uint32_t cp = decodeNext(text, i);
    if (isTermChar(cp)) {
      current.push_back(cp);
    } else if (!current.empty()) {
      finishTerm(current, config, scratch, terms);
      current.clear();
    }
  }
  if (!current.empty()) finishTerm(current, config, scratch, terms);
  return terms;
}

std::string simpleStem(std::string_view word) {
  const size_t n = word.size();
  auto cut = [&](size_t k) { return std::string(word.substr(0, n - k)); };
  if (n <= 3) return std::string(word);
  if (word.ends_with("ing")) return cut(3);
  if (word.ends_with("tion")) return cut(4);
  if (word.ends_with("ness")) return cut(4);
  if (word.ends_with("ment")) return cut(4);
  if (word.ends_with("able")) return cut(4);
  if (word.ends_with("ible")) return cut(4);
  if (word.ends_with("ies")) return cut(3) + "y";
  if (word.ends_with("es") && n > 4) return cut(2);
  if (word.ends_with("ed") && n > 4) return cut(2);
  if (word.ends_with("ly") && n > 4) return cut(2);
  if (word.ends_with("s") && !word.ends_with("ss")) return cut(1);
  return std::string(word);
}

}  // namespace velmora::fts
