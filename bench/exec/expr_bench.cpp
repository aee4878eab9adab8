// Expression benchmark: the same tables in Velmora and in SQLite (on disk,
// WAL journal), timing expression forms side by side: a LIKE prefix filter,
// IN over a subquery of 1000 ids, an IN list of 20,000 numbers, a correlated
// EXISTS and JSON path reads.
// One line per case with the median times and the throughput ratio
// (Velmora / SQLite; 1.0 is as fast, 0.1 a tenth as fast).
//
//   expr_bench [--quick] [--rows N] [--reps N] [--dir DIR]
//
// --quick loads 5000 rows and runs each case once (a seconds-long smoke run).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::bench;

namespace {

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

struct BenchCase {
  const char* name;
  std::string velmora;
  std::string sqlite;
};

}  // namespace

int main(int argc, char** argv) {
  const BenchOptions o = parseBenchOptions(argc, argv, {100000, 5, (fs::temp_directory_path() / "velmora-expr-bench").string()},
                                           5000, 1, "expr_bench [--quick] [--rows N] [--reps N] [--dir DIR]");
  const int64_t rows = o.rows;
  const int reps = o.reps;
  const std::string dir = o.dir;
  freshDirectory(dir);
  const std::vector<std::string> load = loadStatements(rows);
  {
  VelmoraDb v(dir + "/velmora");
  SqliteDb s(dir + "/sqlite.db");
  for (const auto& sql : load) v.run(sql);
  s.exec("BEGIN");
  for (const auto& sql : load) s.exec(sql);
  s.exec("COMMIT");

  // Every third number from 0 up, 20,000 of them.
  std::string longList;
  for (int64_t i = 0; i < 20000; ++i) longList += (i ? ", " : "") + std::to_string(i * 3);
  const std::vector<BenchCase> cases = {
      {"LIKE 'ab%'", "SELECT id FROM items WHERE name LIKE 'ab%'", "SELECT id FROM items WHERE name LIKE 'ab%'"},
      {"IN (SELECT 1000 ids)", "SELECT id FROM items WHERE id IN (SELECT item FROM owners WHERE id < 1000)",
       "SELECT id FROM items WHERE id IN (SELECT item FROM owners WHERE id < 1000)"},
      {"IN list of 20k numbers", "SELECT id FROM items WHERE id IN (" + longList + ")",
       "SELECT id FROM items WHERE id IN (" + longList + ")"},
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
