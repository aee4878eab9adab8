// Statement benchmark: loads the same table into Velmora and into SQLite (on
// disk, journal in WAL mode) and times a point query, a filtered scan,
// ORDER BY + LIMIT and COUNT(*) side by side, printing the ratio.
//
//   exec_bench [--quick] [--rows N] [--dir DIR]
//
// --quick loads 5000 rows and runs each query once (a seconds-long smoke run).
#include <sqlite3.h>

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

double secondsOf(const std::function<void()>& f, int reps) {
  auto start = Clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

std::string rowValues(int64_t i) {
  return "(" + std::to_string(i) + ", 'name" + std::to_string(i) + "', " + std::to_string(i % 100) + ", " +
         std::to_string((i * 7919) % 100000) + ")";
}

struct Velmora {
  LSMTreePtr store;
  ExecutionContextPtr ctx;

  explicit Velmora(const std::string& dir) {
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
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::exit(1);
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_finalize(st);
    return n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 100000;
  int reps = 5;
  fs::path dir = fs::temp_directory_path() / "velmora-exec-bench";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      rows = 5000;
      reps = 1;
    } else if (a == "--rows" && i + 1 < argc) {
      rows = std::atoll(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::cerr << "usage: exec_bench [--quick] [--rows N] [--dir DIR]\n";
      return 2;
    }
  }
  fs::remove_all(dir);
  fs::create_directories(dir / "velmora");

  Velmora v((dir / "velmora").string());
  Sqlite s((dir / "sqlite.db").string());
  const std::string schema = "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, score INTEGER)";
  v.run(schema);
  s.exec(schema);

  constexpr int64_t kBatch = 500;
  auto loadV = [&] {
    for (int64_t i = 0; i < rows; i += kBatch) {
      std::string sql = "INSERT INTO items (id, name, grp, score) VALUES ";
      for (int64_t j = i; j < std::min(rows, i + kBatch); ++j) sql += (j > i ? ", " : "") + rowValues(j);
      v.run(sql);
    }
  };
  auto loadS = [&] {
    s.exec("BEGIN");
    for (int64_t i = 0; i < rows; i += kBatch) {
      std::string sql = "INSERT INTO items (id, name, grp, score) VALUES ";
      for (int64_t j = i; j < std::min(rows, i + kBatch); ++j) sql += (j > i ? ", " : "") + rowValues(j);
      s.exec(sql);
    }
    s.exec("COMMIT");
  };
  std::printf("%-28s %12s %12s %9s\n", "case", "velmora s", "sqlite s", "ratio");
  auto report = [](const char* name, double tv, double ts) {
    std::printf("%-28s %12.6f %12.6f %9.1f\n", name, tv, ts, ts > 0 ? tv / ts : 0.0);
    std::fflush(stdout);
  };
  report(("load " + std::to_string(rows) + " rows").c_str(), secondsOf(loadV, 1), secondsOf(loadS, 1));

  struct Case {
    const char* name;
    std::string sql;
    size_t expectRows;
  };
  std::string mid = std::to_string(rows / 2);
  std::vector<Case> cases = {
      {"point query (id = k)", "SELECT id, name FROM items WHERE id = " + mid, 1},
      {"filtered scan (grp = 7)", "SELECT id, score FROM items WHERE grp = 7", 0},
      {"ORDER BY score LIMIT 10", "SELECT id, score FROM items ORDER BY score DESC LIMIT 10", 10},
      {"COUNT(*)", "SELECT COUNT(*) FROM items", 1},
  };
  for (const auto& c : cases) {
    size_t nv = 0, ns = 0;
    double tv = secondsOf([&] { nv = v.run(c.sql); }, reps);
    double ts = secondsOf([&] { ns = s.run(c.sql); }, reps);
    if (nv != ns || (c.expectRows && nv != c.expectRows))
      std::fprintf(stderr, "warning: %s returned %zu rows here and %zu in SQLite\n", c.name, nv, ns);
    report(c.name, tv, ts);
  }
  return 0;
}
