// BM25 top-10 search beside SQLite FTS5 on one generated corpus of short
// documents (words drawn with Zipf frequencies from a synthetic vocabulary).
// Queries of one to three words match any of their words in both engines.
#include <sqlite3.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_util.h"
#include "velmoradb/fts/inverted_index.h"

namespace velmora::bench {

namespace {

constexpr int64_t kTopK = 10;

std::vector<std::string> makeVocabulary(size_t count, std::mt19937& gen) {
  std::uniform_int_distribution<int> letter('a', 'z'), length(3, 9);
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (words.size() < count) {
    std::string w;
    for (int n = length(gen); n > 0; --n) w.push_back(static_cast<char>(letter(gen)));
    if (fts::isStopWord(w) || !seen.insert(w).second) continue;
    words.push_back(w);
  }
  return words;
}

std::discrete_distribution<size_t> zipf(size_t count) {
  std::vector<double> weights(count);
  for (size_t r = 0; r < count; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
  return std::discrete_distribution<size_t>(weights.begin(), weights.end());
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

void runTextBench(const TextRun& run) {
  std::mt19937 gen(7);
  const std::vector<std::string> vocab = makeVocabulary(run.vocab, gen);
  auto pick = zipf(vocab.size());
  std::uniform_int_distribution<int> docLength(6, 14), queryLength(1, 3);
  std::vector<std::string> docs(run.docs);
  for (auto& d : docs) {
    for (int n = docLength(gen); n > 0; --n) d += (d.empty() ? "" : " ") + vocab[pick(gen)];
  }
  std::vector<std::string> queries(run.queries), ftsQueries(run.queries);
  for (size_t q = 0; q < run.queries; ++q) {
    for (int n = queryLength(gen); n > 0; --n) {
      const std::string& w = vocab[pick(gen)];
      queries[q] += (queries[q].empty() ? "" : " ") + w;
      ftsQueries[q] += (ftsQueries[q].empty() ? "" : " OR ") + w;
    }
  }

  auto idx = fts::newInvertedIndex();
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < docs.size(); ++i) idx->addDocument(static_cast<int64_t>(i), docs[i]);
  const double velmoraBuild = secondsSince(start);
  size_t velmoraHits = 0;
  start = std::chrono::steady_clock::now();
  for (const auto& q : queries) velmoraHits += idx->search(q, kTopK).size();
  const double velmoraLatency = secondsSince(start) / static_cast<double>(queries.size());

  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db, "open");
  check(sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr),
        db, "create");
  start = std::chrono::steady_clock::now();
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES (?1, ?2)", -1, &ins, nullptr),
        db, "prepare insert");
  for (size_t i = 0; i < docs.size(); ++i) {
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(ins, 2, docs[i].data(), static_cast<int>(docs[i].size()), SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  const double sqliteBuild = secondsSince(start);

  sqlite3_stmt* sel = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT rowid FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10",
                           -1, &sel, nullptr),
        db, "prepare search");
  size_t sqliteHits = 0;
  start = std::chrono::steady_clock::now();
  for (const auto& q : ftsQueries) {
    sqlite3_bind_text(sel, 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(sel)) == SQLITE_ROW) ++sqliteHits;
    check(rc, db, "search");
    sqlite3_reset(sel);
  }
  const double sqliteLatency = secondsSince(start) / static_cast<double>(ftsQueries.size());
  sqlite3_finalize(sel);
  sqlite3_close(db);

  std::printf("\nBM25 top-%lld: %zu documents of 6-14 words, vocabulary %zu, %zu queries\n",
              static_cast<long long>(kTopK), run.docs, run.vocab, run.queries);
  std::printf("%-8s | %8s | %12s | %s\n", "engine", "build", "latency", "hits returned");
  std::printf("%-8s | %7.2fs | %9.1f us | %zu\n", "velmora", velmoraBuild, velmoraLatency * 1e6,
              velmoraHits);
  std::printf("%-8s | %7.2fs | %9.1f us | %zu\n", "fts5", sqliteBuild, sqliteLatency * 1e6,
              sqliteHits);
  std::printf("ratios (velmora/fts5): build %.2f, query latency %.2f\n", velmoraBuild / sqliteBuild,
              velmoraLatency / sqliteLatency);
}

}  // namespace velmora::bench
