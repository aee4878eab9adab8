// Statement benchmark: loads the same table into Velmora and into SQLite (on
// disk, journal in WAL mode) and times the load, a point query, a filtered
// scan, ORDER BY + LIMIT and COUNT(*) side by side at several table sizes,
// one line per case and size with the median times and the throughput ratio
// (Velmora / SQLite; 1.0 is as fast, 0.1 a tenth as fast). Then the peak
// resident memory of loading the largest table and counting it, each engine
// in a fresh process of its own.
//
//   exec_bench [--quick] [--sizes N,N,...] [--reps N] [--dir DIR]
//   exec_bench --memory velmora|sqlite --rows N --dir DIR   (one memory run)
//
// --quick loads 5000 rows and runs each case once (a seconds-long smoke run).
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bench_util.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::bench;

namespace {

std::string rowValues(int64_t i) {
  return "(" + std::to_string(i) + ", 'name" + std::to_string(i) + "', " + std::to_string(i % 100) + ", " +
         std::to_string((i * 7919) % 100000) + ")";
}

const char* kSchema = "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, score INTEGER)";
constexpr int64_t kBatch = 500;

// The INSERT statements of a table of `rows` rows, kBatch rows each.
std::vector<std::string> loadStatements(int64_t rows) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < rows; i += kBatch) {
    std::string sql = "INSERT INTO items (id, name, grp, score) VALUES ";
    for (int64_t j = i; j < std::min(rows, i + kBatch); ++j) sql += (j > i ? ", " : "") + rowValues(j);
    out.push_back(std::move(sql));
  }
  return out;
}

void loadVelmora(VelmoraDb& v, const std::vector<std::string>& inserts) {
  for (const auto& sql : inserts) v.run(sql);
}

void loadSqlite(SqliteDb& s, const std::vector<std::string>& inserts) {
  s.exec("BEGIN");
  for (const auto& sql : inserts) s.exec(sql);
  s.exec("COMMIT");
}

void report(const std::string& name, int64_t rows, double tv, double ts) {
  std::printf("%-26s %8lld rows  velmora %10.6f s  sqlite %10.6f s  ratio %8.4f\n", name.c_str(),
              static_cast<long long>(rows), tv, ts, tv > 0 ? ts / tv : 0.0);
  std::fflush(stdout);
}

// The peak resident size of this process so far (VmHWM), in kilobytes.
long ownPeakKilobytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

// One engine, fresh process: load `rows` rows, count them, print the peak
// resident size.
int memoryRun(const std::string& engine, int64_t rows, const fs::path& dir) {
  std::vector<std::string> inserts = loadStatements(rows);
  size_t n = 0;
  if (engine == "velmora") {
    VelmoraDb v((dir / "velmora").string());
    v.run(kSchema);
    loadVelmora(v, inserts);
    n = v.run("SELECT COUNT(*) FROM items");
  } else {
    SqliteDb s((dir / "sqlite.db").string());
    s.exec(kSchema);
    loadSqlite(s, inserts);
    n = s.run("SELECT COUNT(*) FROM items");
  }
  std::printf("peak %ld\n", ownPeakKilobytes());
  return n == 1 ? 0 : 1;
}

// Peak resident kilobytes of one memory run in a new process (its own
// report of VmHWM, which a new program image starts afresh); -1 on failure.
long peakKilobytes(const std::string& engine, int64_t rows, const fs::path& dir) {
  freshDirectory(dir);
  // The shell popen runs would be /proc/self/exe by then: name this program.
  std::error_code err;
  const fs::path self = fs::read_symlink("/proc/self/exe", err);
  if (err) return -1;
  std::string cmd = "'" + self.string() + "' --memory " + engine + " --rows " + std::to_string(rows) + " --dir '" +
                    dir.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long kb = -1;
  if (std::fscanf(p, "peak %ld", &kb) != 1) kb = -1;
  return pclose(p) == 0 ? kb : -1;
}

