// Row-change benchmark: the same table in Velmora and in SQLite (on disk,
// WAL journal), then UPDATE of one row by key, UPDATE of 10% of the rows,
// DELETE of one row by key, a 1000-row transaction and UNION of two halves of
// the table, side by side. One line per case with the median times and the
// ratio (SQLite time / Velmora time; 1.0 is as fast, 0.1 a tenth as fast).
//
//   dml_bench [--quick] [--rows N] [--reps N] [--dir DIR]
//
// --quick uses 5000 rows and one repetition (a seconds-long smoke run).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::bench;

namespace {


void load(SideBySide& e, int64_t rows) {
  e.both("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, score INTEGER)");
  e.sqlite("BEGIN");
  for (int64_t i = 0; i < rows; i += 500) {
    std::string sql = "INSERT INTO items (id, name, grp, score) VALUES ";
    for (int64_t j = i; j < std::min(rows, i + 500); ++j) {
      if (j > i) sql += ", ";
      sql += "(" + std::to_string(j) + ", 'name" + std::to_string(j) + "', " + std::to_string(j % 10) + ", " +
             std::to_string(j % 1000) + ")";
    }
    e.both(sql);
  }
  e.sqlite("COMMIT");
}

void report(const char* name, std::vector<double> v, std::vector<double> s) {
  double mv = median(std::move(v)), ms = median(std::move(s));
  std::printf("%-34s velmora %10.3f ms   sqlite %10.3f ms   ratio %6.3f\n", name, mv * 1e3, ms * 1e3,
              mv > 0 ? ms / mv : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const BenchOptions o = parseBenchOptions(argc, argv, {100000, 5, (fs::temp_directory_path() / "velmora_dml_bench").string()},
                                           5000, 1, "dml_bench [--quick] [--rows N] [--reps N] [--dir DIR]");
  const int64_t rows = o.rows;
  const int reps = o.reps;
  const std::string dir = o.dir;
  freshDirectory(dir);
  {
  SideBySide e(dir);
  load(e, rows);
  std::printf("rows %lld, median of %d\n", static_cast<long long>(rows), reps);

  auto run = [&](const char* name, const std::function<std::string(int)>& sqlOf) {
    std::vector<double> v, s;
    for (int r = 0; r < reps; ++r) {
      std::string sql = sqlOf(r);
      v.push_back(secondsOnce([&] { e.velmora(sql); }));
      s.push_back(secondsOnce([&] { e.sqlite(sql); }));
    }
    report(name, v, s);
  };
  run("UPDATE one row by key", [&](int r) { return "UPDATE items SET score = score + 1 WHERE id = " + std::to_string((r * 7919) % rows); });
  run("UPDATE 10% of the rows", [](int r) { return "UPDATE items SET score = score + 1 WHERE grp = " + std::to_string(r % 10); });
  run("DELETE one row by key", [&](int r) { return "DELETE FROM items WHERE id = " + std::to_string((r * 104729) % rows); });

  std::vector<double> v, s;
  for (int r = 0; r < reps; ++r) {
    int64_t base = rows + 1000000 + int64_t(r) * 1000;
    auto txn = [&](const std::function<void(const std::string&)>& exec) {
      exec("BEGIN");
      for (int64_t i = 0; i < 1000; ++i)
        exec("INSERT INTO items (id, name, grp, score) VALUES (" + std::to_string(base + i) + ", 'x', 1, 1)");
      exec("COMMIT");
    };
    v.push_back(secondsOnce([&] { txn([&](const std::string& q) { e.velmora(q); }); }));
    s.push_back(secondsOnce([&] { txn([&](const std::string& q) { e.sqlite(q); }); }));
  }
  report("1000-row transaction", v, s);

  std::string half = std::to_string(rows / 2);
  run("UNION of two halves", [&](int) {
    return "SELECT name, grp FROM items WHERE id < " + half + " UNION SELECT name, grp FROM items WHERE id >= " + half;
  });

  }  // both engines close before their files go
  fs::remove_all(dir);
  return 0;
}
