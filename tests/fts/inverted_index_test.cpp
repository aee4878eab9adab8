// Inverted index: BM25 scores and hit order against an independent scorer,
// removal and re-adding, bookkeeping of counts and lengths, highlights.
#include "velmoradb/fts/inverted_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velmora::fts {
namespace {

using Highlights = std::vector<std::pair<int64_t, int64_t>>;

// A from-scratch BM25 over whole documents kept as term lists: one score per
// (document, query term occurrence), k1 1.2, b 0.75.
class ReferenceScorer {
 public:
  // Uses the index's own tokenizer, so these comparisons test the scoring and not how text is
  // split. Adding a known id replaces its text, while the index keeps both sets of postings; tests
  // using this scorer must remove an id before adding it again.
  void add(int64_t id, const std::string& text) { docs_[id] = tokenize(text); }
  void remove(int64_t id) { docs_.erase(id); }

  // (id, score) pairs, best first; equal scores keep the id order of `docs_`,
  // which the tests avoid relying on.
  std::vector<std::pair<int64_t, double>> search(const std::string& query) const {
    const double n = static_cast<double>(docs_.size());
    double total = 0;
    for (const auto& [id, terms] : docs_) total += static_cast<double>(terms.size());
    // Without documents this is 0/0, but then no query term has a document frequency either, so
    // the value goes unused.
    const double avg = total / n;
    std::map<int64_t, double> scores;
    // A word that occurs twice in the query passes through here twice and adds its score twice.
    for (const std::string& q : tokenize(query)) {
      double df = 0;
      for (const auto& [id, terms] : docs_) {
        // Counts documents and not occurrences: "cherry cherry" in one document gives a df of 1.
        if (std::count(terms.begin(), terms.end(), q) > 0) df += 1;
      }
      if (df == 0) continue;
      // The 1 added inside the logarithm keeps the weight positive even for a term found in every
      // document: with n 2 and df 2 it is ln(0.5 / 2.5 + 1) = ln 1.2, about 0.182.
      const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
      for (const auto& [id, terms] : docs_) {
        const double tf = static_cast<double>(std::count(terms.begin(), terms.end(), q));
        if (tf == 0) continue;
        const double dl = static_cast<double>(terms.size());
        // 2.2 is k1 + 1 and 0.25 is 1 - b. A document longer than the average gets a larger
        // denominator and so a lower score.
        scores[id] += idf * (2.2 * tf) / ((0.75 * dl / avg + 0.25) * 1.2 + tf);
      }
    }
    std::vector<std::pair<int64_t, double>> out(scores.begin(), scores.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
  }

 private:
  std::map<int64_t, std::vector<std::string>> docs_;
};

// Same hits with the same scores, best first. Documents of equal score may
// come in either order, so the order is checked through the scores.
void expectMatches(InvertedIndex& idx, const ReferenceScorer& ref, const std::string& query) {
  const auto want = ref.search(query);
  // The limit lies far above the size of any corpus used here, so no hit is cut off and the sizes
  // can be compared.
  const auto got = idx.search(query, 10000);
  ASSERT_EQ(got.size(), want.size()) << query;
  std::map<int64_t, double> wantScore(want.begin(), want.end());
  for (size_t i = 0; i < got.size(); ++i) {
    // Must come before the lookups below, because operator[] on the map would add an unknown id
    // with score 0 and hide the real mistake.
    ASSERT_TRUE(wantScore.contains(got[i].docId)) << query << " #" << i;
    EXPECT_NEAR(got[i].score, wantScore[got[i].docId], 1e-12) << query << " #" << i;
    // The line above compares by document, this one by rank: the score at each place must match
    // the reference even where tied documents have swapped. The tolerance allows for sums rounded
    // in a different order.
    EXPECT_NEAR(got[i].score, want[i].second, 1e-12) << query << " #" << i;
    if (i > 0) {
      EXPECT_GE(got[i - 1].score, got[i].score) << query << " #" << i;
    }
  }
}

TEST(InvertedIndexTest, WorkedExample) {
  auto idx = newInvertedIndex();
  idx->addDocument(1, "apple banana");
  idx->addDocument(2, "apple cherry cherry");
  EXPECT_EQ(idx->docCount(), 2);
  // Two terms and three terms make 5, an average of 2.5, which the scores below are based on.
  EXPECT_EQ(idx->totalTokens(), 5);
  EXPECT_DOUBLE_EQ(idx->avgDocLength(), 2.5);

  auto cherry = idx->search("cherry", 10);
  ASSERT_EQ(cherry.size(), 1u);
  EXPECT_EQ(cherry[0].docId, 2);
  // With N 2 and df 1 the weight is ln 2, about 0.6931. With tf 2 and length 3 the other factor is
  // 4.4 / ((0.75 * 3 / 2.5 + 0.25) * 1.2 + 2) = 4.4 / 3.38, about 1.3018, and the product is
  // 0.902322.
  EXPECT_NEAR(cherry[0].score, 0.902322, 1e-6);
  // Highlights are ranges of term positions with the end excluded: cherry stands at positions 1
  // and 2.
  EXPECT_EQ(cherry[0].highlights, (Highlights{{1, 2}, {2, 3}}));

  auto apple = idx->search("apple", 10);
  ASSERT_EQ(apple.size(), 2u);
  EXPECT_EQ(apple[0].docId, 1);
  // Both documents hold apple once, so length decides. The weight is ln 1.2; document 1 divides
  // 2.2 by 2.02 and the longer document 2 divides it by 2.38, which gives the 0.168533 below.
  EXPECT_NEAR(apple[0].score, 0.198568, 1e-6);
  EXPECT_EQ(apple[1].docId, 2);
  EXPECT_NEAR(apple[1].score, 0.168533, 1e-6);

  auto both = idx->search("apple banana", 10);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].docId, 1);
  EXPECT_NEAR(both[0].score, 0.953481, 1e-6);
  // The score of a query is the sum of its terms' scores: 0.198568 for apple and 0.754913 for
  // banana.
  EXPECT_NEAR(both[0].score, idx->bm25ScoreUnsafe("apple", 1, 1.2, 0.75) +
                                 idx->bm25ScoreUnsafe("banana", 1, 1.2, 0.75),
              1e-15);
  EXPECT_EQ(both[1].docId, 2);

