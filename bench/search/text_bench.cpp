// BM25 top-10 search beside SQLite FTS5 on one generated corpus of short
// documents (words drawn with Zipf frequencies from a synthetic vocabulary).
// Queries of one to three words match any of their words in both engines.
#include <sqlite3.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "corpus.h"
#include "sqlite_check.h"
#include "velmoradb/fts/inverted_index.h"

namespace velmora::bench {

namespace {

// The SELECT below spells its LIMIT as the literal 10, so changing this value alone would let the
// two engines return different numbers of hits.
constexpr int64_t kTopK = 10;

}  // namespace

// One generator with a fixed seed runs through vocabulary, documents and queries in turn, so the
// order of these three calls decides the corpus. Both engines store document i under id i, and
// each is timed for building and for searching separately.
void runTextBench(const TextRun& run) {
  std::mt19937 gen(7);
  const std::vector<std::string> vocab = makeVocabulary(run.vocab, gen);
  const std::vector<std::string> docs = makeDocuments(run.docs, vocab, gen);
  const Queries made = makeQueries(run.queries, vocab, gen);
  const std::vector<std::string>& queries = made.plain;
  const std::vector<std::string>& ftsQueries = made.fts5;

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
  // The clock starts once the table exists and covers BEGIN, preparing the statement, the inserts
  // and COMMIT. A single transaction around the inserts spares SQLite a commit for each row, which
  // would dominate the build time.
  start = std::chrono::steady_clock::now();
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES (?1, ?2)", -1, &ins, nullptr),
        db, "prepare insert");
  for (size_t i = 0; i < docs.size(); ++i) {
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
    // SQLITE_STATIC makes SQLite use the bytes in place, which works because docs stays unchanged
    // until the statement is finalized.
    sqlite3_bind_text(ins, 2, docs[i].data(), static_cast<int>(docs[i].size()), SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  const double sqliteBuild = secondsSince(start);

  sqlite3_stmt* sel = nullptr;
  // In FTS5, rank is the BM25 score by default and better matches have smaller values, so
  // ascending order puts the best first.
  check(sqlite3_prepare_v2(db, "SELECT rowid FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10",
                           -1, &sel, nullptr),
        db, "prepare search");
  size_t sqliteHits = 0;
  start = std::chrono::steady_clock::now();
  for (const auto& q : ftsQueries) {
    sqlite3_bind_text(sel, 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(sel)) == SQLITE_ROW) ++sqliteHits;
    // The loop stops at the first code other than SQLITE_ROW, which is SQLITE_DONE after a
    // complete result, so an error in the middle of a query reaches this check too.
    check(rc, db, "search");
    sqlite3_reset(sel);
  }
  const double sqliteLatency = secondsSince(start) / static_cast<double>(ftsQueries.size());
  sqlite3_finalize(sel);
  // Both statements are finalized by now; sqlite3_close refuses to close a connection that still
  // has open ones.
  sqlite3_close(db);

  std::printf("\nBM25 top-%lld: %zu documents of 6-14 words, vocabulary %zu, %zu queries\n",
              static_cast<long long>(kTopK), run.docs, run.vocab, run.queries);
  std::printf("%-8s | %8s | %12s | %s\n", "engine", "build", "latency", "hits returned");
  // Latency is the mean in seconds per query, so 0.00025 prints as 250.0 us.
  std::printf("%-8s | %7.2fs | %9.1f us | %zu\n", "velmora", velmoraBuild, velmoraLatency * 1e6,
              velmoraHits);
  std::printf("%-8s | %7.2fs | %9.1f us | %zu\n", "fts5", sqliteBuild, sqliteLatency * 1e6,
              sqliteHits);
  std::printf("ratios (velmora/fts5): build %.2f, query latency %.2f\n", velmoraBuild / sqliteBuild,
              velmoraLatency / sqliteLatency);
}

}  // namespace velmora::bench