std::vector<int64_t> parseSizes(const std::string& text) {
  std::vector<int64_t> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(std::atoll(part.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes = {10000, 100000, 1000000};
  bool sizesGiven = false;
  std::string memoryEngine;
  const BenchOptions o = parseBenchOptions(
      argc, argv, {0, 5, (fs::temp_directory_path() / "velmora-exec-bench").string()}, 0, 1,
      "exec_bench [--quick] [--sizes N,N,...] [--reps N] [--dir DIR]", [&](int& i, int n, char** args) {
        std::string a = args[i];
        if (a == "--sizes" && i + 1 < n) {
          sizes = parseSizes(args[++i]);
          sizesGiven = true;
        } else if (a == "--memory" && i + 1 < n) {
          memoryEngine = args[++i];
        } else {
          return false;
        }
        return true;
      });
  if (o.quick && !sizesGiven) sizes = {5000};
  const int reps = o.reps;
  const int64_t memoryRows = o.rows;
  const fs::path dir = o.dir;
  if (!memoryEngine.empty()) return memoryRun(memoryEngine, memoryRows, dir);

  for (int64_t rows : sizes) {
    const std::vector<std::string> inserts = loadStatements(rows);
    // Loads repeat into fresh directories (fewer times for big tables); the
    // last load's tables serve the queries.
    const int loadReps = rows >= 1000000 ? std::min(reps, 1) : std::min(reps, 3);
    std::vector<double> lv, ls;
    for (int rep = 0; rep < loadReps; ++rep) {
      freshDirectory(dir);
      {
        VelmoraDb v((dir / "velmora").string());
        v.run(kSchema);
        lv.push_back(secondsOnce([&] { loadVelmora(v, inserts); }));
      }
      {
        SqliteDb s((dir / "sqlite.db").string());
        s.exec(kSchema);
        ls.push_back(secondsOnce([&] { loadSqlite(s, inserts); }));
      }
    }
    report("load", rows, median(lv), median(ls));

    VelmoraDb v((dir / "velmora").string());
    SqliteDb s((dir / "sqlite.db").string());
    struct Case {
      const char* name;
      std::string sql;
      size_t expectRows;
    };
    const std::string mid = std::to_string(rows / 2);
    const std::vector<Case> cases = {
        {"point query (id = k)", "SELECT id, name FROM items WHERE id = " + mid, 1},
        {"filtered scan (grp = 7)", "SELECT id, score FROM items WHERE grp = 7", 0},
        {"ORDER BY score LIMIT 10", "SELECT id, score FROM items ORDER BY score DESC LIMIT 10", 10},
        {"COUNT(*)", "SELECT COUNT(*) FROM items", 1},
    };
    const int queryReps = rows >= 1000000 ? std::min(reps, 3) : reps;
    for (const auto& c : cases) {
      size_t nv = 0, ns = 0;
      std::vector<double> tv, ts;
      for (int rep = 0; rep < queryReps; ++rep) {
        tv.push_back(secondsOnce([&] { nv = v.run(c.sql); }));
        ts.push_back(secondsOnce([&] { ns = s.run(c.sql); }));
      }
      if (nv != ns || (c.expectRows && nv != c.expectRows))
        std::fprintf(stderr, "warning: %s returned %zu rows here and %zu in SQLite\n", c.name, nv, ns);
      report(c.name, rows, median(tv), median(ts));
    }
  }

  // Peak memory of the largest size, each engine alone in a new process.
  const int64_t biggest = *std::max_element(sizes.begin(), sizes.end());
  const long kv = peakKilobytes("velmora", biggest, dir / "memory");
  const long ks = peakKilobytes("sqlite", biggest, dir / "memory");
  std::printf("%-26s %8lld rows  velmora %8ld KB    sqlite %8ld KB    ratio %8.2f\n", "peak RSS load+COUNT(*)",
              static_cast<long long>(biggest), kv, ks, ks > 0 ? static_cast<double>(kv) / ks : 0.0);
  fs::remove_all(dir);
  return 0;
}