  // Three ways to find nothing: a word the tokenizer drops, a query of digits, punctuation and a
  // dropped word, and a term no document holds.
  EXPECT_TRUE(idx->search("the", 10).empty());
  EXPECT_TRUE(idx->search("42 ,.; of", 10).empty());
  EXPECT_TRUE(idx->search("durian", 10).empty());
}

TEST(InvertedIndexTest, ScoresAndOrderMatchReferenceScorer) {
  // The last two texts yield no terms. They still count as documents, so they raise N and lower
  // the average length for all the others.
  const std::vector<std::string> texts = {
      "the quick brown fox jumps over the lazy dog",
      "quick quick quick fox",
      "a lazy afternoon with a brown dog and a brown cat",
      "foxes and dogs are not the same animal",
      "dog",
      "brown bread, brown rice, brown sugar and honey",
      "",
      "the the the",
  };
  auto idx = newInvertedIndex();
  ReferenceScorer ref;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Gives the ids -3, 4, 11 and so on up to 46, so negative ids and gaps are covered and an id
    // cannot be mistaken for a position.
    idx->addDocument(static_cast<int64_t>(i) * 7 - 3, texts[i]);
    ref.add(static_cast<int64_t>(i) * 7 - 3, texts[i]);
  }
  const std::vector<std::string> queries = {"brown", "quick fox", "dog lazy", "honey",
                                            "cat brown dog", "animal same rice"};
  for (const auto& q : queries) expectMatches(*idx, ref, q);

  // Removing and adding back (with new text) keeps matching the reference.
  idx->removeDocument(5);  // ids are 7i-3: 5 is unknown; "brown bread ..." is 32
  idx->removeDocument(32);
  ref.remove(32);
  // This is the first text, whose id is negative; removal must treat it like any other.
  idx->removeDocument(-3);
  ref.remove(-3);
  for (const auto& q : queries) expectMatches(*idx, ref, q);
  idx->addDocument(32, "honey and brown honey");
  ref.add(32, "honey and brown honey");
  for (const auto& q : queries) expectMatches(*idx, ref, q);
  // Eight texts, less two removed, plus one added back. The removal of the unknown id 5 has not
  // lowered the count.
  EXPECT_EQ(idx->docCount(), 7);
}

