// The definition a CREATE TABLE statement describes.
#include "velmoradb/exec/catalog/table_defs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/float_text.h"

namespace velmora {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The DEFAULT text of a literal or a negated number literal; NULL gives no
// default. Any other expression raises ValueError: a default the engine
// cannot store as text must not vanish without a word.
std::string defaultText(const NodePtr& e, const std::string& column) {
  if (!e) return "";
  switch (e->kind) {
    case NodeKind::nkStringLit: return e->strVal();
    case NodeKind::nkIntLit: return std::to_string(e->intVal());
    case NodeKind::nkBoolLit: return e->boolVal() ? "true" : "false";
    case NodeKind::nkFloatLit: return formatFloat64(e->floatVal());
    case NodeKind::nkNullLit: return "";
    case NodeKind::nkUnaryOp: {
      const NodePtr& operand = e->unOperand();
      if (e->unOp() != UnaryOpKind::ukNeg || !operand) break;
      // Integer literals are never negative, so their negation cannot overflow.
      if (operand->kind == NodeKind::nkIntLit) return std::to_string(-operand->intVal());
      if (operand->kind == NodeKind::nkFloatLit) return formatFloat64(-operand->floatVal());
      break;
    }
    default: break;
  }
  throw ValueError("Unsupported DEFAULT expression for column '" + column + "'");
}

void setReference(ColumnDef& col, const Node& c) {
  std::string refColumn = c.cstRefColumns().empty() ? "" : c.cstRefColumns().front();
  bool sameTarget = col.refTable == c.cstRefTable() && col.refColumn == refColumn;
  col.refTable = c.cstRefTable();
  col.refColumn = refColumn;
  // A clause names one action; a second clause to the same target adds the
  // other one (REFERENCES p ON DELETE CASCADE REFERENCES p ON UPDATE CASCADE)
  // instead of clearing the first.
  if (!(sameTarget && c.cstOnDelete().empty())) col.onDelete = c.cstOnDelete();
  if (!(sameTarget && c.cstOnUpdate().empty())) col.onUpdate = c.cstOnUpdate();
}

}  // namespace

TableDef buildTableDef(const Node& stmt) {
  TableDef def;
  def.name = stmt.crtName();
  for (const auto& c : stmt.crtConstraints()) {
    if (!c || c->kind != NodeKind::nkConstraintDef) continue;
    const std::string& type = c->cstType();
    if (type == "pkey") {
      for (const auto& n : c->cstColumns()) def.primaryKey.push_back(n);
    } else if (type == "fkey") {
      def.foreignKeys.push_back(ForeignKeyDef{c->cstRefTable(),
                                              c->cstRefColumns().empty() ? "" : c->cstRefColumns().front(),
                                              c->cstOnDelete(), c->cstOnUpdate()});
    } else if (type == "check") {
      def.checks.push_back(CheckDef{"check_" + std::to_string(def.checks.size()), c->cstCheck()});
    } else if (type == "unique" && c->cstColumns().size() > 1) {
      def.uniqueKeys.push_back(c->cstColumns());
    }
  }
  for (const auto& cd : stmt.crtColumns()) {
    if (!cd || cd->kind != NodeKind::nkColumnDef) continue;
    ColumnDef col;
    col.name = cd->cdName();
    col.type = cd->cdType();
    col.autoIncrement = cd->cdAutoIncrement();
    for (const auto& c : cd->cdConstraints()) {
      if (!c || c->kind != NodeKind::nkConstraintDef) continue;
      const std::string& type = c->cstType();
      if (type == "pkey") {
        col.isPrimaryKey = true;
        if (!contains(def.primaryKey, col.name)) def.primaryKey.push_back(col.name);
      } else if (type == "notnull") {
        col.notNull = true;
      } else if (type == "unique") {
        col.unique = true;
      } else if (type == "default") {
        if (c->cstDefault()) col.default_ = defaultText(c->cstDefault(), col.name);
      } else if (type == "fkey") {
        setReference(col, *c);
      } else if (type == "check") {
        def.checks.push_back(CheckDef{"check_" + col.name, c->cstCheck()});
      }
    }
    def.columns.push_back(std::move(col));
  }
  for (const auto& c : stmt.crtConstraints()) {
    if (!c || c->kind != NodeKind::nkConstraintDef) continue;
    if (c->cstType() == "pkey") {
      for (auto& col : def.columns)
        if (contains(c->cstColumns(), col.name)) col.isPrimaryKey = true;
    } else if (c->cstType() == "fkey" && !c->cstColumns().empty()) {
      for (auto& col : def.columns)
        if (contains(c->cstColumns(), col.name)) setReference(col, *c);
    } else if (c->cstType() == "unique" && c->cstColumns().size() == 1) {
      // UNIQUE (a) at table level is the column's own UNIQUE.
      for (auto& col : def.columns)
        if (col.name == c->cstColumns().front()) col.unique = true;
    }
  }
  return def;
}

}  // namespace velmora
