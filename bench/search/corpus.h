// Generated search corpora shared by the search benchmarks: a synthetic
// vocabulary without stop words, Zipf word frequencies over it, documents of
// a few words and one-to-three-word queries in both query syntaxes.
#pragma once

#include <random>
#include <set>
#include <string>
#include <vector>

#include "velmoradb/fts/tokenizer.h"

namespace velmora::bench {

inline std::vector<std::string> makeVocabulary(size_t count, std::mt19937& gen) {
  std::uniform_int_distribution<int> letter('a', 'z'), length(3, 9);
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (words.size() < count) {
    std::string w;
    for (int n = length(gen); n > 0; --n) w.push_back(static_cast<char>(letter(gen)));
    if (fts::isStopWord(w) || !seen.insert(w).second) continue;
    words.push_back(w);
  }
  return words;
}

inline std::discrete_distribution<size_t> zipf(size_t count) {
  std::vector<double> weights(count);
  for (size_t r = 0; r < count; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
  return std::discrete_distribution<size_t>(weights.begin(), weights.end());
}

// Documents of 6 to 14 words drawn by frequency.
inline std::vector<std::string> makeDocuments(size_t count, const std::vector<std::string>& vocab, std::mt19937& gen) {
  auto pick = zipf(vocab.size());
  std::uniform_int_distribution<int> docLength(6, 14);
  std::vector<std::string> docs(count);
  for (auto& d : docs) {
    for (int n = docLength(gen); n > 0; --n) d += (d.empty() ? "" : " ") + vocab[pick(gen)];
  }
  return docs;
}

// Queries of one to three words: the words joined by blanks (any of them
// matches in the engine's index) and joined by " OR " for FTS5.
struct Queries {
  std::vector<std::string> plain;
  std::vector<std::string> fts5;
};

inline Queries makeQueries(size_t count, const std::vector<std::string>& vocab, std::mt19937& gen) {
  auto pick = zipf(vocab.size());
  std::uniform_int_distribution<int> queryLength(1, 3);
  Queries out{std::vector<std::string>(count), std::vector<std::string>(count)};
  for (size_t q = 0; q < count; ++q) {
    for (int n = queryLength(gen); n > 0; --n) {
      const std::string& w = vocab[pick(gen)];
      out.plain[q] += (out.plain[q].empty() ? "" : " ") + w;
      out.fts5[q] += (out.fts5[q].empty() ? "" : " OR ") + w;
    }
  }
  return out;
}

}  // namespace velmora::bench