TEST(InvertedIndexTest, RandomCorpusMatchesReferenceScorer) {
  // The seed makes runs repeatable with one standard library. Distributions may give other values
  // with another library, which does no harm because the expectations are computed from the same
  // corpus.
  std::mt19937 gen(7);
  const std::vector<std::string> vocab = {"alpha", "beta",  "gamma", "delta", "omega",
                                          "sigma", "kappa", "theta", "lambda", "zeta"};
  std::uniform_int_distribution<size_t> word(0, vocab.size() - 1), len(0, 12);
  auto idx = newInvertedIndex();
  ReferenceScorer ref;
  for (int64_t id = 0; id < 60; ++id) {
    std::string text;
    // The length is drawn once, when the loop starts. It may be 0, so some documents are empty.
    for (size_t n = len(gen); n > 0; --n) text += vocab[word(gen)] + " ";
    idx->addDocument(id, text);
    ref.add(id, text);
    if (id % 5 == 4) {  // replace an earlier document the way row updates do
      // Half of the current id is a document already added: 2 at id 4, 29 at id 59. Removing it
      // first matters, since the index would otherwise keep the old postings beside the new ones.
      const int64_t victim = id / 2;
      idx->removeDocument(victim);
      ref.remove(victim);
      idx->addDocument(victim, "alpha zeta zeta");
      ref.add(victim, "alpha zeta zeta");
    }
  }
  for (const auto& w : vocab) expectMatches(*idx, ref, w);
  expectMatches(*idx, ref, "alpha beta gamma");
  expectMatches(*idx, ref, "omega lambda theta kappa");
}

TEST(InvertedIndexTest, RepeatedQueryWordCountsTwice) {
  auto idx = newInvertedIndex();
  idx->addDocument(1, "apple banana");
  idx->addDocument(2, "apple cherry cherry");
  const auto once = idx->search("cherry", 10);
  const auto twice = idx->search("cherry CHERRY", 10);
  ASSERT_EQ(twice.size(), 1u);
  // Adding a number to itself is exact in binary floating point, so this asks for double the score
  // without a wide tolerance.
  EXPECT_DOUBLE_EQ(twice[0].score, 2 * once[0].score);
  // The upper-case word is folded to the same term, and the ranges are appended once per query
  // word, so the pair appears twice.
  EXPECT_EQ(twice[0].highlights, (Highlights{{1, 2}, {2, 3}, {1, 2}, {2, 3}}));
}

TEST(InvertedIndexTest, Limits) {
  auto idx = newInvertedIndex();
  // Five hits with distinct scores: shorter documents score higher.
  for (int64_t id = 1; id <= 5; ++id) {
    std::string text = "match";
    // Document id gets id filler words, so lengths run from 2 to 6. All else in the score is
    // equal, which ranks the ids in rising order.
    for (int64_t pad = 0; pad < id; ++pad) text += " filler";
    idx->addDocument(id, text);
  }
  idx->addDocument(6, "unrelated words");
  EXPECT_TRUE(idx->search("match", 0).empty());
  // A negative limit means no hits, like 0, and not an unlimited search.
  EXPECT_TRUE(idx->search("match", -1).empty());
  auto top3 = idx->search("match", 3);
  ASSERT_EQ(top3.size(), 3u);
  EXPECT_EQ(top3[0].docId, 1);
  EXPECT_EQ(top3[1].docId, 2);
  EXPECT_EQ(top3[2].docId, 3);
  EXPECT_EQ(idx->search("match", 100).size(), 5u);
}

