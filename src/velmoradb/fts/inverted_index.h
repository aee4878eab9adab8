// In-memory full-text inverted index: postings per term, document lengths and
// BM25-ranked search with term-ordinal highlights.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmoradb/fts/tokenizer.h"

namespace velmora::fts {

// One addition of a document that contains a term.
struct Posting {
  int64_t docId = 0;
  int64_t termFreq = 0;             // occurrences of the term among the document's terms
  std::vector<int64_t> positions;   // 0-based term ordinals of those occurrences, ascending
};

// One matching document of a search.
struct FtsSearchResult {
  int64_t docId = 0;
  double score = 0.0;  // sum of the BM25 scores of the query's terms
  // One (start, end) pair per occurrence of a query term: start is the
  // occurrence's term ordinal, end the ordinal just past it (start + 1).
  std::vector<std::pair<int64_t, int64_t>> highlights;
};

// How a document holds a given text (see InvertedIndex::heldText).
enum class TextHeld : uint8_t {
  thNone,    // no addition of the document had this text
  thAlone,   // the text is the document's only addition
  thAmong,   // the text is one of several additions of the document
};

std::string_view toString(TextHeld held);
std::ostream& operator<<(std::ostream& os, TextHeld held);

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;

// The full-text index over one column. Shared by reference; every public
// operation holds the index's own (non-recursive) mutex for its whole run, so
// one index may be used from several threads.
//
// Invariants: docCount = additions - removals; totalTokens = sum of the
// lengths of the additions less the stored lengths of the removals; a term,
// once seen, stays in the term map even when its posting list is empty.
class InvertedIndex {
 public:
  InvertedIndex() = default;
  InvertedIndex(const InvertedIndex&) = delete;
  InvertedIndex& operator=(const InvertedIndex&) = delete;

  // Tokenizes `text` and appends one posting per distinct term. An id that is
  // already present is not replaced: callers that replace remove first.
  // A non-empty `rowKey` is kept as the document's row key unless the id
  // already has one, so a reader can go from a hit straight to its row.
  void addDocument(int64_t docId, std::string_view text,
                   const TokenizerConfig& config = defaultTokenizerConfig(),
                   std::string_view rowKey = {});

  // Removes every posting of `docId` and its row key; an unknown id is ignored.
  void removeDocument(int64_t docId);

  // The row key the document was added with; empty when it has none.
  std::string rowKey(int64_t docId) const;

  // Documents matching the query's terms, best BM25 score first (ties in
  // order of first hit), at most `limit` of them; a limit below 1 gives none.
  std::vector<FtsSearchResult> search(std::string_view query, int64_t limit,
                                      const TokenizerConfig& config = defaultTokenizerConfig());

  // Every document that holds each of `terms` (each in any of its
  // additions), with no limit; none when `terms` is empty.
  std::unordered_set<int64_t> docsWithAllTerms(const std::vector<std::string>& terms) const;

  // Whether `docId` was added with exactly `text` (told by a 64-bit hash of
  // the text), and whether that was its only addition. A reader that meets a
  // row under the id learns from it whether the row's text is the one the
  // index holds, and so whether the index may answer for that text.
  TextHeld heldText(int64_t docId, std::string_view text) const;

  // The BM25 score of `term` for `docId`. Takes no lock: only for callers that
  // already hold it (or that use the index from one thread only).
  double bm25ScoreUnsafe(std::string_view term, int64_t docId, double k1, double b) const;

  // Counts the additions and removals so far: a reader that keeps what it
  // learnt from the index (a set of documents) can tell when it is stale.
  uint64_t version() const;

  // Read-only views of the state, each taken under the lock.
  int64_t docCount() const;
  int64_t totalTokens() const;
  double avgDocLength() const;
  // The stored length of `docId`, or -1 when it has none.
  int64_t docLength(int64_t docId) const;
  // A copy of the posting list of `term`; empty when the term is unknown.
  std::vector<Posting> postings(std::string_view term) const;
  // Whether `term` has an entry in the term map (possibly an empty list).
  bool hasTerm(std::string_view term) const;

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using PostingList = std::vector<Posting>;
  using TermMap = std::unordered_map<std::string, PostingList, StringHash, std::equal_to<>>;

  const PostingList* findList(std::string_view term) const;

  TermMap index_;
  std::unordered_map<int64_t, int64_t> docLengths_;
  // Per present document: the posting lists it was added to, so that removal
  // visits only those lists instead of the whole vocabulary (pointers into
  // the term map stay valid: its nodes never move and terms are never
  // erased), and the hashes of the texts it was added with.
  struct DocEntry {
    std::vector<PostingList*> lists;
    uint64_t firstText = 0;
    std::vector<uint64_t> laterTexts;  // only for ids added more than once
  };
  std::unordered_map<int64_t, DocEntry> docTerms_;
  std::unordered_map<int64_t, std::string> rowKeys_;
  int64_t docCount_ = 0;
  double avgDocLength_ = 0.0;
  int64_t totalTokens_ = 0;
  uint64_t version_ = 0;
  // Set once an id is added while already present; until then no posting
  // list holds an id twice and search can read tf straight from each posting.
  bool hasRepeatedAdds_ = false;
  mutable std::mutex lock_;
};

std::shared_ptr<InvertedIndex> newInvertedIndex();

}  // namespace velmora::fts
