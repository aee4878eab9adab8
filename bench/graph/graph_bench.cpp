// Times the graph engine's PageRank, BFS and Louvain on a generated random
// graph and, when igraph is available, the same kinds of work in igraph in the
// same run, printing the time ratio. Usage: graph_bench [--quick]
//   full:  100k nodes, 1M edges in 100 planted clusters, best of 3 runs
//   quick: 10k nodes, 100k edges in 10 planted clusters, one run (seconds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velmoradb/graph/community.h"
#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/pagerank.h"
#include "velmoradb/graph/traversal.h"

#ifdef VELMORA_HAVE_IGRAPH
#include <igraph/igraph.h>
#endif

namespace {

using namespace velmora::graph;
using Clock = std::chrono::steady_clock;

double bestMillis(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

void printRow(const char* what, double ours, double theirs) {
  if (theirs > 0) {
    std::printf("%-22s %12.1f %12.1f %10.2fx\n", what, ours, theirs, ours / theirs);
  } else {
    std::printf("%-22s %12.1f %12s %11s\n", what, ours, "-", "-");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The engine never starts threads; keep igraph's OpenMP parts to one thread
  // too (unless the caller asks otherwise) so the ratio compares like with
  // like. The OpenMP runtime reads the setting when it is loaded, so the
  // program starts itself again with the variable set.
  if (std::getenv("OMP_NUM_THREADS") == nullptr) {
    setenv("OMP_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
    // On failure carry on with the runtime's default.
  }
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const uint64_t n = quick ? 10'000 : 100'000;
  const uint64_t m = quick ? 100'000 : 1'000'000;
  const int runs = quick ? 1 : 3;

  // Random directed edges with planted communities: nodes fall into clusters
  // of kClusterSize consecutive ids, and nine edges in ten stay inside the
  // cluster of their source. Self-loops and parallel edges may occur. Both
  // libraries get the same edge list.
  constexpr uint64_t kClusterSize = 1000;
  std::mt19937_64 rng(42);
  std::vector<std::pair<uint64_t, uint64_t>> edges(m);
  for (auto& e : edges) {
    uint64_t src = rng() % n;
    uint64_t dst = rng() % 10 != 0 ? src - src % kClusterSize + rng() % kClusterSize : rng() % n;
    e = {src, std::min(dst, n - 1)};
  }

  std::printf("graph_bench: %llu nodes, %llu edges, best of %d\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(m), runs);
  std::printf("%-22s %12s %12s %11s\n", "operation", "velmora ms", "igraph ms", "ratio");

  std::shared_ptr<Graph> g;
  double buildOurs = bestMillis(runs, [&] {
    g = newGraph();
    for (uint64_t i = 0; i < n; ++i) addNodeWithId(*g, NodeId{i}, "");
    for (auto [s, d] : edges) addEdgeWithId(*g, NodeId{s}, NodeId{d}, "", 1.0);
  });

  NodeMap<double> ranks;
  double prOurs =
      bestMillis(runs, [&] { ranks = pageRank(*g, kPageRankIterations, kPageRankDamping); });
  std::vector<NodeId> order;
  double bfsOurs = bestMillis(runs, [&] { order = bfs(*g, NodeId{0}, -1); });
  std::shared_ptr<LouvainResult> communities;
  double louvainOurs = bestMillis(runs, [&] { communities = louvain(*g); });

  double buildTheirs = 0, prTheirs = 0, bfsTheirs = 0, louvainTheirs = 0;
  double rankDiff = 0, theirModularity = 0;
  long theirVisited = 0, theirCommunities = 0;
#ifdef VELMORA_HAVE_IGRAPH
  igraph_vector_int_t edgeVec;
  igraph_vector_int_init(&edgeVec, static_cast<igraph_integer_t>(2 * m));
  for (uint64_t k = 0; k < m; ++k) {
    VECTOR(edgeVec)[2 * k] = static_cast<igraph_integer_t>(edges[k].first);
    VECTOR(edgeVec)[2 * k + 1] = static_cast<igraph_integer_t>(edges[k].second);
  }
  igraph_t ig;
  bool built = false;
  buildTheirs = bestMillis(runs, [&] {
    if (built) igraph_destroy(&ig);
    igraph_create(&ig, &edgeVec, static_cast<igraph_integer_t>(n), IGRAPH_DIRECTED);
    built = true;
  });

  igraph_vector_t pr;
  igraph_vector_init(&pr, 0);
  prTheirs = bestMillis(runs, [&] {
    igraph_pagerank(&ig, IGRAPH_PAGERANK_ALGO_PRPACK, &pr, nullptr, igraph_vss_all(), 1,
                    kPageRankDamping, nullptr, nullptr);
  });
  for (uint64_t i = 0; i < n; ++i) {
    rankDiff = std::max(rankDiff, std::fabs(ranks.at(NodeId{i}) - VECTOR(pr)[i]));
  }

  igraph_vector_int_t bfsOrder;
  igraph_vector_int_init(&bfsOrder, 0);
  bfsTheirs =
      bestMillis(runs, [&] { igraph_bfs_simple(&ig, 0, IGRAPH_OUT, &bfsOrder, nullptr, nullptr); });
  theirVisited = static_cast<long>(igraph_vector_int_size(&bfsOrder));

  // igraph's multilevel method needs an undirected graph; the copy is made
  // outside the timing.
  igraph_t undirected;
  igraph_copy(&undirected, &ig);
  igraph_to_undirected(&undirected, IGRAPH_TO_UNDIRECTED_EACH, nullptr);
  igraph_vector_int_t membership;
  igraph_vector_int_init(&membership, 0);
  igraph_vector_t modularity;
  igraph_vector_init(&modularity, 0);
  louvainTheirs = bestMillis(runs, [&] {
    igraph_community_multilevel(&undirected, nullptr, 1.0, &membership, nullptr, &modularity);
  });
  theirModularity = VECTOR(modularity)[igraph_vector_size(&modularity) - 1];
  theirCommunities = static_cast<long>(igraph_vector_int_max(&membership) + 1);

  igraph_vector_destroy(&modularity);
  igraph_vector_int_destroy(&membership);
  igraph_destroy(&undirected);
  igraph_vector_int_destroy(&bfsOrder);
  igraph_vector_destroy(&pr);
  igraph_destroy(&ig);
  igraph_vector_int_destroy(&edgeVec);
#endif

  printRow("build graph", buildOurs, buildTheirs);
  printRow("pagerank (20 rounds)", prOurs, prTheirs);
  printRow("bfs (full reach)", bfsOurs, bfsTheirs);
  printRow("louvain", louvainOurs, louvainTheirs);
  std::printf("\nbfs visited: velmora %zu, igraph %ld\n", order.size(), theirVisited);
  std::printf(
      "pagerank: max |velmora - igraph| = %.3g (igraph solves exactly, velmora runs 20 rounds)\n",
      rankDiff);
  std::printf(
      "louvain: velmora %lld communities, modularity %.4f (local moving, out-degree form);\n"
      "         igraph %ld communities, modularity %.4f (multilevel, undirected copy)\n",
      static_cast<long long>(communities->communityCount), communities->modularity,
      theirCommunities, theirModularity);
#ifndef VELMORA_HAVE_IGRAPH
  std::printf("igraph not found at configure time: velmora figures only\n");
#endif
  return 0;
}