TEST(InvertedIndexTest, EqualScoresKeepOrderOfFirstHit) {
  auto idx = newInvertedIndex();
  // Equal texts give equal scores, and the ids are added out of numeric order, so sorting ties by
  // id would show. The limit of 3 also makes the cut fall among ties: 20, added last, must be the
  // one dropped.
  for (int64_t id : {40, 10, 30, 20}) idx->addDocument(id, "same words");
  auto hits = idx->search("words", 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].docId, 40);
  EXPECT_EQ(hits[1].docId, 10);
  EXPECT_EQ(hits[2].docId, 30);
}

TEST(InvertedIndexTest, RemovalBookkeeping) {
  auto idx = newInvertedIndex();
  idx->addDocument(1, "apple banana");
  idx->addDocument(2, "apple cherry cherry");

  idx->removeDocument(99);  // never added
  EXPECT_EQ(idx->docCount(), 2);
  EXPECT_EQ(idx->totalTokens(), 5);

  idx->removeDocument(2);
  idx->removeDocument(2);  // second time changes nothing
  EXPECT_EQ(idx->docCount(), 1);
  EXPECT_EQ(idx->totalTokens(), 2);
  EXPECT_DOUBLE_EQ(idx->avgDocLength(), 2.0);
  // -1 marks an unknown document; 0 is a real length, that of a document without terms.
  EXPECT_EQ(idx->docLength(2), -1);
  EXPECT_TRUE(idx->search("cherry", 10).empty());
  EXPECT_TRUE(idx->hasTerm("cherry"));  // terms stay, with empty lists
  EXPECT_TRUE(idx->postings("cherry").empty());

  idx->removeDocument(1);
  EXPECT_EQ(idx->docCount(), 0);
  EXPECT_EQ(idx->totalTokens(), 0);
  EXPECT_DOUBLE_EQ(idx->avgDocLength(), 2.0);  // kept until the next addition
  EXPECT_TRUE(idx->postings("apple").empty());
  EXPECT_TRUE(idx->search("apple banana cherry", 10).empty());
  // With no documents left the score is a plain 0, although the average is still the old one.
  EXPECT_EQ(idx->bm25ScoreUnsafe("apple", 1, 1.2, 0.75), 0.0);

  // Re-adding after everything was removed scores like a fresh index.
  idx->addDocument(2, "apple cherry cherry");
  idx->addDocument(1, "apple banana");
  // The average is worked out anew from (3 + 2) / 2, with nothing left of the 2.0 it was holding.
  EXPECT_DOUBLE_EQ(idx->avgDocLength(), 2.5);
  auto hits = idx->search("cherry", 10);
  ASSERT_EQ(hits.size(), 1u);
  // The same score as in the worked example, so the emptied term lists do not disturb the document
  // frequency when they fill again.
  EXPECT_NEAR(hits[0].score, 0.902322, 1e-6);
}

