// Plan operator benchmark: grouping, hash and index joins, left joins with
// misses and window functions over the same tables in Velmora and in SQLite (both
// on disk, with the same durability), one line per case with the median times and the ratio
// SQLite time / Velmora time (1.0 is as fast, 0.1 a tenth as fast).
//
//   plan_bench [--quick] [--reps N] [--dir DIR] [--only TEXT]
//
// --only runs the cases whose name holds TEXT (for a profile of one case).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"

using namespace velmora;
using namespace velmora::bench;

namespace {

struct Engines {
  VelmoraDb velmora;
  SqliteDb lite;

  // The directory is emptied before the store opens on it; SQLite's file lies
  // beside it.
  explicit Engines(const std::string& dir)
      : velmora((freshDirectory(dir), dir)), lite((freshDirectory(dir + "-sqlite"), dir + "-sqlite/plan.db")) {}

  // A failed statement is reported and gives no rows.
  size_t ours(const std::string& sql) {
    ExecResult r = velmora.tryRun(sql);
    if (!r.success) std::fprintf(stderr, "velmora: %s: %s\n", sql.c_str(), r.message.c_str());
    return r.rows.size();
  }
  size_t theirs(const std::string& sql) { return lite.run(sql); }
  void both(const std::string& sql) {
    ours(sql);
    theirs(sql);
  }

  // A table of `rows` rows (id, k, v): k cycles through `keys` values.
  void table(const std::string& name, int64_t rows, int64_t keys) {
    both("CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
    theirs("BEGIN");
    for (int64_t i = 0; i < rows; i += 1000) {
      std::string sql = "INSERT INTO " + name + " (id, k, v) VALUES ";
      for (int64_t j = i; j < std::min(rows, i + 1000); ++j) {
        if (j > i) sql += ", ";
        sql += "(" + std::to_string(j) + ", " + std::to_string(j % keys) + ", " + std::to_string((j * 7919) % 1000) + ")";
      }
      both(sql);
    }
    theirs("COMMIT");
  }
};

// The median of `reps` runs of f, which gives its row count.
double medianTimed(int reps, const std::function<size_t()>& f, size_t& rows) {
  return medianSeconds(reps, [&](int) { rows = f(); });
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int reps = 3;
  std::string dir = (std::filesystem::temp_directory_path() / "velmora-plan-bench").string();
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) quick = true;
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
    if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
  }
  const int64_t big = quick ? 5000 : 100000, mid = quick ? 500 : 10000, small = quick ? 100 : 1000;
  if (quick) reps = 1;
  Engines e(dir);
  e.table("big10", big, 10);
  e.table("big10k", big, mid);
  e.table("mid", mid, mid);
  e.table("small", small, small);
  e.table("half", mid, mid * 2);  // half of big10k's keys find no row here
  e.both("CREATE INDEX big10k_k ON big10k (k)");
  struct Case {
    const char* name;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {"group by into 10 groups", "SELECT k, COUNT(*), SUM(v) FROM big10 GROUP BY k"},
      {"group by into 10k groups", "SELECT k, COUNT(*), SUM(v) FROM big10k GROUP BY k"},
      {"hash join 100k x 10k", "SELECT big10k.id, mid.v FROM big10k JOIN mid ON big10k.k = mid.id"},
      {"index join 1k x 100k", "SELECT small.id, big10k.v FROM small JOIN big10k ON small.id = big10k.k"},
      {"row_number over 100k", "SELECT id, ROW_NUMBER() OVER (ORDER BY v, id) FROM big10"},
      {"lead/lag over 100k", "SELECT id, LAG(v) OVER (ORDER BY id), LEAD(v) OVER (ORDER BY id) FROM big10"},
      {"left join, 50% misses", "SELECT mid.id, half.v FROM half LEFT JOIN mid ON half.k = mid.id"},
  };
  std::printf("%-28s %12s %12s %8s %9s\n", "case", "velmora s", "sqlite s", "ratio", "rows");
  for (const auto& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    size_t ourRows = 0, theirRows = 0;
    const double a = medianTimed(reps, [&] { return e.ours(c.sql); }, ourRows);
    const double b = medianTimed(reps, [&] { return e.theirs(c.sql); }, theirRows);
    std::printf("%-28s %12.4f %12.4f %8.3f %9zu%s\n", c.name, a, b, a > 0 ? b / a : 0.0, ourRows,
                ourRows == theirRows ? "" : "  (row counts differ)");
  }
  return 0;
}
