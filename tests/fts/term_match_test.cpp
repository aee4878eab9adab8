// Matching a text against every term of a query, and the index's side of it:
// the documents holding every term and whether a text is the one a document
// was added with, against a model of the added texts.
#include "velmoradb/fts/term_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "velmoradb/fts/inverted_index.h"

namespace velmora::fts {
namespace {

TEST(TermMatchTest, EveryQueryTermMustBeATermOfTheText) {
  struct Case {
    const char* text;
    const char* query;
    bool holds;
  };
  const Case cases[] = {
      {"The quick brown fox", "FOX quick", true},
      {"The quick brown fox", "\"quick fox\" & brown!", true},
      {"The quick brown fox", "fox dog", false},
      {"concatenate", "cat", false},     // a part of a word is not a term
      {"fox-trot steps", "fox", false},  // "-" joins a term
      {"cats and -dog", "-dog", true},
      {"anything at all", "", false},  // no terms: nothing matches
      {"the", "the", false},           // stop words are no terms
      {"", "fox", false},
      {"fox fox", "fox fox fox", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(holdsAllTerms(c.text, queryTerms(c.query)), c.holds) << c.text << " @@ " << c.query;
  EXPECT_EQ(queryTerms("bb aa BB cc aa"), (std::vector<std::string>{"bb", "aa", "cc"}));
}

// Random additions (an id added again stands for another column of its row),
// removals and queries beside a model of each document's texts.
TEST(TermMatchTest, IndexAgreesWithTheTextsItHolds) {
  std::mt19937 gen(5);
  const std::vector<std::string> vocab = {"red", "green", "blue", "the", "Red", "teal", "x"};
  std::uniform_int_distribution<size_t> word(0, vocab.size() - 1), len(0, 4);
  std::uniform_int_distribution<int64_t> id(0, 15);
  std::uniform_int_distribution<int> op(0, 9);
  auto text = [&] {
    std::string t;
    for (size_t n = len(gen); n > 0; --n) t += vocab[word(gen)] + " ";
    return t;
  };
  auto idx = newInvertedIndex();
  std::map<int64_t, std::vector<std::string>> model;
  for (int step = 0; step < 3000; ++step) {
    const int what = op(gen);
    const int64_t d = id(gen);
    if (what < 4) {
      const std::string t = text();
      idx->addDocument(d, t);
      model[d].push_back(t);
    } else if (what < 6) {
      idx->removeDocument(d);
      model.erase(d);
    } else {
      const std::vector<std::string> terms = queryTerms(text());
      std::unordered_set<int64_t> want;
      for (const auto& [doc, texts] : model) {
        std::set<std::string> all;
        for (const auto& t : texts)
          for (auto& term : tokenize(t)) all.insert(term);
        bool every = !terms.empty();
        for (const auto& term : terms) every = every && all.count(term);
        if (every) want.insert(doc);
      }
      ASSERT_EQ(idx->docsWithAllTerms(terms), want) << "step " << step;
      const std::string probe = text();
      auto it = model.find(d);
      TextHeld held = TextHeld::thNone;
      if (it != model.end() &&
          std::find(it->second.begin(), it->second.end(), probe) != it->second.end())
        held = it->second.size() == 1 ? TextHeld::thAlone : TextHeld::thAmong;
      ASSERT_EQ(idx->heldText(d, probe), held) << "step " << step << " text '" << probe << "'";
    }
  }
}

}  // namespace
}  // namespace velmora::fts