TEST(InvertedIndexTest, AddingAnIdTwice) {
  auto idx = newInvertedIndex();
  idx->addDocument(5, "red fish");
  // Added without a removal in between: the new postings join the old ones instead of replacing
  // them.
  idx->addDocument(5, "red red fish blue");
  idx->addDocument(6, "green");
  // Counts additions and not distinct ids, and the total is likewise the sum of all three: 2 + 4 +
  // 1.
  EXPECT_EQ(idx->docCount(), 3);
  EXPECT_EQ(idx->totalTokens(), 7);
  EXPECT_EQ(idx->docLength(5), 4);  // the later length
  ASSERT_EQ(idx->postings("red").size(), 2u);

  // Both postings score, each with the first posting's tf (1) and the later
  // length (4): N 3, df 2.
  const double idf = std::log((3 - 2 + 0.5) / (2 + 0.5) + 1);
  // 7 / 3 is the average length, 7 terms over 3 additions.
  const double one = idf * 2.2 / ((0.75 * 4 / (7.0 / 3) + 0.25) * 1.2 + 1);
  auto hits = idx->search("red", 10);
  // The two postings are merged into one hit that carries both scores, while bm25ScoreUnsafe gives
  // the score of a single one.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].score, 2 * one, 1e-12);
  EXPECT_NEAR(idx->bm25ScoreUnsafe("red", 5, 1.2, 0.75), one, 1e-12);

  // One removal deletes every posting of the id but counts only once.
  idx->removeDocument(5);
  EXPECT_EQ(idx->docCount(), 2);
  // The removal takes off the later length alone: 7 - 4 leaves 3.
  EXPECT_EQ(idx->totalTokens(), 3);
  EXPECT_TRUE(idx->postings("red").empty());
  EXPECT_TRUE(idx->postings("blue").empty());
}

TEST(InvertedIndexTest, PostingsCountOnlyKeptTerms) {
  auto idx = newInvertedIndex();
  idx->addDocument(1, "a cat, the cat");
  idx->addDocument(2, "The quick brown fox");
  auto cat = idx->postings("cat");
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0].termFreq, 2);
  // Positions count kept terms: "a" and "the" are dropped before numbering, so the two cats stand
  // at 0 and 1, and fox in the second text at 2.
  EXPECT_EQ(cat[0].positions, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(idx->postings("fox")[0].positions, (std::vector<int64_t>{2}));
  EXPECT_EQ(idx->docLength(1), 2);

  // A text without terms still counts as a document of length 0.
  idx->addDocument(3, "the of 123 !!");
  EXPECT_EQ(idx->docCount(), 3);
  EXPECT_EQ(idx->totalTokens(), 5);
  // The document without terms enters the average: 2 + 3 + 0 terms over 3 documents.
  EXPECT_DOUBLE_EQ(idx->avgDocLength(), 5.0 / 3);
  EXPECT_EQ(idx->docLength(3), 0);
}

// The index's bookkeeping as plainly as it can be kept: every posting in one
// list per term, removal by a visit of every list, tf read from the first
// posting of the id, hits in order of first hit then stably sorted.
class PostingModel {
 public:
  void add(int64_t id, const std::string& text) {
    const auto terms = tokenize(text);
    std::vector<std::string> order;
    std::map<std::string, std::vector<int64_t>> at;
    for (size_t i = 0; i < terms.size(); ++i) {
      // Has to be tested before the next line, where operator[] creates the entry.
      if (!at.contains(terms[i])) order.push_back(terms[i]);
      at[terms[i]].push_back(static_cast<int64_t>(i));
    }
    for (const auto& t : order) {
      // Appends even if the list already has a posting for this id, which is how repeated
      // additions come to score more than once.
      index_[t].push_back(Posting{id, static_cast<int64_t>(at[t].size()), at[t]});
    }
    // Overwrites the length of a repeated id, while the count and the total below grow with every
    // addition. A later removal can therefore take back only the last length.
    lengths_[id] = static_cast<int64_t>(terms.size());
    count_ += 1;
    total_ += static_cast<int64_t>(terms.size());
    avg_ = static_cast<double>(total_) / static_cast<double>(count_);
  }

  void remove(int64_t id) {
    if (!lengths_.contains(id)) return;
    count_ -= 1;
    total_ -= lengths_[id];
    lengths_.erase(id);
    // When the last document goes, the average keeps its old value, which also avoids a division
    // of 0 by 0.
    if (count_ > 0) avg_ = static_cast<double>(total_) / static_cast<double>(count_);
    // Deletes every posting of the id, however often it was added. Emptied lists stay in the map.
    for (auto& [t, list] : index_) std::erase_if(list, [id](const Posting& p) { return p.docId == id; });
  }

