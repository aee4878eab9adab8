// How a row's texts enter a full-text index, and the fill of an index that
// waits for its documents until its first use. Such an index keeps the
// changes writers make before the fill, in order, and plays them after the
// stored rows, so it ends up as an index filled at once and changed
// afterwards would be: the same documents, in the same posting order (equal
// scores rank by it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/lazy_index_map.h"

namespace velmora {

// One row as a full-text index holds it: its id, its full row key and the
// texts of its indexed columns that have one, in column order (one addition
// each).
struct FullTextDocument {
  int64_t id = 0;
  std::string rowKey;
  std::vector<std::string> texts;
};

// A new, empty full-text index that can wait for its fill.
FullTextIndexPtr newFullTextIndex();

// Gives the document `doc.texts` in place of whatever it held; with no texts
// it takes the document out. Every writer of full-text documents goes through
// here. An index whose fill is pending keeps the change for the fill, with
// `held`, the document the stored row made before the change (storedDocument;
// null when there was no row): a fill that passes over the row enters that
// first, as a fill before the change would have. A pending index that keeps
// very many changes is filled by the writer.
void setDocumentTexts(const FullTextIndexPtr& index, const FullTextDocument& doc,
                      const FullTextDocument* held = nullptr);
void removeDocumentTexts(const FullTextIndexPtr& index, int64_t docId,
                         const FullTextDocument* held = nullptr);

// The document a stored row (its full key, key part and row text) makes for
// an index over `columns`: the texts of those columns that are not empty.
FullTextDocument storedDocument(const std::string& fullKey, std::string_view keyPart,
                                std::string_view rowText, const std::vector<std::string>& columns);

// Hands every stored document of an index's table to `add` in row key order;
// raises what reading the rows raises.
using FullTextSource = std::function<void(const std::function<void(FullTextDocument)>& add)>;

// Leaves the (empty) index of newFullTextIndex to be filled from `source` at
// its first use (fillPendingFullText).
void deferFullTextFill(const FullTextIndexPtr& index, FullTextSource source);
bool fullTextFillPending(const FullTextIndexPtr& index);
// Runs a pending fill once: the stored documents that no kept change names,
// in the source's order, then the kept changes, oldest first. False when the
// source raised a VelmoraError: the index then stays empty and pending, its
// kept changes with it, and a later use tries again. Never call it while the
// store walks its entries (visitPrefix): the fill reads the store.
bool fillPendingFullText(const FullTextIndexPtr& index);

}  // namespace velmora
