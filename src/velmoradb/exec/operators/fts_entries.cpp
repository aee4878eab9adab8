// Full-text documents and the fill of a full-text index at its first use.
#include "velmoradb/exec/operators/fts_entries.h"

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "velmoradb/core/errors.h"
#include "velmoradb/fts/tokenizer.h"

namespace velmora {

namespace {

// What an index made by newFullTextIndex keeps besides its postings.
struct FullTextState {
  // Set while the documents wait for the first use; the fill runs under
  // fillLock, and a writer that meets a pending index waits for a running
  // fill to end before it decides.
  std::mutex fillLock;
  std::atomic<bool> pending{false};
  FullTextSource source;
  // The changes made while pending, oldest first (a document without texts
  // is a removal), and the ids they name: the fill takes no stored document
  // of those ids, whose texts the changes decide.
  std::vector<FullTextDocument> changes;
  std::unordered_set<int64_t> changed;
};

// The deleter of an index made by newFullTextIndex: the state lives in the
// shared pointer's control block and follows the index into every context
// that shares it.
struct FullTextDeleter {
  std::unique_ptr<FullTextState> state = std::make_unique<FullTextState>();
  void operator()(fts::InvertedIndex* index) const { delete index; }
};

FullTextState* stateOf(const FullTextIndexPtr& index) {
  auto* deleter = index ? std::get_deleter<FullTextDeleter>(index) : nullptr;
  return deleter ? deleter->state.get() : nullptr;
}

// The document's texts in place of what the index held for its id: removed
// first, so that a document a fill read meanwhile is not held twice.
void replaceDocument(fts::InvertedIndex& index, const FullTextDocument& doc) {
  index.removeDocument(doc.id);
  for (const std::string& text : doc.texts)
    index.addDocument(doc.id, text, fts::defaultTokenizerConfig(), doc.rowKey);
}

}  // namespace

FullTextIndexPtr newFullTextIndex() {
  return FullTextIndexPtr(new fts::InvertedIndex(), FullTextDeleter{});
}

void setDocumentTexts(const FullTextIndexPtr& index, const FullTextDocument& doc) {
  FullTextState* state = stateOf(index);
  if (state && state->pending.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(state->fillLock);
    if (state->pending.load(std::memory_order_relaxed)) {
      // Kept rather than read back from the store later: a statement's rows
      // may reach the store after their index changes, and a fill that
      // another context runs in between would not see them.
      state->changed.insert(doc.id);
      state->changes.push_back(doc);
      return;
    }
  }
  replaceDocument(*index, doc);
}

void removeDocumentTexts(const FullTextIndexPtr& index, int64_t docId) {
  setDocumentTexts(index, FullTextDocument{docId, {}, {}});
}

void deferFullTextFill(const FullTextIndexPtr& index, FullTextSource source) {
  FullTextState* state = stateOf(index);
  if (!state) return;
  std::lock_guard<std::mutex> g(state->fillLock);
  state->source = std::move(source);
  state->pending.store(true, std::memory_order_release);
}

bool fullTextFillPending(const FullTextIndexPtr& index) {
  FullTextState* state = stateOf(index);
  return state && state->pending.load(std::memory_order_acquire);
}

bool fillPendingFullText(const FullTextIndexPtr& index) {
  FullTextState* state = stateOf(index);
  if (!state || !state->pending.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> g(state->fillLock);
  if (!state->pending.load(std::memory_order_relaxed)) return true;
  // Gathered first, so that a fill that fails half-way leaves the index as
  // empty as it was.
  std::vector<FullTextDocument> stored;
  try {
    state->source([&](FullTextDocument doc) {
      if (!state->changed.count(doc.id)) stored.push_back(std::move(doc));
    });
  } catch (const VelmoraError&) {
    return false;
  }
  for (const FullTextDocument& doc : stored) replaceDocument(*index, doc);
  for (const FullTextDocument& doc : state->changes) replaceDocument(*index, doc);
  state->source = nullptr;
  state->changes.clear();
  state->changed.clear();
  state->pending.store(false, std::memory_order_release);
  return true;
}

}  // namespace velmora
