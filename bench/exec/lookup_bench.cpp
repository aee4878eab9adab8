// Lookup benchmark: key lookups through indexes beside SQLite over one table
// of 100k rows (--rows N to change): point SELECT by primary key with a text
// and with an integer literal, point SELECT on a UNIQUE column, a BETWEEN
// range on an indexed column, SELECT through a view, and CREATE INDEX over
// the whole table. Each query is parsed and run whole every time on both
// sides (sqlite3_exec). One line per case: median microseconds per statement
// of each engine and the ratio Velmora / SQLite.
//
//   lookup_bench [--quick] [--rows N] [--reps N] [--dir DIR]
//
// --quick uses 2000 rows and few repetitions (a seconds-long smoke run).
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

double medianMicros(int reps, const std::function<void(int)>& f) {
  std::vector<double> xs;
  for (int i = 0; i < reps; ++i) {
    auto start = Clock::now();
    f(i);
    xs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

struct Engines {
  ExecutionContextPtr ctx;
  sqlite3* db = nullptr;

  size_t velmora(const std::string& sql) {
    ExecResult r = executeQuery(ctx, parse(sql));
    if (!r.success) {
      std::cerr << "velmora: " << sql << ": " << r.message << "\n";
      std::exit(1);
    }
    return r.rows.size();
  }
  void sqlite(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), [](void*, int, char**, char**) { return 0; }, nullptr, &err) != SQLITE_OK) {
      std::cerr << "sqlite: " << sql << ": " << (err ? err : "") << "\n";
      std::exit(1);
    }
  }
  void both(const std::string& sql) {
    velmora(sql);
    sqlite(sql);
  }
};

void report(const char* name, double v, double s) {
  std::printf("%-36s velmora %10.1f us   sqlite %8.1f us   ratio %7.1f\n", name, v, s, s > 0 ? v / s : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 100000;
  int reps = 200;
  std::string dir = (fs::temp_directory_path() / "velmora_lookup_bench").string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      rows = 2000;
      reps = 5;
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
  Engines e;
  LSMTreePtr store = newLSMTree(dir + "/velmora", kDefaultMemtableSize);
  e.ctx = newExecutionContext(store);
  if (sqlite3_open((dir + "/sqlite.db").c_str(), &e.db) != SQLITE_OK) return 1;
  e.sqlite("PRAGMA journal_mode=WAL");

  e.both("CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT UNIQUE, day TEXT, score INTEGER)");
  for (int64_t i = 0; i < rows; i += 500) {
    std::string sql = "INSERT INTO items (id, code, day, score) VALUES ";
    for (int64_t j = i; j < std::min(rows, i + 500); ++j) {
      char day[32];
      std::snprintf(day, sizeof day, "d%06lld", static_cast<long long>(j));
      sql += (j > i ? ", (" : "(") + std::to_string(j) + ", 'c" + std::to_string(j) + "', '" + day + "', " +
             std::to_string(j % 1000) + ")";
    }
    e.sqlite("BEGIN");
    e.both(sql);
    e.sqlite("COMMIT");
  }
  e.both("CREATE VIEW recent AS SELECT id, code, score FROM items WHERE score < 5");

  auto key = [&](int i) { return (static_cast<int64_t>(i) * 7919) % rows; };
  double v, s;
  auto pointText = [&](int i) { return "SELECT * FROM items WHERE id = '" + std::to_string(key(i)) + "'"; };
  v = medianMicros(reps, [&](int i) { e.velmora(pointText(i)); });
  s = medianMicros(reps, [&](int i) { e.sqlite(pointText(i)); });
  report("point by primary key, text literal", v, s);

  auto pointInt = [&](int i) { return "SELECT * FROM items WHERE id = " + std::to_string(key(i)); };
  v = medianMicros(reps, [&](int i) { e.velmora(pointInt(i)); });
  s = medianMicros(reps, [&](int i) { e.sqlite(pointInt(i)); });
  report("point by primary key, integer", v, s);

  auto unique = [&](int i) { return "SELECT id, score FROM items WHERE code = 'c" + std::to_string(key(i)) + "'"; };
  v = medianMicros(reps, [&](int i) { e.velmora(unique(i)); });
  s = medianMicros(reps, [&](int i) { e.sqlite(unique(i)); });
  report("point on a UNIQUE column", v, s);

  e.both("CREATE INDEX items_day ON items (day)");
  auto range = [&](int i) {
    char lo[32], hi[32];
    std::snprintf(lo, sizeof lo, "d%06lld", static_cast<long long>(key(i)));
    std::snprintf(hi, sizeof hi, "d%06lld", static_cast<long long>(key(i) + 99));
    return std::string("SELECT id, day FROM items WHERE day BETWEEN '") + lo + "' AND '" + hi + "'";
  };
  v = medianMicros(reps, [&](int i) { e.velmora(range(i)); });
  s = medianMicros(reps, [&](int i) { e.sqlite(range(i)); });
  report("range of 100 on an indexed column", v, s);

  int viewReps = std::max(3, reps / 20);
  v = medianMicros(viewReps, [&](int) { e.velmora("SELECT id FROM recent WHERE score = 3 ORDER BY id LIMIT 10"); });
  s = medianMicros(viewReps, [&](int) { e.sqlite("SELECT id FROM recent WHERE score = 3 ORDER BY id LIMIT 10"); });
  report("SELECT through a view", v, s);

  int buildReps = 3;
  v = medianMicros(buildReps, [&](int i) {
    e.velmora("CREATE INDEX items_score" + std::to_string(i) + " ON items (score)");
    e.velmora("DROP INDEX items_score" + std::to_string(i));
  });
  s = medianMicros(buildReps, [&](int i) {
    e.sqlite("CREATE INDEX items_score" + std::to_string(i) + " ON items (score)");
    e.sqlite("DROP INDEX items_score" + std::to_string(i));
  });
  report("CREATE INDEX (and DROP) over the table", v, s);

  sqlite3_close(e.db);
  e.ctx.reset();
  store->close();
  fs::remove_all(dir);
  return 0;
}
