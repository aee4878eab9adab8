// Hybrid search through SQL beside its peers, and the reopen of a database
// that holds a graph and a vector index.
//   hybrid_search top-10 over a table with a full-text and an HNSW index,
//   against SQLite FTS5 plus hnswlib combined by the same rank fusion
//   (1 / (rank + 60) per list, equal scores by id text); then the time to
//   reopen the database (the graph and the full-text index are built again
//   from the rows, the vector index read from its file), and to reopen it
//   once more after 1% of the rows were deleted and 1% added (the vector
//   index's file then loses and links those rows), at two sizes so the
//   growth of the open shows.
// Usage: hybrid_bench [--quick | --full | --rows N] [--dir DIR]
//   default: 2k and 10k rows (about a minute); --full: 10k and 100k rows
//   (about ten minutes); --quick: 1k and 5k rows. 64-float vectors, a graph of
//   as many nodes as rows and twice as many edges. --rows N: one run of N rows
//   and 20 queries.
#include <hnswlib/hnswlib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "corpus.h"
#include "sqlite_check.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/operators/hybrid_search.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

using namespace velmora;
using velmora::bench::check;
using velmora::bench::secondsSince;

namespace {

constexpr size_t kDim = 64;
constexpr size_t kTopK = 10;
constexpr size_t kBatch = 500;
// The engine's HNSW index settings for CREATE INDEX ... USING HNSW; its
// search width is efConstruction.
constexpr size_t kM = 16;
constexpr size_t kEf = 200;

using Clock = std::chrono::steady_clock;

ExecResult run(const ExecutionContextPtr& ctx, const std::string& sql) {
  ExecResult r = executeQuery(ctx, parse(sql));
  if (!r.success) {
    std::fprintf(stderr, "velmora: %s: %s\n", sql.substr(0, 120).c_str(), r.message.c_str());
    std::exit(1);
  }
  return r;
}

std::string vectorText(const std::vector<float>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

// The vectors as the engine stores them: read back from their text.
std::vector<float> roundTrip(const std::vector<float>& v) {
  std::vector<float> out;
  for (float x : v) out.push_back(std::stof(std::to_string(x)));
  return out;
}

std::vector<std::string> splitIds(const std::string& text) {
  std::vector<std::string> ids;
  size_t from = 0;
  while (from < text.size()) {
    size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    ids.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return ids;
}

// The peers' two ranked lists fused as the engine fuses its own.
std::vector<std::string> fuse(const std::vector<std::string>& vectorIds, const std::vector<std::string>& textIds) {
  std::map<std::string, double> scores;
  for (size_t i = 0; i < vectorIds.size(); ++i) scores[vectorIds[i]] += fusionShare(int64_t(i) + 1);
  for (size_t i = 0; i < textIds.size(); ++i) scores[textIds[i]] += fusionShare(int64_t(i) + 1);
  std::vector<std::pair<std::string, double>> ranked(scores.begin(), scores.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (size_t i = 0; i < ranked.size() && i < kTopK; ++i) out.push_back(ranked[i].first);
  return out;
}

struct Corpus {
  std::vector<std::string> docs;
  std::vector<std::vector<float>> vectors;
  bench::Queries queries;
  size_t count = 0;  // queries timed
  std::vector<std::vector<float>> queryVectors;
};

Corpus makeCorpus(size_t rows, size_t queries) {
  std::mt19937 gen(11);
  Corpus c;
  const std::vector<std::string> vocab = bench::makeVocabulary(std::max<size_t>(rows / 5, 100), gen);
  c.docs = bench::makeDocuments(rows, vocab, gen);
  c.count = queries;
  c.queries = bench::makeQueries(queries, vocab, gen);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto draw = [&] {
    std::vector<float> v(kDim);
    for (auto& x : v) x = u(gen);
    return roundTrip(v);
  };
  for (size_t i = 0; i < rows; ++i) c.vectors.push_back(draw());
  for (size_t q = 0; q < queries; ++q) c.queryVectors.push_back(draw());
  return c;
}

struct Figures {
  double loadSeconds = 0, indexSeconds = 0, queryMs = 0;
  double peerBuildSeconds = 0, peerQueryMs = 0;
  double agreement = 0;  // share of the top-10 ids both sides return
  double reopenSeconds = 0;
  double changedReopenSeconds = 0;  // after 1% of the rows deleted and 1% added
  size_t sameAfterReopen = 0;  // queries answered alike after the reopen
  bool graphSame = false;
};

// Rows from..to of the corpus, row j under id j + idOffset.
void insertDocs(const ExecutionContextPtr& ctx, const Corpus& c, size_t from, size_t to, size_t idOffset) {
  for (size_t i = from; i < to; i += kBatch) {
    std::string sql = "INSERT INTO docs (id, body, emb) VALUES ";
    for (size_t j = i; j < std::min(to, i + kBatch); ++j)
      sql += (j > i ? ", (" : "(") + std::to_string(j + idOffset) + ", '" + c.docs[j] + "', '" +
             vectorText(c.vectors[j]) + "')";
    run(ctx, sql);
  }
}

void loadVelmora(const ExecutionContextPtr& ctx, const Corpus& c) {
  run(ctx, "CREATE TABLE docs (id INT PRIMARY KEY, body TEXT, emb VECTOR(64))");
  insertDocs(ctx, c, 0, c.docs.size(), 0);
}

// A graph of one node per row and two edges from each node.
void loadGraph(const ExecutionContextPtr& ctx, size_t rows) {
  std::mt19937_64 rng(5);
  run(ctx, "CREATE GRAPH g");
  for (size_t i = 1; i <= rows; i += kBatch) {
    std::string sql = "INSERT INTO g_nodes (id, node_label) VALUES ";
    for (size_t j = i; j < std::min(rows + 1, i + kBatch); ++j) sql += (j > i ? ", (" : "(") + std::to_string(j) + ", 'n')";
    run(ctx, sql);
  }
  for (size_t i = 1; i <= rows; i += kBatch / 2) {
    std::string sql = "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES ";
    for (size_t j = i; j < std::min(rows + 1, i + kBatch / 2); ++j)
      for (const char* label : {"a", "b"})
        sql += std::string(sql.back() == ' ' ? "(" : ", (") + std::to_string(j) + ", " +
               std::to_string(1 + rng() % rows) + ", '" + label + "')";
    run(ctx, sql);
  }
}

std::string hybridSql(const Corpus& c, size_t q) {
  return "SELECT hybrid_search_ids('docs', 'emb', 'body', '" + c.queries.plain[q] + "', '" +
         vectorText(c.queryVectors[q]) + "', 10) AS ids";
}

std::vector<std::vector<std::string>> peerAnswers(const Corpus& c, Figures& f) {
  const size_t n = c.docs.size();
  auto start = Clock::now();
  // Cosine distance as inner product over unit vectors.
  auto unit = [](std::vector<float> v) {
    double norm = 0;
    for (float x : v) norm += double(x) * x;
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
  };
  hnswlib::InnerProductSpace space(kDim);
  hnswlib::HierarchicalNSW<float> hnsw(&space, n, kM, kEf);
  for (size_t i = 0; i < n; ++i) hnsw.addPoint(unit(c.vectors[i]).data(), i);
  hnsw.setEf(kEf);
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db, "open");
  check(sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr), db, "create");
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES (?1, ?2)", -1, &ins, nullptr), db, "prepare");
  for (size_t i = 0; i < n; ++i) {
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(ins, 2, c.docs[i].data(), static_cast<int>(c.docs[i].size()), SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  f.peerBuildSeconds = secondsSince(start);

  sqlite3_stmt* sel = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT rowid FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10", -1, &sel, nullptr),
        db, "prepare search");
  std::vector<std::vector<std::string>> answers;
  start = Clock::now();
  for (size_t q = 0; q < c.count; ++q) {
    std::vector<std::string> vectorIds, textIds;
    auto hits = hnsw.searchKnn(unit(c.queryVectors[q]).data(), kTopK);
    for (; !hits.empty(); hits.pop()) vectorIds.push_back(std::to_string(hits.top().second));
    std::reverse(vectorIds.begin(), vectorIds.end());  // nearest first
    const std::string& text = c.queries.fts5[q];
    sqlite3_bind_text(sel, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(sel)) == SQLITE_ROW) textIds.push_back(std::to_string(sqlite3_column_int64(sel, 0)));
    check(rc, db, "search");
    sqlite3_reset(sel);
    answers.push_back(fuse(vectorIds, textIds));
  }
  f.peerQueryMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / c.count;
  sqlite3_finalize(sel);
  sqlite3_close(db);
  return answers;
}

std::vector<std::string> answer(const ExecutionContextPtr& ctx, const Corpus& c, size_t q) {
  return splitIds(valueToString(run(ctx, hybridSql(c, q)).rows.at(0).at("ids")));
}

size_t reach(const ExecutionContextPtr& ctx) {
  return run(ctx, "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START 1 MAXDEPTH 3)").rows.size();
}

Figures measure(size_t rows, size_t queries, const std::string& dir) {
  Figures f;
  const Corpus c = makeCorpus(rows, queries);
  std::filesystem::remove_all(dir);
  LSMTreePtr store = newLSMTree(dir, kDefaultMemtableSize);
  ExecutionContextPtr ctx = newExecutionContext(store);
  auto start = Clock::now();
  loadVelmora(ctx, c);
  f.loadSeconds = secondsSince(start);
  start = Clock::now();
  run(ctx, "CREATE INDEX ON docs (body) USING FTS");
  run(ctx, "CREATE INDEX ON docs (emb) USING HNSW");
  f.indexSeconds = secondsSince(start);

  std::vector<std::vector<std::string>> ours;
  start = Clock::now();
  for (size_t q = 0; q < c.count; ++q) ours.push_back(answer(ctx, c, q));
  f.queryMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / c.count;

  const auto theirs = peerAnswers(c, f);
  size_t shared = 0, total = 0;
  for (size_t q = 0; q < c.count; ++q) {
    total += std::max(ours[q].size(), theirs[q].size());
    for (const auto& id : ours[q]) shared += std::count(theirs[q].begin(), theirs[q].end(), id);
  }
  f.agreement = total ? double(shared) / double(total) : 1.0;

  loadGraph(ctx, rows);
  const size_t reachBefore = reach(ctx);
  ctx.reset();
  store->close();
  start = Clock::now();
  store = newLSMTree(dir, kDefaultMemtableSize);
  ctx = newExecutionContext(store);
  f.reopenSeconds = secondsSince(start);
  for (size_t q = 0; q < c.count; ++q) {
    std::vector<std::string> again = answer(ctx, c, q);
    if (again == ours[q]) {
      ++f.sameAfterReopen;
    } else if (f.sameAfterReopen == q) {
      std::string was, now;
      for (const auto& id : ours[q]) was += id + " ";
      for (const auto& id : again) now += id + " ";
      std::fprintf(stderr, "query %zu before the reopen: %s\n                after it: %s\n", q, was.c_str(), now.c_str());
    }
  }
  f.graphSame = reach(ctx) == reachBefore;

  const size_t changed = std::max<size_t>(rows / 100, 1);
  run(ctx, "DELETE FROM docs WHERE id % 100 = 7");
  insertDocs(ctx, c, 0, changed, rows);
  ctx.reset();
  store->close();
  start = Clock::now();
  store = newLSMTree(dir, kDefaultMemtableSize);
  ctx = newExecutionContext(store);
  f.changedReopenSeconds = secondsSince(start);
  ctx.reset();
  store->close();
  std::filesystem::remove_all(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, full = false;
  size_t rows = 0;
  std::string dir = "/tmp/velmora_hybrid_bench";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick | --full | --rows N] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  struct Size {
    size_t rows, queries;
  };
  Size sizes[2] = {quick ? Size{1000, 50} : full ? Size{10000, 100} : Size{2000, 100},
                         quick ? Size{5000, 50} : full ? Size{100000, 20} : Size{10000, 100}};
  std::printf("hybrid_bench: hybrid_search_ids top-%zu through SQL, %zu-float vectors\n", kTopK, kDim);
  std::printf("%7s %7s | %7s %8s %9s | %7s %9s | %7s %9s | %8s %10s %s\n", "rows", "queries", "load s", "index s",
              "query ms", "peer s", "query ms", "ratio", "agreement", "reopen s", "changed s", "same after reopen");
  Figures figures[2];
  const int runs = rows ? 1 : 2;
  for (int k = 0; k < runs; ++k) {
    if (rows) sizes[k] = Size{rows, 20};
    const Figures& f = figures[k] = measure(sizes[k].rows, sizes[k].queries, dir);
    std::printf("%7zu %7zu | %7.2f %8.2f %9.3f | %7.2f %9.3f | %6.2fx %9.3f | %8.2f %10.2f %zu/%zu answers, graph %s\n",
                sizes[k].rows, sizes[k].queries, f.loadSeconds, f.indexSeconds, f.queryMs, f.peerBuildSeconds,
                f.peerQueryMs, f.queryMs / f.peerQueryMs, f.agreement, f.reopenSeconds, f.changedReopenSeconds,
                f.sameAfterReopen,
                sizes[k].queries, f.graphSame ? "same" : "DIFFERENT");
    std::fflush(stdout);
  }
  if (runs == 2)
    std::printf("reopen growth for %zux the rows: %.1fx (after changes: %.1fx)\n", sizes[1].rows / sizes[0].rows,
                figures[1].reopenSeconds / figures[0].reopenSeconds,
                figures[1].changedReopenSeconds / figures[0].changedReopenSeconds);
  return 0;
}
