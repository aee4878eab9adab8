// Matching a text against the distinct terms of a query.
#include "velmoradb/fts/term_match.h"

#include <algorithm>
#include <unordered_set>

namespace velmora::fts {

// Decides a full-text match from the text itself: queryTerms reduces a query to its distinct
// terms, and holdsAllTerms tokenizes a text and looks each of them up.
std::vector<std::string> queryTerms(std::string_view query, const TokenizerConfig& config) {
  std::vector<std::string> terms = tokenize(query, config);
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> distinct;
  for (std::string& t : terms) {
    // Copied, not moved, since `seen` holds views into `terms`.
    if (seen.insert(t).second) distinct.push_back(t);
  }
  return distinct;
}

bool holdsAllTerms(std::string_view text, const std::vector<std::string>& terms,
                   const TokenizerConfig& config) {
  if (terms.empty()) return false;
  const std::vector<std::string> own = tokenize(text, config);
  // Relies on `terms` being distinct, as queryTerms leaves them; repeats would raise the count
  // needed.
  if (own.size() < terms.size()) return false;
  const std::unordered_set<std::string_view> present(own.begin(), own.end());
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& t) { return present.count(t) > 0; });
}

}  // namespace velmora::fts
