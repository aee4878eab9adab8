// Catalog persistence: the keys and statement texts of catalog entries under
// "_schema:" in the database's store, and the restore that rebuilds the
// in-memory catalog from them when a context is created.
//
// Entries (key -> value; every value is statement text the parser reads back):
//   "_schema:migrations:<n>"          CREATE TABLE ... (table number n, no leading zeros)
//   "_schema:views:<view>"            CREATE VIEW <view> AS <query>
//   "_schema:triggers:<table>:<name>" CREATE TRIGGER <name> <timing> <event> ON <table> AS <body>
//   "_schema:users:<user>"            CREATE USER <user> WITH PASSWORD '<hash>' SUPERUSER|NOSUPERUSER
//   "_schema:policies:<table>:<name>" CREATE POLICY <name> ON <table> [FOR c] [USING (e)] [WITH CHECK (e)]
//   "_schema:graphs:<graph>"          CREATE GRAPH <graph> (rebuilt from its mirror tables' rows)
//   "_schema:spellings:<table>.<v>|<key text>"  (empty) a row key text that is another spelling of the
//                                     number v (written as formatFloat64 writes it)
//   "_schema:spellings-kept:<table>"  (empty) the spellings of the table's row keys are all recorded
// Names that are keywords or not plain identifiers are back-quoted; expressions
// are written in a form that parses back into the same tree. Markers
// ("_schema:rls:", "_schema:grants:", "_schema:databases:") and the migration
// entries are never read by the restore.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "velmoradb/exec/context.h"

namespace velmora {

inline constexpr std::string_view kTableEntryPrefix = "_schema:migrations:";
inline constexpr std::string_view kViewEntryPrefix = "_schema:views:";
inline constexpr std::string_view kGraphEntryPrefix = "_schema:graphs:";
inline constexpr std::string_view kIndexEntryPrefix = "_schema:indexes:";
inline constexpr std::string_view kTriggerEntryPrefix = "_schema:triggers:";
inline constexpr std::string_view kUserEntryPrefix = "_schema:users:";
inline constexpr std::string_view kPolicyEntryPrefix = "_schema:policies:";
inline constexpr std::string_view kSpellingRecordPrefix = "_schema:spellings:";
inline constexpr std::string_view kSpellingMarkerPrefix = "_schema:spellings-kept:";

// The one statement of a catalog entry text. Raises ValueError (the parser's
// message) when the text does not parse as exactly one statement.
NodePtr parseEntryText(const std::string& text);

// The write-time check of every statement that writes a catalog entry, made
// before anything is stored (in memory or in the store): `render` gives the
// entry text, the text is parsed back, and `sameDefinition` compares the
// statement read back with the definition rendered (sameTree of
// plan/catalog_sql.h compares expressions and queries). Answers the text;
// raises ValueError with a message for the statement to answer ("Cannot store
// the definition of <what>: ...") when the definition has no text form, the
// text does not parse back or it reads back as another definition.
std::string checkedEntryText(const std::string& what, const std::function<std::string()>& render,
                             const std::function<bool(const Node&)>& sameDefinition);
// checkedEntryText of a table's entry: read back, it must give the same
// columns, keys, references and checks.
std::string checkedTableEntryText(const TableDef& def);

// The statement text that re-creates the table: columns with their type,
// PRIMARY KEY, AUTO_INCREMENT, NOT NULL, UNIQUE, DEFAULT, REFERENCES with its
// actions and CHECK; then a table-level PRIMARY KEY when the key order is not
// the column order, the table-level FOREIGN KEYs and the table-level CHECKs.
std::string tableEntryText(const TableDef& def);
// Writes the table's entry, keeping its number (a new table takes the count of
// tables, or the next number no other table's entry holds), and deletes any
// other entry that defines the same name.
void writeTableEntry(const ExecutionContextPtr& ctx, const TableDef& def);
// Deletes every table entry that defines the name.
void deleteTableEntries(const ExecutionContextPtr& ctx, const std::string& table);
// Deletes what belongs to a dropped table besides its definition: the
// entries of its triggers, policies and indexes (whatever the catalog in
// memory holds of them), its policies in memory and its row-level security
// marker.
void deleteTableObjects(const ExecutionContextPtr& ctx, const std::string& table);

std::string triggerEntryKey(const std::string& table, const std::string& trigger);
std::string triggerEntryText(const std::string& table, const TriggerDef& trigger);
std::string userEntryText(const User& user);
std::string policyEntryKey(const std::string& table, const std::string& policy);
std::string policyEntryText(const Policy& policy);
std::string viewEntryText(const std::string& name, const NodePtr& query);

// checkedEntryText of a view's, a trigger's and a policy's entry: read back,
// it must give the same name, table, query, timing, event, body, command and
// conditions.
std::string checkedViewEntryText(const std::string& name, const NodePtr& query);
std::string checkedTriggerEntryText(const std::string& table, const TriggerDef& trigger);
std::string checkedPolicyEntryText(const Policy& policy);

// True when `key` names a table entry (the prefix and a number); its number,
// or -1 when the key's tail is not a number.
bool isTableEntryKey(std::string_view key);
int64_t tableEntryNumber(std::string_view key);
// The text with ASCII letters in lower case.
std::string lowerAscii(std::string s);

}  // namespace velmora
