// The restore of the catalog from the store's catalog entries.
#include "velmoradb/exec/catalog_restore.h"

#include <algorithm>
#include <map>
#include <set>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/statements/graph_stmts.h"
#include "velmoradb/exec/statements/index_stmts.h"
#include "velmoradb/exec/statements/table_stmts.h"

namespace velmora {

void restoreSchema(const ExecutionContextPtr& ctx) {
  // Each kind of entry is read under its own prefix, so that other keys under
  // "_schema:" (markers, the record of key spellings) are never walked here.
  std::vector<KeyValue> entries;
  for (std::string_view prefix : {kTableEntryPrefix, kViewEntryPrefix, kTriggerEntryPrefix, kUserEntryPrefix,
                                  kPolicyEntryPrefix, kIndexEntryPrefix, kGraphEntryPrefix}) {
    for (auto& kv : ctx->lsm->scanPrefix(prefix))
      if (prefix != kTableEntryPrefix || isTableEntryKey(kv.first)) entries.push_back(std::move(kv));
  }
  std::sort(entries.begin(), entries.end(), [](const KeyValue& a, const KeyValue& b) { return a.first < b.first; });
  std::set<std::string> spellingsKept;
  for (const auto& kv : ctx->lsm->scanPrefix(kSpellingMarkerPrefix))
    spellingsKept.insert(kv.first.substr(kSpellingMarkerPrefix.size()));

  std::map<std::string, std::vector<std::string>> toFill;  // table -> key indexes made here
  std::vector<std::pair<std::string, NodePtr>> indexEntries;  // built once the tables are back
  std::vector<std::string> graphNames;                          // filled once the tables are back
  for (const auto& [key, text] : entries) {
    // An entry that cannot be read would drop its table (or view, user,
    // policy) while its rows stay: the open fails and names the entry.
    NodePtr s;
    TableDef def;
    try {
      s = parseEntryText(text);
      if (s->kind == NodeKind::nkCreateTable) def = buildTableDef(*s);
    } catch (const VelmoraError& e) {
      throw ValueError("Cannot read catalog entry '" + key + "': " + e.what());
    }
    switch (s->kind) {
      case NodeKind::nkCreateTable: {
        toFill[def.name] = createKeyIndexes(ctx, def);
        if (spellingsKept.count(def.name)) keepKeySpellings(ctx, def);
        // A key with trailing non-digits is read, but the table gets a proper
        // number (and that entry is replaced) at its next write.
        if (int64_t n = tableEntryNumber(key); n >= 0)
          ctx->tableEntryNumbers[def.name] = n;
        else
          ctx->tableEntryNumbers.erase(def.name);
        ctx->tables[def.name] = std::move(def);
        break;
      }
      case NodeKind::nkCreateView:
        ctx->views[s->cvName()] = s->cvQuery();
        break;
      case NodeKind::nkCreateTrigger: {
        auto t = ctx->tables.find(s->trigTable());
        if (t == ctx->tables.end()) break;
        t->second.triggers.push_back(
            TriggerDef{s->trigName(), s->trigTiming(), lowerAscii(s->trigEvent()), s->trigAction()});
        break;
      }
      case NodeKind::nkCreateUser: {
        User u;
        u.name = s->cuName();
        u.superuser = s->cuSuperuser();
        if (isPasswordHashText(s->cuPassword())) {
          u.passwordHash = s->cuPassword();
        } else {
          // A clear password never stays in the store.
          u.passwordHash = derivePasswordHash(s->cuPassword());
          ctx->lsm->put(key, userEntryText(u));
        }
        ctx->users[u.name] = std::move(u);
        break;
      }
      case NodeKind::nkCreatePolicy:
        ctx->policies[s->cpTable()].push_back(
            Policy{s->cpName(), s->cpTable(), s->cpCommand(), s->cpUsing(), s->cpWithCheck()});
        break;
      case NodeKind::nkCreateIndex:
        indexEntries.emplace_back(key, s);
        break;
      case NodeKind::nkCreateGraph:
        graphNames.push_back(s->cgName());
        break;
      default:
        break;
    }
  }
  // Key indexes wait for their first use: an open reads no row.
  for (const auto& [table, keys] : toFill) fillKeyIndexes(ctx, table, keys);
  restoreIndexes(ctx, indexEntries);
  restoreGraphs(ctx, graphNames);
}

}  // namespace velmora
