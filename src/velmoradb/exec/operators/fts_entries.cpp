// Full-text documents and the fill of a full-text index at its first use.
#include "velmoradb/exec/operators/fts_entries.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/operators/first_fill.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/value_row.h"
#include "velmoradb/fts/tokenizer.h"

namespace velmora {

namespace {

// How many changes a pending index keeps before a writer runs its fill.
constexpr size_t kMostKeptChanges = 1 << 16;

// What an index made by newFullTextIndex keeps besides its postings.
struct FullTextState : FirstFill {
  FullTextSource source;
  // The changes made while pending, oldest first (a document without texts
  // is a removal), and the ids they name: the fill takes no stored document
  // of those ids, whose texts the changes decide. The first change of an id
  // brings the texts the stored row held before it, which the fill enters
  // just before the change: the index's counts then come out as those of an
  // index filled first (a removal takes one document and the last text's
  // length off the counts, whatever the document held).
  struct KeptChange {
    FullTextDocument doc;
    std::vector<std::string> heldBefore;
  };
  std::vector<KeptChange> changes;
  std::unordered_set<int64_t> changed;
};

FullTextState* stateOf(const FullTextIndexPtr& index) { return indexState<FullTextState>(index); }

// The document's texts in place of what the index held for its id: removed
// first, so that a document a fill read meanwhile is not held twice.
void replaceDocument(fts::InvertedIndex& index, const FullTextDocument& doc) {
  index.removeDocument(doc.id);
  for (const std::string& text : doc.texts)
    index.addDocument(doc.id, text, fts::defaultTokenizerConfig(), doc.rowKey);
}

}  // namespace

FullTextIndexPtr newFullTextIndex() {
  return withIndexState<FullTextState>(new fts::InvertedIndex());
}

void setDocumentTexts(const FullTextIndexPtr& index, const FullTextDocument& doc,
                      const FullTextDocument* held) {
  FullTextState* state = stateOf(index);
  if (state && state->isPending()) {
    bool kept = false;
    bool full = false;
    {
      std::lock_guard<std::mutex> g(state->fillLock);
      if (state->pending.load(std::memory_order_relaxed)) {
        kept = true;
        // Kept rather than read back from the store later: a statement's
        // rows may reach the store after their index changes, and a fill
        // that another context runs in between would not see them.
        FullTextState::KeptChange change{doc, {}};
        if (state->changed.insert(doc.id).second && held) change.heldBefore = held->texts;
        state->changes.push_back(std::move(change));
        full = state->changes.size() >= kMostKeptChanges;
      }
    }
    // So many changes cost more to keep than the fill costs to run.
    if (full) fillPendingFullText(index);
    if (kept) return;
  }
  replaceDocument(*index, doc);
}

void removeDocumentTexts(const FullTextIndexPtr& index, int64_t docId,
                         const FullTextDocument* held) {
  setDocumentTexts(index, FullTextDocument{docId, {}, {}}, held);
}

FullTextDocument storedDocument(const std::string& fullKey, std::string_view keyPart,
                                std::string_view rowText, const std::vector<std::string>& columns) {
  FullTextDocument doc;
  doc.rowKey = fullKey;
  doc.id = static_cast<int64_t>(rowDocId(fullKey));
  // The row is read in place: decoding every column to index one costs more
  // than the index build itself.
  const ValueRow row = ValueRow::storedEntry(std::string(keyPart), std::string(rowText));
  for (const auto& column : columns) {
    std::string text;
    if (row.peekStoredText(column, text) && !text.empty()) doc.texts.push_back(std::move(text));
  }
  return doc;
}

void deferFullTextFill(const FullTextIndexPtr& index, FullTextSource source) {
  if (FullTextState* state = stateOf(index)) state->defer([&] { state->source = std::move(source); });
}

bool fullTextFillPending(const FullTextIndexPtr& index) {
  FullTextState* state = stateOf(index);
  return state && state->isPending();
}

bool fillPendingFullText(const FullTextIndexPtr& index) {
  FullTextState* state = stateOf(index);
  if (!state) return true;
  return state->fillOnce([&] {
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
    for (const FullTextState::KeptChange& change : state->changes) {
      if (!change.heldBefore.empty())
        replaceDocument(*index,
                        FullTextDocument{change.doc.id, change.doc.rowKey, change.heldBefore});
      replaceDocument(*index, change.doc);
    }
    state->source = nullptr;
    state->changes.clear();
    state->changed.clear();
    return true;
  });
}

}  // namespace velmora
