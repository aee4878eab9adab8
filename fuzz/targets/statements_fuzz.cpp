// Whole statements against a seeded database: the input's statements run one
// by one through executeQuery (a failed statement is a result, a lower
// layer's failure a VelmoraError), then the database is closed and reopened,
// and its catalog, every table's rows and the raw store must be exactly what
// they were before the close. Built twice: with the engine's memtable budget
// and with a tiny one, so that flushes happen inside statements.
#include <filesystem>
#include <string>
#include <typeinfo>

#include "db_snapshot.h"
#include "fast_sync.h"
#include "fuzz_support.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

#ifndef VELMORA_FUZZ_MEMTABLE_SIZE
#define VELMORA_FUZZ_MEMTABLE_SIZE kDefaultMemtableSize
#endif

using namespace velmora;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kMemtableSize = VELMORA_FUZZ_MEMTABLE_SIZE;
constexpr size_t kMaxStatements = 24;

// The database every input starts from: a few tables with each kind of
// constraint and some rows.
const char* const kSeedStatements[] = {
    "CREATE TABLE authors (id INTEGER PRIMARY KEY AUTO_INCREMENT, name TEXT NOT NULL UNIQUE, "
    "country TEXT DEFAULT 'unknown')",
    "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, author_id INTEGER REFERENCES "
    "authors(id) ON DELETE CASCADE, year INTEGER CHECK (year > 1400), price FLOAT DEFAULT 9.5)",
    "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT)",
    "CREATE TABLE pairs (a INT, b INT, note TEXT, PRIMARY KEY (a, b))",
    "INSERT INTO authors (name, country) VALUES ('Ada', 'UK'), ('Brecht', 'DE'), ('Calvino', 'IT')",
    "INSERT INTO books (id, title, author_id, year, price) VALUES (1, 'Notes', 1, 1843, 12.5), "
    "(2, 'Mother Courage', 2, 1941, 8.0), (3, 'If on a winter\\'s night', 3, 1979, NULL)",
    "INSERT INTO kv (k, v) VALUES ('a', 'x,y=z'), ('b\\\\c', NULL), ('', '')",
    "INSERT INTO pairs (a, b, note) VALUES (1, 2, 'one:two'), (-1, 0, 'neg')",
};

std::string run(const ExecutionContextPtr& ctx, const NodePtr& stmt) {
  NodePtr list = newNode(NodeKind::nkStatementList);
  list->stmts().push_back(stmt);
  try {
    ExecResult r = executeQuery(ctx, list);
    return r.success ? "" : r.message;
  } catch (const VelmoraError& e) {
    return e.what();
  } catch (const std::exception& e) {
    fuzz::fail(std::string("statement raised ") + typeid(e).name() + ": " + e.what());
  }
}

const std::string& seededTemplate() {
  static const std::string dir = [] {
    std::string d = fuzz::freshScratchDir("statements-template");
    LSMTreePtr store = newLSMTree(d, kMemtableSize);
    ExecutionContextPtr ctx = newExecutionContext(store);
    for (const char* sql : kSeedStatements) {
      std::string err = run(ctx, parse(sql)->stmts()[0]);
      fuzz::check(err.empty(), std::string("seed statement fails: ") + err + "\n  " + sql);
    }
    ctx.reset();
    store->close();
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::skipForcedWrites();
  if (size > 4096) return 0;
  NodePtr list;
  try {
    list = parse(fuzz::asText(data, size));
  } catch (const VelmoraError&) {
    return 0;
  }
  const std::string& from = seededTemplate();
  std::string dir = fuzz::freshScratchDir("statements");
  fs::copy(from, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  LSMTreePtr store = newLSMTree(dir, kMemtableSize);
  ExecutionContextPtr ctx = newExecutionContext(store);
  size_t n = 0;
  for (const NodePtr& stmt : list->stmts()) {
    if (++n > kMaxStatements) break;
    run(ctx, stmt);
  }
  // What a reopen must give back is what was committed.
  if (ctx->currentTxn) run(ctx, parse("ROLLBACK")->stmts()[0]);
  fuzz::DbSnapshot before = fuzz::takeSnapshot(ctx);
  ctx.reset();
  store->close();

  store = newLSMTree(dir, kMemtableSize);
  try {
    ctx = newExecutionContext(store);
  } catch (const std::exception& e) {
    fuzz::fail(std::string("database does not reopen: ") + e.what());
  }
  fuzz::DbSnapshot after = fuzz::takeSnapshot(ctx);
  std::string diff = fuzz::firstDifference(before, after);
  fuzz::check(diff.empty(), "reopen changed the database: " + diff);
  ctx.reset();
  store->close();
  return 0;
}
