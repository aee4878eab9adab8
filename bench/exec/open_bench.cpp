// Open benchmark: open a database of one table (1M rows by default, --rows N
// to change) and run one point query on its INTEGER PRIMARY KEY, beside
// SQLite on disk (WAL, synchronous=NORMAL). Both databases are written and
// closed first; each timed run opens, queries and closes. Prints the median
// milliseconds of each engine and the throughput ratio Velmora / SQLite.
// --graph N adds a graph of N nodes and 2N edges beside the table (SQLite
// holds the same rows in two plain tables); the point query still reads the
// table.
//
//   open_bench [--quick] [--rows N] [--graph N] [--reps N] [--dir DIR]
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
  int64_t graphNodes = 0;
  const BenchOptions o = parseBenchOptions(
      argc, argv, {1000000, 7, (fs::temp_directory_path() / "velmora_open_bench").string()}, 2000,
      3, "open_bench [--quick] [--rows N] [--graph N] [--reps N] [--dir DIR]",
      [&](int& i, int n, char** args) {
        if (std::string(args[i]) != "--graph" || i + 1 >= n) return false;
        graphNodes = std::atoll(args[++i]);
        return true;
      });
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
    if (graphNodes > 0) {
      e.velmora("CREATE GRAPH net");
      e.sqlite("CREATE TABLE net_nodes (id INTEGER PRIMARY KEY, node_label TEXT, properties TEXT)");
      e.sqlite(
          "CREATE TABLE net_edges (source_id INTEGER, dest_id INTEGER, edge_label TEXT, weight REAL, "
          "PRIMARY KEY (source_id, dest_id, edge_label))");
      for (int64_t i = 0; i < graphNodes; i += 500) {
        const int64_t end = std::min(graphNodes, i + 500);
        std::string nodes = "INSERT INTO net_nodes (id, node_label) VALUES ";
        std::string edges = "INSERT INTO net_edges (source_id, dest_id, edge_label) VALUES ";
        for (int64_t j = i; j < end; ++j) {
          nodes += (j > i ? ", (" : "(") + std::to_string(j) + ", 'n')";
          edges += (j > i ? ", (" : "(") + std::to_string(j) + ", " + std::to_string((j + 1) % graphNodes) +
                   ", 'next'), (" + std::to_string(j) + ", " + std::to_string((j * 7 + 3) % graphNodes) +
                   ", 'jump')";
        }
        e.sqlite("BEGIN");
        e.both(nodes);
        e.both(edges);
        e.sqlite("COMMIT");
      }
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
      "open %lld rows, %lld graph nodes and one point query   velmora %10.3f ms   sqlite %8.3f ms   throughput ratio "
      "%.4f\n",
      static_cast<long long>(o.rows), static_cast<long long>(graphNodes), v * 1e3, s * 1e3, v > 0 ? s / v : 0.0);
  fs::remove_all(o.dir);
  return 0;
}
