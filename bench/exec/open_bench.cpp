// Open benchmark: open a database of one table (1M rows by default, --rows N
// to change) and run one point query on its INTEGER PRIMARY KEY, beside
// SQLite on disk (WAL, synchronous=NORMAL). Both databases are written and
// closed first; each timed run opens, queries and closes. Prints the median
// milliseconds of each engine and the throughput ratio Velmora / SQLite.
// --graph N adds a graph of N nodes and 2N edges beside the table (SQLite
// holds the same rows in two plain tables); the point query still reads the
// table. With --fts the table also has a text column under a full-text index
// (an FTS5 table over it on SQLite's side), and a second case times an open
// and one full-text match, which on Velmora's side fills the index. With
// --vector the table also has an 8-dimensional vector column under a vector
// index (SQLite holds the same texts in a plain column).
//
//   open_bench [--quick] [--rows N] [--graph N] [--fts] [--vector] [--reps N] [--dir DIR]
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
  bool fullText = false;
  bool vectors = false;
  const BenchOptions o = parseBenchOptions(
      argc, argv, {1000000, 7, (fs::temp_directory_path() / "velmora_open_bench").string()}, 2000,
      3, "open_bench [--quick] [--rows N] [--graph N] [--fts] [--vector] [--reps N] [--dir DIR]",
      [&](int& i, int n, char** args) {
        if (std::string(args[i]) == "--fts") {
          fullText = true;
          return true;
        }
        if (std::string(args[i]) == "--vector") {
          vectors = true;
          return true;
        }
        if (std::string(args[i]) != "--graph" || i + 1 >= n) return false;
        graphNodes = std::atoll(args[++i]);
        return true;
      });
  freshDirectory(o.dir);
  {
    SideBySide e(o.dir);
    e.both(
        std::string("CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT UNIQUE, score INTEGER") +
        (fullText ? ", body TEXT" : "") + (vectors ? ", emb TEXT)" : ")"));
    if (fullText) {
      e.velmora("CREATE INDEX ON items (body) USING FTS");
      e.sqlite("CREATE VIRTUAL TABLE items_fts USING fts5(body, content='items', content_rowid='id')");
    }
    for (int64_t i = 0; i < o.rows; i += 500) {
      std::string sql = std::string("INSERT INTO items (id, code, score") +
                        (fullText ? ", body" : "") + (vectors ? ", emb" : "") + ") VALUES ";
      for (int64_t j = i; j < std::min(o.rows, i + 500); ++j) {
        sql += (j > i ? ", (" : "(") + std::to_string(j) + ", 'c" + std::to_string(j) + "', " +
               std::to_string(j % 1000);
        if (fullText)
          sql += ", 'item w" + std::to_string(j % 97) + " w" + std::to_string(j % 1013) + " common'";
        if (vectors) {
          sql += ", '[";
          for (int64_t d = 0; d < 8; ++d)
            sql +=
                (d ? "," : "") +
                std::to_string(static_cast<double>((j * (2 * d + 3) + d * 7919) % 1000) / 1000.0);
          sql += "]'";
        }
        sql += ")";
      }
      e.sqlite("BEGIN");
      e.both(sql);
      e.sqlite("COMMIT");
    }
    if (fullText) e.sqlite("INSERT INTO items_fts(items_fts) VALUES('rebuild')");
    // Made over the stored rows, as an index added to a table in use is.
    if (vectors) e.velmora("CREATE INDEX ON items (emb) USING HNSW");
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
  // Each case opens both databases afresh, runs its query once and closes.
  auto openAndRun = [&](const char* what, const std::string& ours, const std::string& theirs) {
    const double v = medianSeconds(o.reps, [&](int) {
      VelmoraDb db(o.dir + "/velmora");
      if (db.run(ours) != 1) std::exit(1);
    });
    const double s = medianSeconds(o.reps, [&](int) {
      SqliteDb db(o.dir + "/sqlite.db");
      if (db.run(theirs) != 1) std::exit(1);
    });
    std::printf(
        "open %lld rows%s, %lld graph nodes and %-20s velmora %10.3f ms   sqlite %8.3f ms   "
        "throughput ratio %.4f\n",
        static_cast<long long>(o.rows),
        fullText ? (vectors ? " (full-text and vector index)" : " (full-text index)")
                 : (vectors ? " (vector index)" : ""),
        static_cast<long long>(graphNodes), what, v * 1e3, s * 1e3, v > 0 ? s / v : 0.0);
  };
  const std::string query = "SELECT * FROM items WHERE id = 5";
  openAndRun("one point query", query, query);
  if (fullText)
    openAndRun("one full-text match", "SELECT count(*) FROM items WHERE body @@ 'w17'",
               "SELECT count(*) FROM items_fts WHERE items_fts MATCH 'w17'");
  fs::remove_all(o.dir);
  return 0;
}
