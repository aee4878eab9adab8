// Catalog entries: their texts, their table numbers and the restore.
#include "velmoradb/exec/catalog/catalog_persist.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/catalog/grants.h"
#include "velmoradb/exec/catalog/table_defs.h"
#include "velmoradb/plan/catalog_sql.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// Turns catalog definitions into SQL statements and keeps them as entries in the store. The
// ...EntryText functions render a definition, and their checked forms parse the text again and
// refuse it when it reads back differently. Table entries are keyed by number, so the table's name
// is known only from the text; the context's tableEntryNumbers remembers which number each table
// has. Writing and deleting therefore parse the stored entries to find those of a table, and
// triggers, policies and indexes are matched to their table in the same way.
std::string nameText(const std::string& name) { return sqlQuoteIdent(name); }

std::string quotedText(const std::string& text) { return sqlQuoteString(text); }

// The statement of an entry text, or null when it does not parse.
NodePtr parseEntry(const std::string& text) {
  // Callers scan entries in bulk, so one unreadable text must count as no match and not end the
  // scan.
  try {
    return parseEntryText(text);
  } catch (const VelmoraError&) {
    return nullptr;
  }
}

std::string tableEntryKey(int64_t number) { return std::string(kTableEntryPrefix) + std::to_string(number); }

// The table name an entry text defines, or the empty text.
std::string entryTableName(const std::string& text) {
  // An unreadable entry and an entry of another statement kind both give the empty text, so
  // neither matches a named table.
  NodePtr s = parseEntry(text);
  return s && s->kind == NodeKind::nkCreateTable ? s->crtName() : "";
}

void appendReferenceClause(std::string& out, const std::string& refTable, const std::string& refColumn,
                           const std::string& action, const char* which) {
  // Column and action are optional: table p, column id and action CASCADE with DELETE give
  // REFERENCES p(id) ON DELETE CASCADE, and with both empty only REFERENCES p is left, names being
  // quoted as sqlQuoteIdent decides.
  out += " REFERENCES " + nameText(refTable);
  if (!refColumn.empty()) out += "(" + nameText(refColumn) + ")";
  if (!action.empty()) out += std::string(" ON ") + which + " " + action;
}

bool sameColumn(const ColumnDef& a, const ColumnDef& b) {
  return a.name == b.name && a.type == b.type && a.isPrimaryKey == b.isPrimaryKey && a.notNull == b.notNull &&
         a.unique == b.unique && a.default_ == b.default_ && a.refTable == b.refTable &&
         a.refColumn == b.refColumn && a.onDelete == b.onDelete && a.onUpdate == b.onUpdate &&
         a.autoIncrement == b.autoIncrement;
}

// What a table entry carries: everything but the triggers (entries of their own).
bool sameTableDef(const TableDef& a, const TableDef& b) {
  if (a.name != b.name || a.primaryKey != b.primaryKey || a.columns.size() != b.columns.size() ||
      a.foreignKeys.size() != b.foreignKeys.size() || a.checks.size() != b.checks.size())
    return false;
  // Lists are compared position by position, so the same columns in another order are another
  // definition. The size checks above keep the index valid for both sides.
  for (size_t i = 0; i < a.columns.size(); ++i)
    if (!sameColumn(a.columns[i], b.columns[i])) return false;
  for (size_t i = 0; i < a.foreignKeys.size(); ++i) {
    const ForeignKeyDef& x = a.foreignKeys[i];
    const ForeignKeyDef& y = b.foreignKeys[i];
    if (x.refTable != y.refTable || x.refColumn != y.refColumn || x.onDelete != y.onDelete || x.onUpdate != y.onUpdate)
      return false;
  }
  // Names count as well as expressions. The entry text does not carry check names, so they must
  // come out the same from where each check stands.
  for (size_t i = 0; i < a.checks.size(); ++i)
    if (a.checks[i].name != b.checks[i].name || !sameTree(a.checks[i].expr, b.checks[i].expr)) return false;
  return true;
}

}  // namespace

bool isTableEntryKey(std::string_view key) {
  // Only the first character after the prefix is tested, which is enough to tell numbered entries
  // from other keys under the prefix; tableEntryNumber tests the rest.
  return key.size() > kTableEntryPrefix.size() && key.compare(0, kTableEntryPrefix.size(), kTableEntryPrefix) == 0 &&
         key[kTableEntryPrefix.size()] >= '0' && key[kTableEntryPrefix.size()] <= '9';
}