  std::vector<std::pair<int64_t, double>> search(const std::string& query) const {
    std::vector<std::pair<int64_t, double>> hits;
    for (const auto& t : tokenize(query)) {
      auto it = index_.find(t);
      if (it == index_.end()) continue;
      for (const Posting& p : it->second) {
        // A linear search over a vector keeps the hits in the order they were first found, which a
        // map by id would lose.
        auto hit = std::find_if(hits.begin(), hits.end(),
                                [&](const auto& h) { return h.first == p.docId; });
        // insert returns an iterator to the new element, which stays usable even if the vector had
        // to move its storage.
        if (hit == hits.end()) hit = hits.insert(hits.end(), {p.docId, 0.0});
        // Runs once per posting, so an id added twice gets the score twice, each time with the tf
        // of its first posting.
        hit->second += score(it->second, p.docId);
      }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return hits;
  }

  int64_t count() const { return count_; }
  int64_t total() const { return total_; }

 private:
  double score(const std::vector<Posting>& list, int64_t id) const {
    if (list.empty() || count_ == 0) return 0.0;
    // Always finds a posting, because search passes an id taken from this very list.
    const auto first = std::find_if(list.begin(), list.end(),
                                    [id](const Posting& p) { return p.docId == id; });
    const double n = static_cast<double>(count_), df = static_cast<double>(list.size());
    const double tf = static_cast<double>(first->termFreq);
    const double dl = lengths_.contains(id) ? static_cast<double>(lengths_.at(id)) : 0.0;
    const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1);
    // The result is compared with the index bit for bit, so the grouping matters: an algebraically
    // equal form could round differently in the last digit.
    return idf * ((1 + 1.2) * tf) / (((0.75 * dl) / avg_ + (1 - 0.75)) * 1.2 + tf);
  }

  std::map<std::string, std::vector<Posting>> index_;
  std::map<int64_t, int64_t> lengths_;
  // Additions less effective removals. With repeated ids this can exceed the number of entries in
  // lengths_.
  int64_t count_ = 0, total_ = 0;
  double avg_ = 0.0;
};

// Random additions (repeated ids included, without removing first),
// removals and queries, compared exactly: same hits, same order, same bits.
TEST(InvertedIndexTest, RandomOperationsMatchPostingModel) {
  std::mt19937 gen(11);
  // "the" is dropped by the tokenizer and "Red" folds into "red", so texts and queries contain
  // lost words and repeats.
  const std::vector<std::string> vocab = {"red", "green", "blue", "cyan", "the", "Red", "teal"};
  std::uniform_int_distribution<size_t> word(0, vocab.size() - 1), len(0, 6);
  // Just 31 ids over 3000 steps, so repeated additions and removals of unknown ids come up often.
  std::uniform_int_distribution<int64_t> id(-5, 25);
  std::uniform_int_distribution<int> op(0, 9);
  auto text = [&] {
    std::string t;
    for (size_t n = len(gen); n > 0; --n) t += vocab[word(gen)] + " ";
    return t;
  };
  auto idx = newInvertedIndex();
  PostingModel model;
  for (int step = 0; step < 3000; ++step) {
    const int what = op(gen);
    // Of the ten equally likely values 0 to 4 add, 5 to 7 remove and 8 and 9 search.
    if (what < 5) {
      const int64_t d = id(gen);
      // The id and the text are drawn once and kept, because a second draw would hand the model
      // another document.
      const std::string t = text();
      idx->addDocument(d, t);
      model.add(d, t);
    } else if (what < 8) {
      const int64_t d = id(gen);
      idx->removeDocument(d);
      model.remove(d);
    } else {
      const std::string q = text();
      const auto want = model.search(q);
      const auto got = idx->search(q, 10000);
      ASSERT_EQ(got.size(), want.size()) << "step " << step << " query " << q;
      for (size_t i = 0; i < got.size(); ++i) {
        // Stops at the first difference: once the two disagree, later steps would only repeat the
        // same fault.
        ASSERT_EQ(got[i].docId, want[i].first) << "step " << step << " #" << i;
        ASSERT_EQ(got[i].score, want[i].second) << "step " << step << " #" << i;
      }
    }
    // Checked after every step, so a miscount is reported at the operation that caused it.
    ASSERT_EQ(idx->docCount(), model.count());
    ASSERT_EQ(idx->totalTokens(), model.total());
  }
}

