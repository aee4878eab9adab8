// The adaptor's calls: each turns into one or two query exchanges.
#include "adaptors/velmora_sqlite.h"

#include <limits>

#include "clients/errors.h"

namespace velmora::sqlite {

namespace {

// The text is built before the handle is looked at, so a placeholder without an argument raises
// DbError and nothing is sent, even on a closed handle.
client::QueryResult run(const DbHandle& h, const SqlText& statement, const Args& args) {
  std::string text = dbFormat(statement.text, args);
  return toClient(h)->query(text);
}

// The first cell of the first row, when there is one that is neither empty
// nor the NULL marker.
bool firstCell(const client::QueryResult& r, std::string& out) {
  // Covers both a result without rows and a row without columns.
  if (r.rows.empty() || r.rows.front().empty()) return false;
  out = r.rows.front().front();
  return !out.empty() && out != "\\N";
}

// Turns both failures of parseInteger, malformed and out of range, into false; `out` is written
// only on success.
bool readInteger(const std::string& text, int64_t& out) {
  try {
    out = parseInteger(text);
    return true;
  } catch (const client::ValueError&) {
    return false;
  }
}

// The name is inserted unquoted, so the caller has to settle beforehand what it may contain.
std::string maxIdQuery(std::string_view table) {
  return "SELECT max(id) FROM " + std::string(table);
}

bool isTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The table an "insert into <table> ..." statement names, lower-cased; empty
// when the statement is no such insert.
std::string insertTable(std::string_view statement) {
  size_t b = 0, e = statement.size();
  while (b < e && isTrimmed(statement[b])) ++b;
  while (e > b && isTrimmed(statement[e - 1])) --e;
  std::string_view trimmed = statement.substr(b, e - b);
  // Lower-casing maps no character to or from a space, so only the text up to
  // the third space matters for the prefix and the name.
  size_t cut = 0;
  // The third space is counted before `cut` moves on, so it stays in the prefix and ends the name.
  // "INSERT INTO Users VALUES (?)" is cut to "INSERT INTO Users ", and the result is "users".
  for (int spaces = 0; cut < trimmed.size() && spaces < 3; ++cut) {
    if (trimmed[cut] == ' ') ++spaces;
  }
  std::string lower = toLowerUnicode(trimmed.substr(0, cut));
  const std::string_view prefix = "insert into ";
  if (lower.compare(0, prefix.size(), prefix) != 0) return "";
  size_t space = lower.find(' ', prefix.size());
  // Without a space behind the name, no table is reported.
  if (space == std::string::npos) return "";
  return lower.substr(prefix.size(), space - prefix.size());
}

}  // namespace

bool FastRows::next(Row& out) {
  if (pos_ >= rows_.size()) return false;
  // Copies the row instead of moving it, so that begin and end still see the full result. They do
  // not depend on `pos_`: iterating leaves next where it was.
  out = rows_[pos_++];
  return true;
}

DbHandle open(std::string_view connection, std::string_view user, std::string_view password,
              std::string_view database) {
  client::ClientConfig config = client::defaultConfig();
  if (connection.find(':') != std::string_view::npos) {
    size_t first = connection.find(':');
    size_t second = connection.find(':', first + 1);
    config.host = std::string(connection.substr(0, first));
    // Only the part between the first two colons is the port: "db:9000:x" gives host db and port
    // 9000, and the rest is ignored. "db:" leaves an empty port text, which parseInteger rejects.
    std::string_view portText = connection.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    int64_t port = parseInteger(portText);
    if (port < 0 || port > 65535) {
      throw client::ValueError("port " + std::to_string(port) + " out of range 0 .. 65535");
    }
    config.port = port;
  } else if (!connection.empty() && !connection.ends_with(".db")) {
    config.host = std::string(connection);
  }
  config.user = std::string(user);
  config.password = std::string(password);
  config.database = std::string(database);
  auto c = client::newSyncClient(config);
  c->connect();
  return DbHandle(std::move(c));
}

// Copies of a handle share one client, so this ends the connection for all of them; the others
// then get "Not connected" from the client itself. Resetting the pointer makes a second call
// return at once.
void close(DbHandle& h) {
  if (!h.client_) return;
  h.client_->close();
  h.client_.reset();
}

std::shared_ptr<client::SyncClient> toClient(const DbHandle& h) {
  if (!h.client_) throw client::IOError("Not connected");
  return h.client_;
}

void exec(const DbHandle& h, const SqlText& statement, const Args& args) {
  run(h, statement, args);
}

// False covers every standard exception, including a missing argument or a closed handle, so it
// does not tell whether the statement reached the server.
bool tryExec(const DbHandle& h, const SqlText& statement, const Args& args) {
  try {
    run(h, statement, args);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<Row> getAllRows(const DbHandle& h, const SqlText& statement, const Args& args) {
  return run(h, statement, args).rows;
}

Row getRow(const DbHandle& h, const SqlText& statement, const Args& args) {
  auto rows = run(h, statement, args).rows;
  return rows.empty() ? Row{} : std::move(rows.front());
}

// An empty string can mean no row, no column or an empty cell. Unlike firstCell, this returns the
// NULL marker as it stands.
std::string getValue(const DbHandle& h, const SqlText& statement, const Args& args) {
  Row row = getRow(h, statement, args);
  return row.empty() ? "" : row.front();
}

FastRows fastRows(const DbHandle& h, const SqlText& statement, const Args& args) {
  return FastRows(run(h, statement, args).rows);
}

// Stays 0 when the server answers without a complete frame.
int64_t execAffectedRows(const DbHandle& h, const SqlText& statement, const Args& args) {
  return run(h, statement, args).affectedRows;
}

// The statement and the max(id) query are separate exchanges, each taking the client's lock anew.
// The value is therefore the largest id at the time of the second one, and an error there is
// raised although the statement has already run.
int64_t insertID(const DbHandle& h, const SqlText& statement, const Args& args) {
  run(h, statement, args);
  std::string table = insertTable(statement.text);
  if (table.empty()) return -1;
  std::string cell;
  int64_t id = -1;
  if (!firstCell(toClient(h)->query(maxIdQuery(table)), cell)) return -1;
  return readInteger(cell, id) ? id : -1;
}

int64_t nextId(const DbHandle& h, std::string_view table) {
  if (!isPlainIdentifier(table)) dbError("Invalid table name: " + std::string(table));
  std::string cell;
  int64_t id = 0;
  // An empty table, a NULL and a cell that is no integer all start the numbering at 1; a cell of
  // 41 gives 42.
  if (!firstCell(toClient(h)->query(maxIdQuery(table)), cell) || !readInteger(cell, id)) return 1;
  // Adding one to the largest int64_t would be signed overflow, so it is refused first.
  if (id == std::numeric_limits<int64_t>::max()) {
    throw client::OverflowError("no id follows " + cell + " in table " + std::string(table));
  }
  return id + 1;
}

// The transaction words hold no placeholder and nothing to rewrite, so they go to the client
// without dbFormat.
void dbBegin(const DbHandle& h) { toClient(h)->query("BEGIN"); }

void dbCommit(const DbHandle& h) { toClient(h)->query("COMMIT"); }

void dbRollback(const DbHandle& h) { toClient(h)->query("ROLLBACK"); }

}  // namespace velmora::sqlite
