// Open benchmark: open a database of one table (1M rows by default, --rows N
// to change) and run one point query on its INTEGER PRIMARY KEY, beside
// SQLite on disk (WAL, synchronous=NORMAL). Both databases are written and
// closed first; each timed run opens, queries and closes. Prints the median
// milliseconds of each engine and the throughput ratio Velmora / SQLite.
//
//   open_bench [--quick] [--rows N] [--reps N] [--dir DIR]
//
// --quick uses 2000 rows and few repetitions (a seconds-long smoke run).
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::bench;

int main(int argc, char** argv) {
  const BenchOptions o = parseBenchOptions(
      argc, argv, {1000000, 7, (fs::temp_directory_path() / "velmora_open_bench").string()}, 2000,
      3, "open_bench [--quick] [--rows N] [--reps N] [--dir DIR]");
  freshDirectory(o.dir);
  {
    SideBySide e(o.dir);
    e.both("CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT UNIQUE, score INTEGER)");
    for (int64_t i = 0; i < o.rows; i += 500) {
      std::string sql = "INSERT INTO items (id, code, score) VALUES ";
      for (int64_t j = i; j < std::min(o.rows, i + 500); ++j)
        sql += (j > i ? ", (" : "(") + std::to_string(j) + ", 'c" + std::to_string(j) + "', " +
               std::to_string(j % 1000) + ")";
      e.sqlite("BEGIN");
      e.both(sql);
      e.sqlite("COMMIT");
    }
  }  // both close: what follows opens databases at rest
  const std::string query = "SELECT * FROM items WHERE id = 5";
  const double v = medianSeconds(o.reps, [&](int) {
    VelmoraDb db(o.dir + "/velmora");
    if (db.run(query) != 1) std::exit(1);
  });
  const double s = medianSeconds(o.reps, [&](int) {
    SqliteDb db(o.dir + "/sqlite.db");
    if (db.run(query) != 1) std::exit(1);
  });
  std::printf(
      "open %lld rows and one point query   velmora %10.3f ms   sqlite %8.3f ms   throughput ratio "
      "%.4f\n",
      static_cast<long long>(o.rows), v * 1e3, s * 1e3, v > 0 ? s / v : 0.0);
  fs::remove_all(o.dir);
  return 0;
}
