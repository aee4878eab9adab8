// HNSW beside hnswlib on uniform random vectors under the Euclidean metric:
// build time, queries per second and recall@10 against brute force. The
// index's search width is its efConstruction, so each ef row builds both
// libraries with efConstruction = ef and searches with that ef.
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "bench_util.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora::bench {

namespace {

constexpr size_t kTopK = 10;
constexpr size_t kM = 16;

using Truth = std::vector<std::set<size_t>>;

Truth bruteForce(const std::vector<float>& data, const std::vector<float>& queries, size_t dim) {
  const size_t n = data.size() / dim, nq = queries.size() / dim;
  Truth truth(nq);
  std::vector<std::pair<double, size_t>> scored(n);
  for (size_t q = 0; q < nq; ++q) {
    std::span<const float> query(queries.data() + q * dim, dim);
    for (size_t i = 0; i < n; ++i) {
      scored[i] = {vec::euclideanDistance(query, {data.data() + i * dim, dim}), i};
    }
    std::partial_sort(scored.begin(), scored.begin() + kTopK, scored.end());
    for (size_t i = 0; i < kTopK; ++i) truth[q].insert(scored[i].second);
  }
  return truth;
}

struct Figures {
  double buildSeconds;
  double qps;
  double recall;
};

Figures runVelmora(const std::vector<float>& data, const std::vector<float>& queries, size_t dim,
                   size_t ef, const Truth& truth) {
  const size_t n = data.size() / dim, nq = queries.size() / dim;
  auto idx = vec::newHNSWIndex(static_cast<int64_t>(dim), kM, static_cast<int64_t>(ef),
                               vec::DistanceMetric::dmEuclidean);
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) idx->insert(i, {data.data() + i * dim, dim}, {});
  const double build = secondsSince(start);
  size_t found = 0;
  start = std::chrono::steady_clock::now();
  for (size_t q = 0; q < nq; ++q) {
    for (const auto& r : idx->searchEx({queries.data() + q * dim, dim}, kTopK,
                                       vec::DistanceMetric::dmEuclidean)) {
      found += truth[q].count(r.id);
    }
  }
  const double searchTime = secondsSince(start);
  return {build, static_cast<double>(nq) / searchTime,
          static_cast<double>(found) / static_cast<double>(nq * kTopK)};
}

Figures runHnswlib(const std::vector<float>& data, const std::vector<float>& queries, size_t dim,
                   size_t ef, const Truth& truth) {
  const size_t n = data.size() / dim, nq = queries.size() / dim;
  hnswlib::L2Space space(dim);
  hnswlib::HierarchicalNSW<float> idx(&space, n, kM, ef);
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) idx.addPoint(data.data() + i * dim, i);
  const double build = secondsSince(start);
  idx.setEf(ef);
  size_t found = 0;
  start = std::chrono::steady_clock::now();
  for (size_t q = 0; q < nq; ++q) {
    auto hits = idx.searchKnn(queries.data() + q * dim, kTopK);
    for (; !hits.empty(); hits.pop()) found += truth[q].count(hits.top().second);
  }
  const double searchTime = secondsSince(start);
  return {build, static_cast<double>(nq) / searchTime,
          static_cast<double>(found) / static_cast<double>(nq * kTopK)};
}

}  // namespace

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
    const Figures v = runVelmora(data, queries, run.dim, ef, truth);
    const Figures h = runHnswlib(data, queries, run.dim, ef, truth);
    std::printf("%5zu | %7.2fs %9.0f %8.4f | %7.2fs %9.0f %8.4f | %.2f, %.3f, %.3f\n", ef,
                v.buildSeconds, v.qps, v.recall, h.buildSeconds, h.qps, h.recall,
                v.buildSeconds / h.buildSeconds, v.qps / h.qps, v.recall / h.recall);
    std::fflush(stdout);
  }
}

}  // namespace velmora::bench