int64_t tableEntryNumber(std::string_view key) {
  // The key must begin with the prefix, as isTableEntryKey establishes; a shorter key makes substr
  // throw.
  int64_t n = 0;
  for (char c : key.substr(kTableEntryPrefix.size())) {
    // The limit is tested before multiplying and leaves room for a last digit of 9, so the next
    // step cannot overflow. A non-digit or a number too large gives -1, which no valid key yields.
    if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string lowerAscii(std::string s) {
  // Only A to Z change, whatever the locale, so the bytes of UTF-8 letters stay as they are.
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

NodePtr parseEntryText(const std::string& text) {
  NodePtr list = parse(tokenize(text));
  // Exactly one statement is required: an entry with none, or with a second one after it, is
  // refused and not partly used.
  if (!list || list->kind != NodeKind::nkStatementList || list->stmts().size() != 1 || !list->stmts().front())
    throw ValueError("the text does not hold exactly one statement");
  return list->stmts().front();
}

std::string checkedEntryText(const std::string& what, const std::function<std::string()>& render,
                             const std::function<bool(const Node&)>& sameDefinition) {
  // All three refusals share this opening: the definition cannot be rendered, its text does not
  // parse, or it parses to something else. Nothing is stored here; the caller gets the text only
  // after all three steps pass.
  const std::string refusal = "Cannot store the definition of " + what + ": ";
  std::string text;
  try {
    text = render();
  } catch (const VelmoraError& e) {
    throw ValueError(refusal + e.what());
  }
  NodePtr back;
  try {
    back = parseEntryText(text);
  } catch (const VelmoraError& e) {
    throw ValueError(refusal + "its catalog text does not parse back (" + e.what() + "): " + text);
  }
  // The comparison runs outside the try blocks, so an exception it raises itself reaches the
  // caller unwrapped.
  if (!sameDefinition(*back)) throw ValueError(refusal + "its catalog text reads back as another definition: " + text);
  return text;
}

std::string checkedTableEntryText(const TableDef& def) {
  return checkedEntryText(
      "table '" + def.name + "'", [&] { return tableEntryText(def); },
      [&](const Node& back) {
        // The kind is tested first because buildTableDef expects a CREATE TABLE statement. The
        // rebuilt definition is then compared with the one that was rendered.
        return back.kind == NodeKind::nkCreateTable && sameTableDef(buildTableDef(back), def);
      });
}

std::string tableEntryText(const TableDef& def) {
  // PRIMARY KEY on the columns can express a key only in column order. With columns a and b and
  // the key (b, a), pkColumns is (a, b), so the key is written as a table-level clause instead.
  std::vector<std::string> pkColumns;
  for (const auto& c : def.columns)
    if (c.isPrimaryKey) pkColumns.push_back(c.name);
  bool keyInColumnOrder = pkColumns == def.primaryKey;
  // Table-level checks come first and are numbered by their position.
  size_t tableChecks = 0;
  // Counts the leading run named check_0, check_1 and so on. With check_0, check_1 and check_age
  // the count is 2: the first two become table-level clauses and the third goes with column age.
  while (tableChecks < def.checks.size() && def.checks[tableChecks].name == "check_" + std::to_string(tableChecks))
    ++tableChecks;

  std::vector<std::string> parts;
  for (const auto& c : def.columns) {
    std::string t = nameText(c.name);
    if (!c.type.empty()) t += " " + sqlColumnType(c.type);
    if (c.isPrimaryKey && keyInColumnOrder) t += " PRIMARY KEY";
    if (c.autoIncrement) t += " AUTO_INCREMENT";
    if (c.notNull) t += " NOT NULL";
    if (c.unique) t += " UNIQUE";
    // The default is written as a quoted string whatever the column's type; an empty default means
    // no clause.
    if (!c.default_.empty()) t += " DEFAULT " + quotedText(c.default_);
    // With no action, one plain clause is written; with only ON UPDATE, only the second call runs.
    // With CASCADE on delete and SET NULL on update, the column gets two REFERENCES clauses, one
    // for each action.
    if (!c.refTable.empty()) {
      // One action per clause: a second clause to the same target adds ON UPDATE.
      if (!c.onDelete.empty() || c.onUpdate.empty())
        appendReferenceClause(t, c.refTable, c.refColumn, c.onDelete, "DELETE");
      if (!c.onUpdate.empty()) appendReferenceClause(t, c.refTable, c.refColumn, c.onUpdate, "UPDATE");
    }
    for (size_t i = tableChecks; i < def.checks.size(); ++i)
      if (def.checks[i].name == "check_" + c.name && def.checks[i].expr)
        t += " CHECK (" + exprToCatalogSql(def.checks[i].expr) + ")";
    parts.push_back(std::move(t));
  }
  if (!keyInColumnOrder && !def.primaryKey.empty()) {
    std::string t = "PRIMARY KEY (";
    for (size_t i = 0; i < def.primaryKey.size(); ++i) t += (i ? ", " : "") + nameText(def.primaryKey[i]);
    parts.push_back(t + ")");
  }
  for (const auto& fk : def.foreignKeys) {
    // The columns carry their own references; this clause only lists the key.
    std::string t = "FOREIGN KEY";
    if (!fk.onDelete.empty() || fk.onUpdate.empty())
      appendReferenceClause(t, fk.refTable, fk.refColumn, fk.onDelete, "DELETE");
    else
      appendReferenceClause(t, fk.refTable, fk.refColumn, fk.onUpdate, "UPDATE");
    parts.push_back(std::move(t));
  }
  for (const auto& columns : def.uniqueKeys) {
    std::string t = "UNIQUE (";
    for (size_t i = 0; i < columns.size(); ++i) t += (i ? ", " : "") + nameText(columns[i]);
    parts.push_back(t + ")");
  }
  // Table checks are written in their original order, because their numbered names depend on it.
  for (size_t i = 0; i < tableChecks; ++i)
    if (def.checks[i].expr) parts.push_back("CHECK (" + exprToCatalogSql(def.checks[i].expr) + ")");

  std::string out = "CREATE TABLE " + nameText(def.name) + " (";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + ")";
}

void writeTableEntry(const ExecutionContextPtr& ctx, const TableDef& def) {
  int64_t number;
  auto known = ctx->tableEntryNumbers.find(def.name);
  // A known table keeps its number, so the put below replaces its entry under the same key.
  if (known != ctx->tableEntryNumbers.end()) {
    number = known->second;
  } else {
    std::set<int64_t> taken;
    for (const auto& [name, n] : ctx->tableEntryNumbers)
      if (name != def.name) taken.insert(n);
    // The search starts at the table count and moves up past numbers in use. A stored entry blocks
    // its number unless it defines this very table, so an unreadable one is not overwritten. With
    // 3 tables, number 3 taken and an unreadable entry at 4, the table gets 5.
    number = static_cast<int64_t>(ctx->tables.size());
    while (true) {
      if (!taken.count(number)) {
        auto [found, text] = ctx->lsm->get(tableEntryKey(number));
        if (!found || entryTableName(text) == def.name) break;
      }
      ++number;
    }
  }
  std::string key = tableEntryKey(number);
  // Any other entry that defines this name would bring an old definition back.
  for (const auto& [k, v] : ctx->lsm->scanPrefix(kTableEntryPrefix))
    if (k != key && isTableEntryKey(k) && entryTableName(v) == def.name) ctx->lsm->del(k);
  ctx->lsm->put(key, tableEntryText(def));
  // The number is remembered only after the put has returned, so a put that throws leaves the map
  // as it was.
  ctx->tableEntryNumbers[def.name] = number;
}

void deleteTableEntries(const ExecutionContextPtr& ctx, const std::string& table) {
  // Every table entry is read, not just the remembered number, because an older entry of the same
  // name could sit under another number. Entries that do not parse are left in place.
  for (const auto& [k, v] : ctx->lsm->scanPrefix(kTableEntryPrefix))
    if (isTableEntryKey(k) && entryTableName(v) == table) ctx->lsm->del(k);
  ctx->tableEntryNumbers.erase(table);
}

namespace {

// The table an entry's statement names, or nullopt when the text does not
// read back as a statement of that kind.
std::optional<std::string> entryStatementTable(const std::string& text, NodeKind kind) {
  NodePtr stmt;
  try {
    stmt = parseEntryText(text);
  } catch (const VelmoraError&) {
    return std::nullopt;
  }
  // nullopt differs from every table name, even an empty one, so an entry of the wrong kind never
  // matches in the comparisons of deleteTableObjects.
  if (!stmt || stmt->kind != kind) return std::nullopt;
  switch (kind) {
    case NodeKind::nkCreateTrigger: return stmt->trigTable();
    case NodeKind::nkCreatePolicy: return stmt->cpTable();
    default: return stmt->ciTarget();
  }
}

}  // namespace

void deleteTableObjects(const ExecutionContextPtr& ctx, const std::string& table) {
  // The key prefix of a table also begins the keys of a table whose name
  // continues with ':', so each entry's statement says whose it is.
  const std::pair<std::string_view, NodeKind> kinds[] = {{kTriggerEntryPrefix, NodeKind::nkCreateTrigger},
                                                         {kPolicyEntryPrefix, NodeKind::nkCreatePolicy}};
  for (const auto& [prefix, kind] : kinds) {
    // For table a the prefix ends in "a:", which also begins the keys of a table named a:b. The
    // statement text names a:b, so its entries stay.
    for (const auto& [k, v] : ctx->lsm->scanPrefix(std::string(prefix) + table + ":"))
      if (entryStatementTable(v, kind) == table) ctx->lsm->del(k);
  }
  // Index entries are keyed by the index's name; an entry the open could not
  // build is not in the catalog in memory, yet would be built for a new
  // table of the name.
  for (const auto& [k, v] : ctx->lsm->scanPrefix(kIndexEntryPrefix))
    if (entryStatementTable(v, NodeKind::nkCreateIndex) == table) ctx->lsm->del(k);
  // The policies in memory and the row-level security marker go too, or a later table of the same
  // name would inherit them. The table's own entry is left to deleteTableEntries.
  ctx->policies.erase(table);
  ctx->lsm->del(rlsMarkerKey(table));
}

std::string triggerEntryKey(const std::string& table, const std::string& trigger) {
  return std::string(kTriggerEntryPrefix) + table + ":" + trigger;
}

std::string triggerEntryText(const std::string& table, const TriggerDef& trigger) {
  // The body is the text of a string literal action and follows AS as it stands, without quoting;
  // an action of another kind gives an empty body.
  std::string body = trigger.action && trigger.action->kind == NodeKind::nkStringLit ? trigger.action->strVal() : "";
  return "CREATE TRIGGER " + nameText(trigger.name) + " " + trigger.timing + " " + trigger.event + " ON " +
         nameText(table) + " AS " + body;
}

std::string userEntryText(const User& user) {
  // The PASSWORD clause carries the stored hash. The superuser state is written out either way, so
  // the text does not rely on a default.
  return "CREATE USER " + nameText(user.name) + " WITH PASSWORD " + quotedText(user.passwordHash) +
         (user.superuser ? " SUPERUSER" : " NOSUPERUSER");
}

std::string policyEntryKey(const std::string& table, const std::string& policy) {
  return std::string(kPolicyEntryPrefix) + table + ":" + policy;
}

std::string policyEntryText(const Policy& policy) {
  std::string out = "CREATE POLICY " + nameText(policy.name) + " ON " + nameText(policy.table);
  // Clauses are left out when they say nothing: FOR when the command is ALL, and USING or WITH
  // CHECK when the policy has no such expression.
  if (policy.command != "ALL") out += " FOR " + policy.command;
  if (policy.using_) out += " USING (" + exprToCatalogSql(policy.using_) + ")";
  if (policy.withCheck) out += " WITH CHECK (" + exprToCatalogSql(policy.withCheck) + ")";
  return out;
}

std::string viewEntryText(const std::string& name, const NodePtr& query) {
  return "CREATE VIEW " + nameText(name) + " AS " + selectToCatalogSql(query);
}

std::string checkedViewEntryText(const std::string& name, const NodePtr& query) {
  return checkedEntryText(
      "view '" + name + "'", [&] { return viewEntryText(name, query); },
      [&](const Node& back) {
        // Queries are compared as trees and not as text, so differences in spelling or spacing do
        // not matter.
        return back.kind == NodeKind::nkCreateView && back.cvName() == name && sameTree(back.cvQuery(), query);
      });
}

std::string checkedTriggerEntryText(const std::string& table, const TriggerDef& trigger) {
  auto body = [](const NodePtr& action) {
    return action && action->kind == NodeKind::nkStringLit ? action->strVal() : std::string();
  };
  return checkedEntryText(
      "trigger '" + trigger.name + "'", [&] { return triggerEntryText(table, trigger); },
      [&](const Node& back) {
        // Only the parsed event is lowered, so trigger.event must already be in lower case, or the
        // definition is refused. The timing is compared exactly.
        return back.kind == NodeKind::nkCreateTrigger && back.trigName() == trigger.name &&
               back.trigTable() == table && back.trigTiming() == trigger.timing &&
               lowerAscii(back.trigEvent()) == trigger.event && body(back.trigAction()) == body(trigger.action);
      });
}

std::string checkedPolicyEntryText(const Policy& policy) {
  // ALL is what a policy without FOR applies to; the text leaves it out.
  auto command = [](const std::string& c) { return c.empty() ? std::string("ALL") : c; };
  return checkedEntryText(
      "policy '" + policy.name + "'", [&] { return policyEntryText(policy); },
      [&](const Node& back) {
        // Both sides pass through `command`, so a policy read back without FOR equals one whose
        // command is ALL.
        return back.kind == NodeKind::nkCreatePolicy && back.cpName() == policy.name &&
               back.cpTable() == policy.table && command(back.cpCommand()) == command(policy.command) &&
               sameTree(back.cpUsing(), policy.using_) && sameTree(back.cpWithCheck(), policy.withCheck);
      });
}

}  // namespace velmora
