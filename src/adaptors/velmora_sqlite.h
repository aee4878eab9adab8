// A SQLite-style database interface over the blocking wire-protocol client:
// open a handle, run statements with "?" placeholders, fetch rows as texts,
// transactions and the largest id of a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adaptors/db_error.h"
#include "adaptors/sql_text.h"
#include "clients/sync_client.h"

namespace velmora::sqlite {

// Statement text as its own type, so that texts and arguments do not mix.
struct SqlText {
  std::string text;
};
inline SqlText sql(std::string_view text) { return SqlText{std::string(text)}; }

using Row = std::vector<std::string>;
using Args = std::vector<std::string>;

// The connection itself: one reference to the connected client, given up by
// close. Calls on a closed or empty handle fail with "Not connected". close
// must not overlap another call on the same handle.
class DbHandle {
 public:
  DbHandle() = default;
  explicit DbHandle(std::shared_ptr<client::SyncClient> c) : client_(std::move(c)) {}

 private:
  friend std::shared_ptr<client::SyncClient> toClient(const DbHandle& h);
  friend void close(DbHandle& h);
  std::shared_ptr<client::SyncClient> client_;
};

// The rows of one complete result, handed out in server order. The whole
// result is held in memory; the connection is free while they are read.
class FastRows {
 public:
  explicit FastRows(std::vector<Row> rows) : rows_(std::move(rows)) {}
  // The next row into `out`; false once every row has been handed out.
  bool next(Row& out);
  std::vector<Row>::const_iterator begin() const { return rows_.begin(); }
  std::vector<Row>::const_iterator end() const { return rows_.end(); }

 private:
  std::vector<Row> rows_;
  size_t pos_ = 0;
};

// Connection text "host:port", "host", or "" / "<file>.db" for the default
// 127.0.0.1:9472. A bad port raises client::ValueError before any connection
// is tried; connection failures are the client's errors.
DbHandle open(std::string_view connection, std::string_view user, std::string_view password,
              std::string_view database);
void close(DbHandle& h);
std::shared_ptr<client::SyncClient> toClient(const DbHandle& h);

void exec(const DbHandle& h, const SqlText& statement, const Args& args = {});
bool tryExec(const DbHandle& h, const SqlText& statement, const Args& args = {});
std::vector<Row> getAllRows(const DbHandle& h, const SqlText& statement, const Args& args = {});
Row getRow(const DbHandle& h, const SqlText& statement, const Args& args = {});
std::string getValue(const DbHandle& h, const SqlText& statement, const Args& args = {});
FastRows fastRows(const DbHandle& h, const SqlText& statement, const Args& args = {});
int64_t execAffectedRows(const DbHandle& h, const SqlText& statement, const Args& args = {});

// Runs the statement, then reads "SELECT max(id)" of the table an
// "insert into <table> " statement names; -1 when there is none or the value
// is not an integer.
int64_t insertID(const DbHandle& h, const SqlText& statement, const Args& args = {});
// The table's largest id plus one (1 when it has none). The name must be a
// plain identifier, else DbError and nothing is sent.
int64_t nextId(const DbHandle& h, std::string_view table);

void dbBegin(const DbHandle& h);
void dbCommit(const DbHandle& h);
void dbRollback(const DbHandle& h);

}  // namespace velmora::sqlite
