/*
 * Decides whether a projection's expressions read a known set of names from a joined row, and
 * builds projected rows straight from the two joined sides. joinReaderOf collects the names and
 * gives up at the first item that may read more; it hands over the projection itself only if every
 * item is a column of the row at hand. JoinProjection then looks each column up once, so that
 * making a row only copies values from resolved cells.
 */
#include "velmoradb/exec/operators/join_reads.h"

#include <algorithm>

#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

void addName(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

bool isOwnColumn(const IRExpr& e) {
  return e.kind == IRExprKind::irekField && !e.fieldPath.empty() && e.fieldOuter == 0;
}

size_t itemCount(const IRPlan& project) {
  return std::min(project.projectAliases.size(), project.projectExprs.size());
}

}  // namespace

// On false, names may already hold part of what was found, so the caller must discard it.
bool addNamesRead(const IRExpr& e, std::vector<std::string>& names) {
  switch (e.kind) {
    case IRExprKind::irekLiteral:
      return true;
    case IRExprKind::irekField:
      if (e.fieldPath.empty()) return false;
      addName(names, fullFieldName(e));
      addName(names, e.fieldPath.back());
      return true;
    case IRExprKind::irekUnary:
      if (e.unOp != IRBinOp::irNot && e.unOp != IRBinOp::irNeg && e.unOp != IRBinOp::irIsNull &&
          e.unOp != IRBinOp::irIsNotNull)
        return false;
      break;
    case IRExprKind::irekBinary:
      // Relies on the order of IRBinOp: operators declared after irOr are refused.
      if (static_cast<uint8_t>(e.binOp) > static_cast<uint8_t>(IRBinOp::irOr)) return false;
      break;
    case IRExprKind::irekConditional:
    case IRExprKind::irekJsonPath:
      break;
    default:
      return false;
  }
  bool ok = true;
  // Once one child fails, the remaining ones are no longer searched.
  forEachChild(e, [&](const IRExpr& child) { ok = ok && addNamesRead(child, names); });
  return ok;
}

std::optional<JoinReader> joinReaderOf(const IRPlan& project) {
  if (project.kind != IRPlanKind::irpkProject || itemCount(project) == 0) return std::nullopt;
  JoinReader reader;
  bool columns = true;
  for (size_t i = 0; i < itemCount(project); ++i) {
    const IRExprPtr& e = project.projectExprs[i];
    if (!e || !addNamesRead(*e, reader.names)) return std::nullopt;
    columns = columns && isOwnColumn(*e);
  }
  if (columns) reader.project = &project;
  return reader;
}

// Each item must be a column with a non-empty path, as joinReaderOf ensures before it sets
// project. The items keep pointers to the cells of merged, which must outlive this object.
JoinProjection::JoinProjection(const IRPlan& project, const RowMerger& merged) {
  for (size_t i = 0; i < itemCount(project); ++i) {
    const IRExpr& e = *project.projectExprs[i];
    const std::string& alias = project.projectAliases[i];
    // An unnamed third item becomes "col2". Interning gives equal names one address, so the search
    // below compares pointers.
    const std::string& name = internColumnName(alias.empty() ? "col" + std::to_string(i) : alias);
    // The lookup of a column over the merged row: its full name, else its last.
    const RowMerger::Cell* cell = merged.cellNamed(fullFieldName(e));
    if (!cell) cell = merged.cellNamed(e.fieldPath.back());
    // A later item of the same output name sets that cell again.
    auto same = std::find_if(items_.begin(), items_.end(),
                             [&](const Item& item) { return item.name == &name; });
    if (same != items_.end()) {
      same->cell = cell;
      same->type = e.resultType;
    } else {
      items_.push_back({&name, cell, e.resultType});
    }
  }
}

ValueRow JoinProjection::operator()(const ValueRow* left, const ValueRow* right) const {
  ValueRow out;
  out.reserve(items_.size());
  std::string text;
  for (const Item& item : items_) {
    if (item.cell && item.cell->textIn(left, right, text)) {
      // Names are distinct after the constructor's merging, so cells can be appended without a
      // lookup.
      out.appendInterned(*item.name, columnTextForOutput(std::move(text), item.type));
    } else {
      out.appendInterned(*item.name, Value());
    }
  }
  return out;
}

}  // namespace velmora
