// Full-text tokenizer: cuts a UTF-8 text into the terms that the inverted index
// stores for a document and matches a query with (case folding, stop words,
// optional suffix stemming, a byte-length window).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fts {

// Settings of one tokenizer run; a plain value.
struct TokenizerConfig {
  bool lowercase = true;         // fold every term to lower case
  bool removeStopWords = true;   // drop terms equal to an entry of stopWords
  bool stem = false;             // pass every term through simpleStem
  int64_t minLen = 2;            // shortest term kept, in bytes
  int64_t maxLen = 64;           // longest term kept, in bytes
};

// The settings every caller in the engine passes (stemming off).
TokenizerConfig defaultTokenizerConfig();

// The 63 English and 19 Bulgarian stop words, compared byte for byte with a
// finished term.
extern const std::array<std::string_view, 82> stopWords;

// True when `term` equals an entry of stopWords.
bool isStopWord(std::string_view term);

// The terms of `text` in order of appearance, repeats kept. A term is a run of
// Unicode letters, "_" and "-"; everything else ends a term and is dropped.
std::vector<std::string> tokenize(std::string_view text,
                                  const TokenizerConfig& config = defaultTokenizerConfig());

// Strips one common English suffix from `word` (byte-wise, case-sensitive).
std::string simpleStem(std::string_view word);

}  // namespace velmora::fts
