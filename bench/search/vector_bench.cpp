// HNSW beside hnswlib on uniform random vectors under the Euclidean metric:
// build time, queries per second (the median of alternating passes) and
// recall@10 against brute force. The index's search width is its
// efConstruction, so each ef row builds both libraries with efConstruction =
// ef and searches with that ef.
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "bench_util.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora::bench {

namespace {

// Used for the true neighbours, for both searches and for the recall divisor, which must agree.
// The data needs at least this many vectors, because bruteForce sorts and reads that many entries.
constexpr size_t kTopK = 10;
constexpr size_t kM = 16;

using Truth = std::vector<std::set<size_t>>;

// Vectors lie one after another in a flat array, so vector i starts at i * dim and 40 floats with
// dim 4 are 10 vectors. The result holds, for each query, the set of indices of its kTopK nearest
// vectors.
Truth bruteForce(const std::vector<float>& data, const std::vector<float>& queries, size_t dim) {
  const size_t n = data.size() / dim, nq = queries.size() / dim;
  Truth truth(nq);
  // Reused for all queries; each one overwrites all n entries before sorting.
  std::vector<std::pair<double, size_t>> scored(n);
  for (size_t q = 0; q < nq; ++q) {
    std::span<const float> query(queries.data() + q * dim, dim);
    for (size_t i = 0; i < n; ++i) {
      scored[i] = {vec::euclideanDistance(query, {data.data() + i * dim, dim}), i};
    }
    // Only the first kTopK places need to be in order, which is cheaper than a full sort. Pairs
    // compare by distance first and then by index, so equal distances go to the lower index.
    std::partial_sort(scored.begin(), scored.begin() + kTopK, scored.end());
    for (size_t i = 0; i < kTopK; ++i) truth[q].insert(scored[i].second);
  }
  return truth;
}

// The results of one library at one ef: qps comes from the median pass, and recall is the share of
// true neighbours found, from 0 to 1.
struct Figures {
  double buildSeconds;
  double qps;
  double recall;
};

// Search passes over the queries alternate between the two libraries, and
// each side's median pass is kept, so that a busy machine slows both alike.
constexpr int kPasses = 5;

// Times one pass over the queries. It sets found back to zero first, so after several passes found
// holds the hits of the last pass and not a sum.
template <typename Search>
double searchPass(const std::vector<float>& queries, size_t dim, const Truth& truth, Search search,
                  size_t& found) {
  const size_t nq = queries.size() / dim;
  found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t q = 0; q < nq; ++q) found += search(queries.data() + q * dim, truth[q]);
  return secondsSince(start);
}

// Takes a copy, so the caller's list keeps its order. Five times give the one at index 2; an even
// count would give the upper of the two middle ones. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::pair<Figures, Figures> runBoth(const std::vector<float>& data, const std::vector<float>& queries,
                                    size_t dim, size_t ef, const Truth& truth) {
  const size_t n = data.size() / dim, nq = queries.size() / dim;
  auto ours = vec::newHNSWIndex(static_cast<int64_t>(dim), kM, static_cast<int64_t>(ef),
                                vec::DistanceMetric::dmEuclidean);
  auto start = std::chrono::steady_clock::now();
  // The position i serves as the id here and as the label in hnswlib below, so the ids that come
  // back can be looked up directly in the sets from bruteForce.
  for (size_t i = 0; i < n; ++i) ours->insert(i, {data.data() + i * dim, dim}, {});
  const double oursBuild = secondsSince(start);

  // L2Space yields squared distances, which rank neighbours just as Euclidean distances do, so
  // both libraries are held to the same truth. It must outlive the index that points to it.
  hnswlib::L2Space space(dim);
  hnswlib::HierarchicalNSW<float> theirs(&space, n, kM, ef);
  start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) theirs.addPoint(data.data() + i * dim, i);
  const double theirBuild = secondsSince(start);
  // In hnswlib the search width is separate from the efConstruction given to the constructor and
  // stays at a small default until it is set.
  theirs.setEf(ef);

  auto searchOurs = [&](const float* q, const std::set<size_t>& want) {
    size_t hits = 0;
    for (const auto& r : ours->searchEx({q, dim}, kTopK, vec::DistanceMetric::dmEuclidean))
      hits += want.count(r.id);
    return hits;
  };
  auto searchTheirs = [&](const float* q, const std::set<size_t>& want) {
    size_t hits = 0;
    // searchKnn returns a priority queue with the farthest result on top. The order does not
    // matter here, since each label is only looked up in the set.
    for (auto top = theirs.searchKnn(q, kTopK); !top.empty(); top.pop()) hits += want.count(top.top().second);
    return hits;
  };
  std::vector<double> oursTimes, theirTimes;
  size_t oursFound = 0, theirFound = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    oursTimes.push_back(searchPass(queries, dim, truth, searchOurs, oursFound));
    theirTimes.push_back(searchPass(queries, dim, truth, searchTheirs, theirFound));
  }
  // With 1000 queries this is 10000 wanted neighbours, so 9500 found gives a recall of 0.95.
  const double asked = static_cast<double>(nq * kTopK);
  return {{oursBuild, static_cast<double>(nq) / median(oursTimes), static_cast<double>(oursFound) / asked},
          {theirBuild, static_cast<double>(nq) / median(theirTimes), static_cast<double>(theirFound) / asked}};
}

}  // namespace

// The fixed seed gives each run the same data. The exact neighbours do not depend on ef, so they
// are computed once and shared by all rows.
void runVectorBench(const VectorRun& run) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> data(run.count * run.dim), queries(run.queries * run.dim);
  for (auto& x : data) x = u(gen);
  for (auto& x : queries) x = u(gen);
  const Truth truth = bruteForce(data, queries, run.dim);

  std::printf("\nHNSW: %zu vectors of %zu floats, %zu queries, M %zu, k %zu, Euclidean\n",
              run.count, run.dim, run.queries, kM, kTopK);
  std::printf("%5s | %-28s | %-28s | %s\n", "ef", "velmora build/QPS/recall",
              "hnswlib build/QPS/recall", "ratios build, QPS, recall (velmora/hnswlib)");
  for (size_t ef : {50, 100, 200}) {
    const auto [v, h] = runBoth(data, queries, run.dim, ef, truth);
    std::printf("%5zu | %7.2fs %9.0f %8.4f | %7.2fs %9.0f %8.4f | %.2f, %.3f, %.3f\n", ef,
                v.buildSeconds, v.qps, v.recall, h.buildSeconds, h.qps, h.recall,
                v.buildSeconds / h.buildSeconds, v.qps / h.qps, v.recall / h.recall);
    // Each row can take long to build, so it is shown as soon as it is ready.
    std::fflush(stdout);
  }
}

}  // namespace velmora::bench
