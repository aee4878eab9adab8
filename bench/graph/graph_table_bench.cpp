// Times graph work through SQL: GRAPH_TABLE two-hop traversals and shortest
// paths over a graph filled by INSERTs into its mirror tables, beside the same
// work in igraph (single-threaded) when it was found, and the time to reopen
// the database and run one two-hop traversal, whose graph is filled from its
// mirror tables' rows at that first use; and the
// two-hop traversal again as a user whose row-level policy hides one node.
// Usage: graph_table_bench [--quick] [--dir DIR]
//   full:  100k nodes, 500k edges;  quick: 10k nodes, 50k edges
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velmoradb/exec/execute.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

#ifdef VELMORA_HAVE_IGRAPH
#include <igraph/igraph.h>
#endif

using namespace velmora;

namespace {

using Clock = std::chrono::steady_clock;

double millis(const std::function<void()>& work) {
  auto t0 = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

size_t run(const ExecutionContextPtr& ctx, const std::string& sql) {
  ExecResult r = executeQuery(ctx, parse(sql));
  if (!r.success) std::fprintf(stderr, "velmora: %s: %s\n", sql.substr(0, 120).c_str(), r.message.c_str());
  return r.rows.size();
}

void printRow(const char* what, double ours, double theirs) {
  if (theirs > 0) {
    std::printf("%-30s %12.1f %12.1f %10.2fx\n", what, ours, theirs, ours / theirs);
  } else {
    std::printf("%-30s %12.1f %12s %11s\n", what, ours, "-", "-");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // igraph's OpenMP parts run on one thread, as the engine does.
  if (std::getenv("OMP_NUM_THREADS") == nullptr) {
    setenv("OMP_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
  }
  bool quick = false;
  std::string dir = "/tmp/velmora_graph_table_bench";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
  }
  const uint64_t n = quick ? 10'000 : 100'000;
  const uint64_t m = quick ? 50'000 : 500'000;
  constexpr int kQueries = 100;

  // Node ids 1..n (0 means "no start" to GRAPH_TABLE); random edges, at most
  // one per (source, destination) so every edge is a row.
  std::mt19937_64 rng(7);
  std::vector<std::pair<uint64_t, uint64_t>> edges;
  while (edges.size() < m) edges.emplace_back(1 + rng() % n, 1 + rng() % n);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::shuffle(edges.begin(), edges.end(), rng);
  std::vector<std::pair<uint64_t, uint64_t>> queries;
  for (int i = 0; i < kQueries; ++i) queries.emplace_back(1 + rng() % n, 1 + rng() % n);

  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  LSMTreePtr store = newLSMTree(dir, kDefaultMemtableSize);
  ExecutionContextPtr ctx = newExecutionContext(store);
  run(ctx, "CREATE GRAPH g");
  double load = millis([&] {
    for (uint64_t i = 1; i <= n; i += 1000) {
      std::string sql = "INSERT INTO g_nodes (id, node_label) VALUES ";
      for (uint64_t j = i; j < std::min(n + 1, i + 1000); ++j)
        sql += (j > i ? ", (" : "(") + std::to_string(j) + ", 'n')";
      run(ctx, sql);
    }
    for (size_t i = 0; i < edges.size(); i += 1000) {
      std::string sql = "INSERT INTO g_edges (source_id, dest_id, edge_label, weight) VALUES ";
      for (size_t j = i; j < std::min(edges.size(), i + 1000); ++j)
        sql += (j > i ? ", (" : "(") + std::to_string(edges[j].first) + ", " + std::to_string(edges[j].second) + ", 'e', 1.0)";
      run(ctx, sql);
    }
  });

  size_t twoHopRows = 0, pathRows = 0;
  double twoHop = millis([&] {
    for (auto [s, d] : queries)
      twoHopRows += run(ctx, "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START " +
                                 std::to_string(s) + " MAXDEPTH 2)");
  });
  double paths = millis([&] {
    for (auto [s, d] : queries)
      pathRows += run(ctx, "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM shortest_path START " +
                               std::to_string(s) + " END " + std::to_string(d) + ")");
  });

  // A user under a policy that hides one node walks the graph with the
  // hidden node masked out; the readable node set is worked out by the first
  // query (timed on its own) and kept while nothing it depends on changes.
  constexpr int kRestrictedQueries = kQueries;
  run(ctx, "CREATE USER reader WITH PASSWORD 'bench-only'");
  run(ctx, "GRANT SELECT ON g_nodes TO reader");
  run(ctx, "GRANT SELECT ON g_edges TO reader");
  run(ctx, "CREATE POLICY hide_one ON g_nodes FOR SELECT USING (id <> " + std::to_string(n) + ")");
  ctx->currentUser = "reader";
  auto twoHopSql = [](uint64_t start) {
    return "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START " + std::to_string(start) +
           " MAXDEPTH 2)";
  };
  double firstRead = millis([&] { run(ctx, twoHopSql(queries[0].first)); });
  size_t restrictedRows = 0;
  double restricted = millis([&] {
    for (int i = 0; i < kRestrictedQueries; ++i) restrictedRows += run(ctx, twoHopSql(queries[i].first));
  });
  ctx->currentUser.clear();

  ctx.reset();
  store->close();
  size_t reopenedRows = 0;
  double reopen = millis([&] {
    store = newLSMTree(dir, kDefaultMemtableSize);
    ctx = newExecutionContext(store);
    reopenedRows = run(ctx, "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START " +
                                std::to_string(queries[0].first) + " MAXDEPTH 2)");
  });

  double twoHopTheirs = 0, pathsTheirs = 0;
  size_t twoHopTheirRows = 0;
#ifdef VELMORA_HAVE_IGRAPH
  igraph_set_warning_handler(igraph_warning_handler_ignore);  // unreachable ends are expected
  igraph_vector_int_t edgeVec;
  igraph_vector_int_init(&edgeVec, static_cast<igraph_integer_t>(2 * edges.size()));
  for (size_t k = 0; k < edges.size(); ++k) {
    VECTOR(edgeVec)[2 * k] = static_cast<igraph_integer_t>(edges[k].first);
    VECTOR(edgeVec)[2 * k + 1] = static_cast<igraph_integer_t>(edges[k].second);
  }
  igraph_t ig;
  igraph_create(&ig, &edgeVec, static_cast<igraph_integer_t>(n + 1), IGRAPH_DIRECTED);
  igraph_vector_int_list_t hoods;
  igraph_vector_int_list_init(&hoods, 0);
  twoHopTheirs = millis([&] {
    for (auto [s, d] : queries) {
      igraph_neighborhood(&ig, &hoods, igraph_vss_1(static_cast<igraph_integer_t>(s)), 2, IGRAPH_OUT, 0);
      twoHopTheirRows += static_cast<size_t>(igraph_vector_int_size(igraph_vector_int_list_get_ptr(&hoods, 0)));
    }
  });
  igraph_vector_int_t path;
  igraph_vector_int_init(&path, 0);
  pathsTheirs = millis([&] {
    for (auto [s, d] : queries)
      igraph_get_shortest_path(&ig, &path, nullptr, static_cast<igraph_integer_t>(s),
                               static_cast<igraph_integer_t>(d), IGRAPH_OUT);
  });
  igraph_vector_int_destroy(&path);
  igraph_vector_int_list_destroy(&hoods);
  igraph_destroy(&ig);
  igraph_vector_int_destroy(&edgeVec);
#endif

  std::printf("graph_table_bench: %llu nodes, %zu edges, %d queries per case\n",
              static_cast<unsigned long long>(n), edges.size(), kQueries);
  std::printf("%-30s %12s %12s %11s\n", "operation", "velmora ms", "igraph ms", "ratio");
  printRow("load through INSERT", load, 0);
  printRow("GRAPH_TABLE two-hop bfs", twoHop, twoHopTheirs);
  printRow("GRAPH_TABLE shortest path", paths, pathsTheirs);
  printRow("reopen, first two-hop", reopen, 0);
  printRow("restricted user, first read", firstRead, 0);
  printRow("two-hop bfs, restricted user", restricted * kQueries / kRestrictedQueries, twoHopTheirs);
  std::printf("\ntwo-hop rows: velmora %zu, igraph %zu; path rows %zu; after reopen %zu\n", twoHopRows,
              twoHopTheirRows, pathRows, reopenedRows);
  const double keptMs = restricted * kQueries / kRestrictedQueries;
  std::printf("restricted user: %d queries timed after the first read (scaled to %d above), %zu rows;\n"
              "  throughput %.2f of the unrestricted after the first read, %.3f counting the first read\n",
              kRestrictedQueries, kQueries, restrictedRows, twoHop / keptMs, twoHop / (keptMs + firstRead));
  ctx.reset();
  store->close();
  std::filesystem::remove_all(dir);
  return 0;
}