TEST(InvertedIndexTest, ConcurrentWritersAndReaders) {
  auto idx = newInvertedIndex();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int64_t i = 0; i < 300; ++i) {
        // Ranges are 1000 apart and 300 long, so no two threads touch the same id and the final
        // counts do not depend on how they interleave.
        const int64_t id = t * 1000 + i;
        idx->addDocument(id, "shared term number " + std::to_string(t));
        if (i % 3 == 0) idx->removeDocument(id);
        // The result is not used; the search is there to read the lists while other threads change
        // them.
        idx->search("shared term", 5);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread removes the 100 of its 300 documents whose i is divisible by 3, leaving 200. Each
  // of those has one posting for "shared", hence 800 below.
  EXPECT_EQ(idx->docCount(), 4 * 200);
  EXPECT_EQ(idx->postings("shared").size(), 800u);
}

TEST(InvertedIndexTest, LimitedSearchKeepsTheHighlightsOfItsHitsAndRowKeysFollowDocuments) {
  auto idx = newInvertedIndex();
  const char* words[] = {"red", "fox", "blue", "den"};
  for (int64_t id = 0; id < 60; ++id) {
    std::string text;
    // Three to seven words per text, and any three in a row are distinct. Of four words that must
    // include red or fox, so all 60 documents match the query and each limit below can be filled.
    for (int64_t w = 0; w < 3 + id % 5; ++w) text += std::string(words[(id * 7 + w * 3) % 4]) + " ";
    idx->addDocument(id, text, defaultTokenizerConfig(), "t.id=" + std::to_string(id));
  }
  idx->addDocument(5, "fox fox", defaultTokenizerConfig(), "t.other");  // a repeated add keeps the first key
  // The unlimited result is the yardstick: a limited search must return exactly its first hits,
  // with the ties in the same order.
  const auto all = idx->search("fox red fox", 1000);
  for (int64_t limit : {1, 7, 30}) {
    const auto top = idx->search("fox red fox", limit);
    ASSERT_EQ(top.size(), static_cast<size_t>(limit));
    for (size_t i = 0; i < top.size(); ++i) {
      EXPECT_EQ(top[i].docId, all[i].docId) << limit << " " << i;
      EXPECT_EQ(top[i].score, all[i].score);
      // Would fail if highlights were assigned by rank before the cut, or lost for the hits that
      // remain.
      EXPECT_EQ(top[i].highlights, all[i].highlights);
    }
  }
  EXPECT_EQ(idx->rowKey(5), "t.id=5");
  EXPECT_EQ(idx->rowKey(59), "t.id=59");
  idx->removeDocument(5);
  EXPECT_EQ(idx->rowKey(5), "");
  idx->addDocument(5, "fox", defaultTokenizerConfig(), "t.again");
  idx->addDocument(61, "fox");
  // The removal forgot the first key, so this addition sets a new one, unlike the repeated
  // addition above.
  EXPECT_EQ(idx->rowKey(5), "t.again");
  // An addition without a key gives an empty one, the same answer as for an unknown id, so an
  // empty key does not tell whether the document exists.
  EXPECT_EQ(idx->rowKey(61), "");
  EXPECT_EQ(idx->rowKey(999), "");
}

}  // namespace
}  // namespace velmora::fts
