#include "velmoradb/exec/operators/join_reads.h"

#include <algorithm>

#include "velmoradb/exec/eval/eval_row.h"

namespace velmora {

namespace {

void addName(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

}  // namespace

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
      if (static_cast<uint8_t>(e.binOp) > static_cast<uint8_t>(IRBinOp::irOr)) return false;
      break;
    case IRExprKind::irekConditional:
    case IRExprKind::irekJsonPath:
      break;
    default:
      return false;
  }
  bool ok = true;
  forEachChild(e, [&](const IRExpr& child) { ok = ok && addNamesRead(child, names); });
  return ok;
}

std::optional<std::vector<std::string>> namesReadByProjection(const IRPlan& project) {
  if (project.kind != IRPlanKind::irpkProject || project.projectAliases.empty())
    return std::nullopt;
  const size_t items = std::min(project.projectAliases.size(), project.projectExprs.size());
  if (items == 0) return std::nullopt;
  std::vector<std::string> names;
  for (size_t i = 0; i < items; ++i) {
    const IRExprPtr& e = project.projectExprs[i];
    if (!e || !addNamesRead(*e, names)) return std::nullopt;
  }
  return names;
}

}  // namespace velmora
