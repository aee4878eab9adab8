// Shared pieces of the statement benchmarks that run Velmora beside SQLite:
// timing and medians, the two engines on one directory, and the common
// command-line options (--quick, --rows, --reps, --dir).
#pragma once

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

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

inline double secondsOnce(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

// The median time in seconds of `reps` runs of f(run number).
inline double medianSeconds(int reps, const std::function<void(int)>& f) {
  std::vector<double> xs;
  for (int i = 0; i < reps; ++i) xs.push_back(secondsOnce([&] { f(i); }));
  return median(std::move(xs));
}

// A Velmora database in `dir` (created when missing), closed on destruction.
struct VelmoraDb {
  LSMTreePtr store;
  ExecutionContextPtr ctx;

  explicit VelmoraDb(const std::string& dir) {
    std::filesystem::create_directories(dir);
    store = newLSMTree(dir, kDefaultMemtableSize);
    ctx = newExecutionContext(store);
  }
  ~VelmoraDb() {
    ctx.reset();
    store->close();
  }
  VelmoraDb(const VelmoraDb&) = delete;
  VelmoraDb& operator=(const VelmoraDb&) = delete;

  ExecResult tryRun(const std::string& sql) { return executeQuery(ctx, parse(sql)); }
  // The number of result rows; a failed statement ends the program.
  size_t run(const std::string& sql) {
    ExecResult r = tryRun(sql);
    if (!r.success) {
      std::cerr << "velmora: " << r.message << "\n  " << sql.substr(0, 200) << "\n";
      std::exit(1);
    }
    return r.rows.size();
  }
};

// A SQLite database at `path` (":memory:" for one in memory). On disk it runs
// in WAL journal mode with synchronous=NORMAL: each commit is written to the
// operating system and the log is forced to disk only at checkpoints, the
// durability of Velmora's own write path (the log handed to the operating
// system per statement, forced to disk at flushes, rotations and close).
struct SqliteDb {
  sqlite3* db = nullptr;

  explicit SqliteDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      std::cerr << "sqlite: cannot open " << path << "\n";
      std::exit(1);
    }
    if (path != ":memory:") exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
  }
  ~SqliteDb() { sqlite3_close(db); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs every statement of the text; a failure ends the program.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::cerr << "sqlite: " << (err ? err : "?") << "\n  " << sql.substr(0, 200) << "\n";
      std::exit(1);
    }
  }
  // The number of result rows of one statement; a failure ends the program.
  size_t run(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::cerr << "sqlite: " << sqlite3_errmsg(db) << "\n  " << sql.substr(0, 200) << "\n";
      std::exit(1);
    }
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_finalize(st);
    return n;
  }
};

// Empties `dir` (or makes it) for a run.
inline void freshDirectory(const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

// Both engines on disk under one directory ("velmora", "sqlite.db").
struct SideBySide {
  VelmoraDb ours;
  SqliteDb theirs;

  explicit SideBySide(const std::string& dir) : ours(dir + "/velmora"), theirs(dir + "/sqlite.db") {}
  size_t velmora(const std::string& sql) { return ours.run(sql); }
  void sqlite(const std::string& sql) { theirs.exec(sql); }
  void both(const std::string& sql) {
    velmora(sql);
    sqlite(sql);
  }
};

// The common options: --quick (quickRows rows, quickReps runs), --rows N,
// --reps N, --dir DIR. Options the benchmark reads itself are passed to
// `other` (with the index of the option, which it may advance); an option
// neither knows ends the program with the usage line.
struct BenchOptions {
  int64_t rows;
  int reps;
  std::string dir;
  bool quick = false;
};

inline BenchOptions parseBenchOptions(int argc, char** argv, BenchOptions defaults, int64_t quickRows,
                                      int quickReps, const std::string& usage,
                                      const std::function<bool(int&, int, char**)>& other = nullptr) {
  BenchOptions o = std::move(defaults);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      o.quick = true;
      o.rows = quickRows;
      o.reps = quickReps;
    } else if (a == "--rows" && i + 1 < argc) {
      o.rows = std::atoll(argv[++i]);
    } else if (a == "--reps" && i + 1 < argc) {
      o.reps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (!other || !other(i, argc, argv)) {
      std::cerr << "usage: " << usage << "\n";
      std::exit(2);
    }
  }
  return o;
}

}  // namespace velmora::bench
