// Inverted index operations and BM25 scoring.
#include "velmoradb/fts/inverted_index.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace velmora::fts {

namespace {

// The BM25 formula, evaluated in the fixed order of the scoring rules.
double bm25(int64_t n, int64_t df, int64_t tf, int64_t dl, double avgDocLength, double k1,
            double b) {
  const double N = static_cast<double>(n);
  const double DF = static_cast<double>(df);
  const double TF = static_cast<double>(tf);
  const double DL = static_cast<double>(dl);
  // The added 1.0 keeps the logarithm above zero even for a term in every addition. With n = 3 and
  // df = 1 this is ln(2.5 / 1.5 + 1), about 0.98.
  const double idf = std::log((N - DF + 0.5) / (DF + 0.5) + 1.0);
  // At average length the length part is 1, so tf = 1 gives a factor of 2.2 / 2.2 = 1 when k1 is
  // 1.2. A longer document raises the divisor and scores less.
  return idf * ((1.0 + k1) * TF) / (((b * DL) / avgDocLength + (1.0 - b)) * k1 + TF);
}

uint64_t textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::string_view toString(TextHeld held) {
  switch (held) {
    case TextHeld::thNone: return "thNone";
    case TextHeld::thAlone: return "thAlone";
    case TextHeld::thAmong: return "thAmong";
  }
  return "";
}

std::ostream& operator<<(std::ostream& os, TextHeld held) { return os << toString(held); }

std::shared_ptr<InvertedIndex> newInvertedIndex() { return std::make_shared<InvertedIndex>(); }

// Groups the text's terms first, then appends one posting per distinct term, and updates the
// totals last. The lock is held throughout, so no reader sees postings without their totals.
void InvertedIndex::addDocument(int64_t docId, std::string_view text,
                                const TokenizerConfig& config, std::string_view rowKey) {
  std::lock_guard guard(lock_);
  ++version_;
  if (!rowKey.empty()) rowKeys_.try_emplace(docId, rowKey);
  const std::vector<std::string> terms = tokenize(text, config);

  // Distinct terms in order of first occurrence, with their ordinals.
  std::unordered_map<std::string_view, size_t> slotOf;
  // The text "red fox red" gives red with {0, 2} and fox with {1}. The views point into `terms`,
  // which must therefore stay unchanged until the postings are written.
  std::vector<std::pair<std::string_view, std::vector<int64_t>>> distinct;
  for (size_t pos = 0; pos < terms.size(); ++pos) {
    auto [it, fresh] = slotOf.try_emplace(terms[pos], distinct.size());
    if (fresh) distinct.emplace_back(terms[pos], std::vector<int64_t>{});
    distinct[it->second].second.push_back(static_cast<int64_t>(pos));
  }

  // The 0 is a placeholder until the length is stored at the end; what matters here is whether the
  // id was already present.
  auto [lengthIt, isNewId] = docLengths_.try_emplace(docId, 0);
  if (!isNewId) hasRepeatedAdds_ = true;
  DocEntry& entry = docTerms_[docId];
  if (isNewId) {
    entry.firstText = textHash(text);
  } else {
    entry.laterTexts.push_back(textHash(text));
  }
  std::vector<PostingList*>& lists = entry.lists;
  // The distinct terms of one addition are distinct lists; only a repeated
  // addition of the id can meet lists it already holds.
  std::unordered_set<PostingList*> held;
  // Seeded with the lists of earlier additions, so that a list is recorded once per id however
  // often the id is added.
  if (!isNewId) held.insert(lists.begin(), lists.end());
  for (auto& [term, positions] : distinct) {
    auto it = index_.find(term);
    if (it == index_.end()) it = index_.emplace(std::string(term), PostingList{}).first;
    // Must be read before the next statement moves the positions away.
    const auto tf = static_cast<int64_t>(positions.size());
    it->second.push_back(Posting{docId, tf, std::move(positions)});
    if (isNewId || held.insert(&it->second).second) lists.push_back(&it->second);
  }

  const auto length = static_cast<int64_t>(terms.size());
  // A repeated id keeps only its latest length, while totalTokens_ grows with every addition:
  // lengths 3 and then 5 leave 5 here and add 8 there.
  lengthIt->second = length;
  docCount_ += 1;
  totalTokens_ += length;
  // docCount_ is at least 1 after the increment above, so the division is defined.
  avgDocLength_ = static_cast<double>(totalTokens_) / static_cast<double>(docCount_);
}

void InvertedIndex::removeDocument(int64_t docId) {
  std::lock_guard guard(lock_);
  auto lengthIt = docLengths_.find(docId);
  // An unknown id leaves before version_ changes, so sets kept by readers do not go stale for
  // nothing.
  if (lengthIt == docLengths_.end()) return;
  ++version_;
  const int64_t length = lengthIt->second;
  docLengths_.erase(lengthIt);
  rowKeys_.erase(docId);
  docCount_ -= 1;
  totalTokens_ -= length;
  // Avoids dividing by zero when the last document goes; the average then keeps its old value
  // until the next addition recomputes it.
  if (docCount_ > 0) {
    avgDocLength_ = static_cast<double>(totalTokens_) / static_cast<double>(docCount_);
  }
  // Only the lists this id was added to can hold its postings; every other
  // list would keep its postings unchanged anyway.
  auto termsIt = docTerms_.find(docId);
  if (termsIt == docTerms_.end()) return;
  for (PostingList* list : termsIt->second.lists) {
    // Takes out the postings of all additions of the id at once. The list itself stays, even when
    // empty, because other documents' entries may point to it.
    std::erase_if(*list, [docId](const Posting& p) { return p.docId == docId; });
  }
  docTerms_.erase(termsIt);
}

std::string InvertedIndex::rowKey(int64_t docId) const {
  std::lock_guard guard(lock_);
  auto it = rowKeys_.find(docId);
  return it == rowKeys_.end() ? std::string() : it->second;
}

// Intersects the posting lists of the terms. An id added several times may hold the terms in
// different additions, since only ids are compared.
std::unordered_set<int64_t> InvertedIndex::docsWithAllTerms(const std::vector<std::string>& terms) const {
  std::lock_guard guard(lock_);
  std::vector<const PostingList*> lists;
  for (const std::string& term : terms) {
    const PostingList* list = findList(term);
    // An emptied list counts like an unknown term: removal leaves such lists behind, and either
    // way no document can hold all the terms.
    if (list == nullptr || list->empty()) return {};
    lists.push_back(list);
  }
  if (lists.empty()) return {};
  // Narrowed from the shortest list, so each step reads one list and
  // probes a set no larger than it.
  std::sort(lists.begin(), lists.end(),
            [](const PostingList* a, const PostingList* b) { return a->size() < b->size(); });
  std::unordered_set<int64_t> docs;
  for (const Posting& p : *lists[0]) docs.insert(p.docId);
  // Stops early once no candidate is left, as further lists can only narrow the set.
  for (size_t i = 1; i < lists.size() && !docs.empty(); ++i) {
    std::unordered_set<int64_t> kept;
    for (const Posting& p : *lists[i])
      if (docs.count(p.docId)) kept.insert(p.docId);
    docs = std::move(kept);
  }
  return docs;
}

TextHeld InvertedIndex::heldText(int64_t docId, std::string_view text) const {
  std::lock_guard guard(lock_);
  auto it = docTerms_.find(docId);
  if (it == docTerms_.end()) return TextHeld::thNone;
  const DocEntry& entry = it->second;
  const uint64_t hash = textHash(text);
  const bool held = entry.firstText == hash ||
                    std::find(entry.laterTexts.begin(), entry.laterTexts.end(), hash) != entry.laterTexts.end();
  if (!held) return TextHeld::thNone;
  // laterTexts is empty exactly when the id was added once. Adding the same text twice therefore
  // gives thAmong, not thAlone.
  return entry.laterTexts.empty() ? TextHeld::thAlone : TextHeld::thAmong;
}

// Takes no lock, because its callers already hold the mutex and locking it again from the same
// thread is not allowed. The pointer may be read only while that lock is held.
const InvertedIndex::PostingList* InvertedIndex::findList(std::string_view term) const {
  auto it = index_.find(term);
  return it == index_.end() ? nullptr : &it->second;
}

double InvertedIndex::bm25ScoreUnsafe(std::string_view term, int64_t docId, double k1,
                                      double b) const {
  const PostingList* list = findList(term);
  if (list == nullptr) return 0.0;
  // Counts postings, not documents, so an id added twice counts twice; docCount_ counts additions
  // in the same way.
  const auto df = static_cast<int64_t>(list->size());
  if (df == 0 || docCount_ == 0) return 0.0;
  // Takes the first posting of the id, the same one whose tf search uses for an id added more than
  // once.
  auto posting = std::find_if(list->begin(), list->end(),
                              [docId](const Posting& p) { return p.docId == docId; });
  if (posting == list->end()) return 0.0;
  auto lengthIt = docLengths_.find(docId);
  const int64_t dl = lengthIt == docLengths_.end() ? 0 : lengthIt->second;
  return bm25(docCount_, df, posting->termFreq, dl, avgDocLength_, k1, b);
}

// Scores every posting of every query term, orders only the best `limit` documents, then walks the
// lists again for their highlights. The single lock keeps both walks on the same postings.
std::vector<FtsSearchResult> InvertedIndex::search(std::string_view query, int64_t limit,
                                                   const TokenizerConfig& config) {
  std::lock_guard guard(lock_);
  const std::vector<std::string> terms = tokenize(query, config);
  // Rejecting limits below 1 here also keeps the later cast to size_t from turning a negative
  // limit into a huge one.
  if (terms.empty() || limit < 1) return {};

  // Documents in order of their first hit; slotOf maps an id to its result.
  std::vector<FtsSearchResult> results;
  std::unordered_map<int64_t, size_t> slotOf;
  // Per term: the tf of the first posting of each id, needed only once an id
  // was added twice (its later postings score with the first one's tf).
  std::unordered_map<int64_t, int64_t> firstTf;

  // Repeated query terms are not merged: a term given twice adds its score twice and its
  // highlights twice.
  for (const std::string& term : terms) {
    const PostingList* list = findList(term);
    if (list == nullptr) continue;
    const auto df = static_cast<int64_t>(list->size());
    if (hasRepeatedAdds_) {
      firstTf.clear();
      // try_emplace keeps the first tf met. If an id has postings with tf 3 and then 1, both score
      // with 3, and both scores are added.
      for (const Posting& p : *list) firstTf.try_emplace(p.docId, p.termFreq);
    }
    for (const Posting& p : *list) {
      const int64_t tf = hasRepeatedAdds_ ? firstTf[p.docId] : p.termFreq;
      auto lengthIt = docLengths_.find(p.docId);
      const int64_t dl = lengthIt == docLengths_.end() ? 0 : lengthIt->second;
      const double score =
          docCount_ == 0 ? 0.0 : bm25(docCount_, df, tf, dl, avgDocLength_, kBm25K1, kBm25B);
      auto [slotIt, fresh] = slotOf.try_emplace(p.docId, results.size());
      if (fresh) results.push_back(FtsSearchResult{p.docId, 0.0, {}});
      results[slotIt->second].score += score;
    }
  }

  // Best score first, ties in order of first hit: the same as a stable sort,
  // but only the kept prefix is ordered.
  std::vector<size_t> order(results.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t keep = std::min(order.size(), static_cast<size_t>(limit));
  // partial_sort is not stable, so equal scores are told apart by slot number, which is the order
  // of first hit.
  auto better = [&](size_t a, size_t b) {
    if (results[a].score != results[b].score) return results[a].score > results[b].score;
    return a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    better);
  std::vector<FtsSearchResult> top;
  top.reserve(keep);
  std::unordered_map<int64_t, size_t> topSlot;
  for (size_t i = 0; i < keep; ++i) {
    // The moves hollow out `results`, so `order` must not be compared through `better` after this
    // point.
    top.push_back(std::move(results[order[i]]));
    topSlot.emplace(top.back().docId, i);
  }
  // Highlights only for the kept documents, gathered in the same order as
  // the scores were (terms in query order, postings in list order).
  for (const std::string& term : terms) {
    const PostingList* list = findList(term);
    if (list == nullptr) continue;
    for (const Posting& p : *list) {
      auto it = topSlot.find(p.docId);
      if (it == topSlot.end()) continue;
      // Positions {0, 2} become the pairs (0, 1) and (2, 3). They are term ordinals, not byte
      // offsets into the text.
      for (int64_t pos : p.positions) top[it->second].highlights.emplace_back(pos, pos + 1);
    }
  }
  return top;
}

uint64_t InvertedIndex::version() const {
  std::lock_guard guard(lock_);
  return version_;
}

int64_t InvertedIndex::docCount() const {
  std::lock_guard guard(lock_);
  return docCount_;
}

int64_t InvertedIndex::totalTokens() const {
  std::lock_guard guard(lock_);
  return totalTokens_;
}

double InvertedIndex::avgDocLength() const {
  std::lock_guard guard(lock_);
  return avgDocLength_;
}

int64_t InvertedIndex::docLength(int64_t docId) const {
  std::lock_guard guard(lock_);
  auto it = docLengths_.find(docId);
  // The -1 sets an unknown id apart from a document whose text gave no terms, which has length 0.
  return it == docLengths_.end() ? -1 : it->second;
}

std::vector<Posting> InvertedIndex::postings(std::string_view term) const {
  std::lock_guard guard(lock_);
  const PostingList* list = findList(term);
  return list == nullptr ? std::vector<Posting>{} : *list;
}

bool InvertedIndex::hasTerm(std::string_view term) const {
  std::lock_guard guard(lock_);
  return findList(term) != nullptr;
}

}  // namespace velmora::fts
