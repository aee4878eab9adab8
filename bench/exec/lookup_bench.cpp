// Lookup benchmark: key lookups through indexes beside SQLite over one table
// of 100k rows (--rows N to change): point SELECT by primary key with a text
// and with an integer literal, point SELECT on a UNIQUE column, a BETWEEN
// range on an indexed text column and one with number bounds on the integer
// primary key, SELECT through a view (ordered, and a filter with and without
// a LIMIT, beside the same filter on the table), and CREATE INDEX over the
// whole table. Each query is parsed and run whole every time on both
// sides (sqlite3_exec). One line per case: median microseconds per statement
// of each engine and the ratio Velmora / SQLite.
//
//   lookup_bench [--quick] [--rows N] [--reps N] [--dir DIR]
//
// --quick uses 2000 rows and few repetitions (a seconds-long smoke run).
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::bench;

namespace {


double medianMicros(int reps, const std::function<void(int)>& f) { return medianSeconds(reps, f) * 1e6; }

void report(const char* name, double v, double s) {
  std::printf("%-36s velmora %10.1f us   sqlite %8.1f us   ratio %7.1f\n", name, v, s, s > 0 ? v / s : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const BenchOptions o = parseBenchOptions(argc, argv, {100000, 200, (fs::temp_directory_path() / "velmora_lookup_bench").string()},
                                           2000, 5, "lookup_bench [--quick] [--rows N] [--reps N] [--dir DIR]");
  const int64_t rows = o.rows;
  const int reps = o.reps;
  const std::string dir = o.dir;
  freshDirectory(dir);
  {
  SideBySide e(dir);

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

  auto keyRange = [&](int i) {
    return "SELECT id, day FROM items WHERE id BETWEEN " + std::to_string(key(i)) + " AND " +
           std::to_string(key(i) + 99);
  };
  v = medianMicros(reps, [&](int i) { e.velmora(keyRange(i)); });
  s = medianMicros(reps, [&](int i) { e.sqlite(keyRange(i)); });
  report("range of 100 on the integer key", v, s);

  int viewReps = std::max(3, reps / 20);
  v = medianMicros(viewReps, [&](int) { e.velmora("SELECT id FROM recent WHERE score = 3 ORDER BY id LIMIT 10"); });
  s = medianMicros(viewReps, [&](int) { e.sqlite("SELECT id FROM recent WHERE score = 3 ORDER BY id LIMIT 10"); });
  report("SELECT through a view", v, s);

  // A filter with a LIMIT on the table and through the view: the view's
  // share is the table's time over the view's.
  const double tableV = medianMicros(viewReps, [&](int) { e.velmora("SELECT id FROM items WHERE score = 3 LIMIT 10"); });
  s = medianMicros(viewReps, [&](int) { e.sqlite("SELECT id FROM items WHERE score = 3 LIMIT 10"); });
  report("filter LIMIT 10 on the table", tableV, s);
  v = medianMicros(viewReps, [&](int) { e.velmora("SELECT id FROM recent WHERE score = 3 LIMIT 10"); });
  s = medianMicros(viewReps, [&](int) { e.sqlite("SELECT id FROM recent WHERE score = 3 LIMIT 10"); });
  report("filter LIMIT 10 through a view", v, s);
  std::printf("%-36s %.2f\n", "  view throughput / table's", v > 0 ? tableV / v : 0.0);
  v = medianMicros(viewReps, [&](int) { e.velmora("SELECT id FROM recent WHERE score = 3"); });
  s = medianMicros(viewReps, [&](int) { e.sqlite("SELECT id FROM recent WHERE score = 3"); });
  report("filter through a view, no LIMIT", v, s);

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

  }  // both engines close before their files go
  fs::remove_all(dir);
  return 0;
}
