// Expression benchmark: the same tables in Velmora and in SQLite (on disk,
// WAL journal), timing expression forms side by side: a LIKE prefix filter,
// IN over a subquery of 1000 ids, a correlated EXISTS and JSON path reads.
// One line per case with the median times and the throughput ratio
// (Velmora / SQLite; 1.0 is as fast, 0.1 a tenth as fast).
//
//   expr_bench [--quick] [--rows N] [--reps N] [--dir DIR]
//
// --quick loads 5000 rows and runs each case once (a seconds-long smoke run).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "velmoradb/exec/execute.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

using Clock = std::chrono::steady_clock;

double secondsOnce(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

constexpr int64_t kBatch = 500;

// items(id, name, doc): names cycle through two-letter prefixes; doc is a
// small JSON object. owners(id, item): one row per tenth item.
std::vector<std::string> loadStatements(int64_t rows) {
  std::vector<std::string> out{
      "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, doc TEXT)",
      "CREATE TABLE owners (id INTEGER PRIMARY KEY, item INTEGER)",
      "CREATE TABLE probes (id INTEGER PRIMARY KEY, item INTEGER)",
  };
  // A correlated subquery runs once per outer row over a full scan: twenty
  // probes keep one run within seconds.
  std::string probes = "INSERT INTO probes (id, item) VALUES ";
  for (int64_t j = 0; j < 20; ++j) probes += (j ? ", (" : "(") + std::to_string(j) + ", " + std::to_string(j * 7) + ")";
  out.push_back(probes);
  for (int64_t i = 0; i < rows; i += kBatch) {
    std::string sql = "INSERT INTO items (id, name, doc) VALUES ";
    for (int64_t j = i; j < std::min(rows, i + kBatch); ++j) {
      char prefix[3] = {static_cast<char>('a' + j % 26), static_cast<char>('a' + (j / 26) % 26), 0};
      sql += (j > i ? ", (" : "(") + std::to_string(j) + ", '" + prefix + "name" + std::to_string(j) +
             "', '{\"k\":" + std::to_string(j % 97) + ",\"tag\":\"t" + std::to_string(j % 7) + "\"}')";
    }
    out.push_back(std::move(sql));
  }
  for (int64_t i = 0; i < rows / 10; i += kBatch) {
    std::string sql = "INSERT INTO owners (id, item) VALUES ";
    for (int64_t j = i; j < std::min(rows / 10, i + kBatch); ++j) {
      sql += (j > i ? ", (" : "(") + std::to_string(j) + ", " + std::to_string(j * 10) + ")";
    }
    out.push_back(std::move(sql));
  }
  return out;
}

struct Velmora {
  LSMTreePtr store;
  ExecutionContextPtr ctx;

  explicit Velmora(const std::string& dir) {
    fs::create_directories(dir);
    store = newLSMTree(dir, kDefaultMemtableSize);
    ctx = newExecutionContext(store);
  }
  ~Velmora() {
    ctx.reset();
    store->close();
  }
  size_t run(const std::string& sql) {
    ExecResult r = executeQuery(ctx, parse(sql));
    if (!r.success) {
      std::cerr << "velmora: " << r.message << "\n  " << sql.substr(0, 200) << "\n";
      std::exit(1);
    }
    return r.rows.size();
  }
};

struct Sqlite {
  sqlite3* db = nullptr;

  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
    exec("PRAGMA journal_mode=WAL");
  }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::cerr << "sqlite: " << (err ? err : "?") << "\n";
      std::exit(1);
    }
  }
  size_t run(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::cerr << "sqlite: " << sqlite3_errmsg(db) << "\n";
      std::exit(1);
    }
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_finalize(st);
    return n;
  }
};

struct BenchCase {
  const char* name;
  std::string velmora;
  std::string sqlite;
};

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 100000;
  int reps = 5;
  std::string dir = (fs::temp_directory_path() / "velmora-expr-bench").string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      rows = 5000;
      reps = 1;
    } else if (a == "--rows" && i + 1 < argc) {
      rows = std::atoll(argv[++i]);
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    }
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<std::string> load = loadStatements(rows);
  {
  Velmora v(dir + "/velmora");
  Sqlite s(dir + "/sqlite.db");
  for (const auto& sql : load) v.run(sql);
  s.exec("BEGIN");
  for (const auto& sql : load) s.exec(sql);
  s.exec("COMMIT");

  const std::vector<BenchCase> cases = {
      {"LIKE 'ab%'", "SELECT id FROM items WHERE name LIKE 'ab%'", "SELECT id FROM items WHERE name LIKE 'ab%'"},
      {"IN (SELECT 1000 ids)", "SELECT id FROM items WHERE id IN (SELECT item FROM owners WHERE id < 1000)",
       "SELECT id FROM items WHERE id IN (SELECT item FROM owners WHERE id < 1000)"},
      {"correlated EXISTS", "SELECT id FROM probes WHERE EXISTS (SELECT 1 FROM items WHERE items.id = probes.item)",
       "SELECT id FROM probes WHERE EXISTS (SELECT 1 FROM items WHERE items.id = probes.item)"},
      {"JSON path read", "SELECT id FROM items WHERE doc ->> 'tag' = 't3'",
       "SELECT id FROM items WHERE json_extract(doc, '$.tag') = 't3'"},
  };
  for (const auto& c : cases) {
    std::vector<double> tv, ts;
    size_t nv = 0, ns = 0;
    for (int r = 0; r < reps; ++r) {
      tv.push_back(secondsOnce([&] { nv = v.run(c.velmora); }));
      ts.push_back(secondsOnce([&] { ns = s.run(c.sqlite); }));
    }
    if (nv != ns) std::fprintf(stderr, "%s: velmora %zu rows, sqlite %zu rows\n", c.name, nv, ns);
    double a = median(tv), b = median(ts);
    std::printf("%-22s %8lld rows  velmora %10.6f s  sqlite %10.6f s  ratio %8.4f\n", c.name,
                static_cast<long long>(rows), a, b, a > 0 ? b / a : 0.0);
    std::fflush(stdout);
  }
  }  // both engines close before their files go
  fs::remove_all(dir);
  return 0;
}
