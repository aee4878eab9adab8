// Full-text indexes that an open leaves empty and fills at their first use:
// the same matches, hybrid rankings, scores and errors as indexes filled at
// the open, also after writes made before the first read, from a second
// context that shares the indexes, inside transactions and after DROP INDEX;
// and the index model: changes kept while the fill waits end up as an index
// filled first and changed afterwards.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lazy_fill_roads.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/operators/fts_entries.h"
#include "velmoradb/exec/statements/catalog_copy.h"
#include "velmoradb/exec/statements/index_stmts.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::ScriptDatabase;

// Equal bodies give equal scores, which rank by the order documents entered
// the index; the vectors are all alike so the text side decides the fusion.
const char* const kSchema[] = {
    "CREATE TABLE docs (id INT PRIMARY KEY, body TEXT, emb VECTOR(2), cat TEXT)",
    ("INSERT INTO docs VALUES (1, 'apple', '[1,0]', 'x'), (2, 'apple', '[1,0]', 'y'), "
     "(3, 'apple banana', '[1,0]', 'x'), (4, 'cherry', '[1,0]', 'y'), (5, 'apple', '[1,0]', 'x'), "
     "(6, NULL, '[1,0]', 'x'), (7, '', '[1,0]', 'y')"),
    "CREATE INDEX ON docs (body) USING FTS",
    "CREATE INDEX ON docs (emb) USING HNSW",
    "CREATE TABLE notes (id TEXT PRIMARY KEY, a TEXT, b TEXT, emb VECTOR(2))",
    ("INSERT INTO notes VALUES ('n1', 'red fox', 'blue', '[1,0]'), ('n2', 'red', NULL, '[1,0]'), "
     "('n3', NULL, 'red red', '[1,0]'), ('n5', 'red', 'red fox', '[1,0]')"),
    "CREATE INDEX notes_ab ON notes (a, b) USING FTS",
    "CREATE INDEX ON notes (emb) USING HNSW",
};

const char* const kQueries[] = {
    "SELECT id FROM docs WHERE body @@ 'apple' ORDER BY id",
    "SELECT id FROM docs WHERE docs.body @@ 'apple banana' ORDER BY id",
    "SELECT id FROM notes WHERE a @@ 'red' OR b @@ 'red' ORDER BY id",
    "SELECT hybrid_search('docs', 'emb', 'body', 'apple', '[1,0]', 10)",
    "SELECT hybrid_search_ids('docs', 'emb', 'body', 'apple', '[1,0]', 3)",
    "SELECT hybrid_search_filtered('docs', 'emb', 'body', 'apple', '[1,0]', 5, 'cat', 'x')",
    "SELECT hybrid_search('docs', 'emb', 'body', 'apple', '[1,0,0]', 5)",
    "SELECT hybrid_search('notes', 'emb', 'a', 'red', '[1,0]', 5)",
    // An index over two columns counts one document per column with a text.
    "SELECT hybrid_search('notes', 'emb', 'a.b', 'red', '[1,0]', 5)",
};

// Writes before the first read: new equal bodies, rows moved to other
// texts, deletes, and transactions committed and rolled back.
const char* const kWrites[] = {
    "INSERT INTO docs VALUES (8, 'apple', '[1,0]', 'x')",
    "UPDATE docs SET body = 'apple' WHERE id = 4",
    "UPDATE docs SET cat = 'y' WHERE id = 1",
    "DELETE FROM docs WHERE id = 2",
    "INSERT INTO notes VALUES ('n4', 'red', 'red', '[1,0]')",
    "UPDATE notes SET a = NULL WHERE id = 'n1'",
    "DELETE FROM notes WHERE id = 'n5'",
    "BEGIN",
    "INSERT INTO docs VALUES (9, 'apple apple', '[1,0]', 'x')",
    "DELETE FROM docs WHERE id = 3",
    "ROLLBACK",
    "BEGIN",
    "UPDATE docs SET body = 'apple' WHERE id = 7",
    "INSERT INTO docs VALUES (10, 'apple', '[1,0]', 'x')",
    "COMMIT",
};

bool pending(ExecutionContext& ctx, const std::string& key) {
  return fullTextFillPending(ctx.ftsIndexes.peek(key));
}

// The eager road builds each full-text index from the rows as an open did
// before indexes waited: through the statement's own build (a table scan in
// key order), not through the fill the lazy road takes.
void buildAsAnOpenDid(ExecutionContext& ctx) {
  for (const auto& [name, def] : ctx.indexDefs)
    if (def.kind == IndexKind::ikFullText) buildIndex(ctx.shared_from_this(), def, false, false);
}

class LazyFullTextFillTest : public testing::LazyFillRoads {
 protected:
  LazyFullTextFillTest()
      : LazyFillRoads(testing::statementList(kSchema), testing::statementList(kQueries),
                      buildAsAnOpenDid) {}
};

TEST_F(LazyFullTextFillTest, AnOpenFillsNoFullTextIndexAndAnswersAsAnEagerFill) {
  build();
  {
    ScriptDatabase db(lazyDir_);
    EXPECT_TRUE(pending(db.ctx(), "docs.body"));
    EXPECT_TRUE(pending(db.ctx(), "notes.a.b"));
    // Neither a point query nor a write outside a transaction fills it.
    EXPECT_TRUE(db.run("SELECT body FROM docs WHERE id = 3").success);
    EXPECT_TRUE(db.run("INSERT INTO docs VALUES (20, 'plum', '[0,1]', 'x')").success);
    EXPECT_TRUE(db.run("DELETE FROM docs WHERE id = 20").success);
    EXPECT_TRUE(pending(db.ctx(), "docs.body"));
    // A match fills the index it reads and leaves the other waiting.
    EXPECT_EQ(testing::resultLines(db.run("SELECT id FROM docs WHERE body @@ 'banana'"), false),
              std::vector<std::string>{"3"});
    EXPECT_FALSE(pending(db.ctx(), "docs.body"));
    EXPECT_TRUE(pending(db.ctx(), "notes.a.b"));
  }
  expectSameRoads();
}

TEST_F(LazyFullTextFillTest, WritesBeforeTheFirstReadReachTheIndexOnceInTheirOrder) {
  build();
  expectSameRoads(testing::statementList(kWrites));
}

// Another context over the same database shares the waiting indexes: what
// the first wrote before the second's read fills the index is held once.
TEST_F(LazyFullTextFillTest, ASecondContextFillsAfterTheFirstWrote) {
  build();
  expectSameOnBothRoads([&](ScriptDatabase& db, bool eager) {
    ExecutionContextPtr other = newExecutionContext(db.ctx().lsm);
    copyCatalog(*other, db.ctx());
    testing::answers(db, {std::begin(kWrites), std::begin(kWrites) + 7});
    EXPECT_EQ(pending(*other, "docs.body"), !eager);
    ExecResult r = executeQuery(
        other, parse("SELECT hybrid_search('docs', 'emb', 'body', 'apple', '[1,0]', 10)"));
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_FALSE(pending(db.ctx(), "docs.body"));
    std::vector<std::string> out = testing::resultLines(r, false);
    for (auto& line : queryAnswers(db)) out.push_back(std::move(line));
    return out;
  });
}

// Row texts the open's build read without failing, as the fill reads them.
TEST_F(LazyFullTextFillTest, DamagedRowsReadAsAnOpenReadsThem) {
  build([](ExecutionContext& ctx) {
    ctx.lsm->put("docs.id=30", "body=apple\\");
    ctx.lsm->put("docs.nokey", "body=apple,cat=x");
    ctx.lsm->put("docs.id=31", "garbage");
    ctx.lsm->put("notes.id=n9", "a=red,b");
  });
  expectSameRoads(testing::statementList(kWrites));
}

TEST_F(LazyFullTextFillTest, DropIndexBeforeTheFirstUse) {
  build();
  for (const auto& dir : {lazyDir_, eagerDir_}) {
    ScriptDatabase db(dir);
    if (dir == eagerDir_) fillAll_(db.ctx());
    ASSERT_TRUE(db.run("DROP INDEX notes_ab").success);
    EXPECT_FALSE(db.ctx().ftsIndexes.count("notes.a.b"));
  }
  for (const auto& dir : {lazyDir_, eagerDir_}) {
    ScriptDatabase db(dir);
    EXPECT_FALSE(db.ctx().ftsIndexes.count("notes.a.b"));
    EXPECT_EQ(
        testing::resultLines(db.run("SELECT id FROM notes WHERE b @@ 'red' ORDER BY id"), false),
        (std::vector<std::string>{"n3", "n5"}));
  }
}

// The index model: an index filled first and then changed, against one that
// kept the same changes while its fill waited. The fill reads each changed
// document either as it was before the changes or after them (its row may
// reach the store before or after the fill), and must give the same
// documents, postings in the same order, the same counts (a removal takes one
// document off them, also one of two additions), scores and tie order.
TEST(PendingFullTextFill, KeptChangesEndAsAnIndexChangedAfterItsFill) {
  const std::vector<std::string> words = {"red", "blue", "green", "fox"};
  std::mt19937 rng(29);
  auto text = [&] {
    std::string t;
    for (size_t n = 1 + rng() % 3; n > 0; --n) t += words[rng() % words.size()] + " ";
    return t;
  };
  for (int round = 0; round < 40; ++round) {
    std::map<int64_t, FullTextDocument> before;  // the stored rows at the open
    for (int64_t id = 0; id < 12; ++id) {
      if (rng() % 3 == 0) continue;
      // An index over two columns holds one addition per column with a text.
      FullTextDocument doc{id, "t.id=" + std::to_string(id), {text()}};
      if (rng() % 2) doc.texts.push_back(text());
      before[id] = std::move(doc);
    }
    std::vector<FullTextDocument> changes;
    for (int n = 0; n < 10; ++n) {
      const auto id = static_cast<int64_t>(rng() % 15);
      FullTextDocument doc{id, "t.id=" + std::to_string(id), {}};
      for (size_t k = rng() % 3; k > 0; --k) doc.texts.push_back(text());
      changes.push_back(std::move(doc));
    }
    // What the row held before each change, as its writer hands it on.
    std::vector<std::optional<FullTextDocument>> held;
    std::map<int64_t, FullTextDocument> after = before;
    for (const auto& c : changes) {
      auto it = after.find(c.id);
      held.push_back(it == after.end() ? std::nullopt : std::optional(it->second));
      if (c.texts.empty())
        after.erase(c.id);
      else
        after[c.id] = c;
    }
    std::map<int64_t, FullTextDocument> seen;  // what the fill reads
    for (int64_t id = 0; id < 15; ++id) {
      const auto& from = rng() % 2 ? before : after;
      if (auto it = from.find(id); it != from.end()) seen[id] = it->second;
    }
    auto sourceOf = [](std::map<int64_t, FullTextDocument> rows) {
      return [rows = std::move(rows)](const std::function<void(FullTextDocument)>& add) {
        for (const auto& [id, doc] : rows) add(doc);
      };
    };

    FullTextIndexPtr eager = newFullTextIndex();
    deferFullTextFill(eager, sourceOf(before));
    ASSERT_TRUE(fillPendingFullText(eager));
    FullTextIndexPtr lazy = newFullTextIndex();
    deferFullTextFill(lazy, sourceOf(seen));
    for (size_t i = 0; i < changes.size(); ++i) {
      const FullTextDocument* was = held[i] ? &*held[i] : nullptr;
      setDocumentTexts(eager, changes[i], was);
      setDocumentTexts(lazy, changes[i], was);
    }
    ASSERT_TRUE(fullTextFillPending(lazy));
    ASSERT_TRUE(fillPendingFullText(lazy));
    EXPECT_FALSE(fullTextFillPending(lazy));

    EXPECT_EQ(lazy->docCount(), eager->docCount()) << round;
    EXPECT_EQ(lazy->totalTokens(), eager->totalTokens()) << round;
    for (const auto& w : words) {
      std::vector<int64_t> a, b;
      for (const auto& p : lazy->postings(w)) a.push_back(p.docId);
      for (const auto& p : eager->postings(w)) b.push_back(p.docId);
      EXPECT_EQ(a, b) << round << " " << w;
      for (const std::string& query : {w, w + " fox"}) {
        auto x = lazy->search(query, 20);
        auto y = eager->search(query, 20);
        ASSERT_EQ(x.size(), y.size()) << round << " " << query;
        for (size_t i = 0; i < x.size(); ++i) {
          EXPECT_EQ(x[i].docId, y[i].docId) << round << " " << query;
          EXPECT_EQ(x[i].score, y[i].score) << round << " " << query;
        }
      }
    }
    for (int64_t id = 0; id < 15; ++id) EXPECT_EQ(lazy->rowKey(id), eager->rowKey(id)) << round;
  }
}

// A fill whose reading of the rows fails leaves the index empty and waiting,
// with the changes kept; the map then reads it as absent (readers answer
// from the rows, as when an open could not build it), and a later fill
// that succeeds still plays the changes.
TEST(PendingFullTextFill, AFailedFillKeepsTheIndexWaitingAndReadsAsAbsent) {
  FullTextIndexMap map(nullptr);
  FullTextIndexPtr index = newFullTextIndex();
  map["t.body"] = index;
  bool broken = true;
  deferFullTextFill(index, [&](const std::function<void(FullTextDocument)>& add) {
    if (broken) throw IOError("read failed");
    add(FullTextDocument{1, "t.id=1", {"red fox"}});
  });
  setDocumentTexts(index, FullTextDocument{2, "t.id=2", {"red"}});
  EXPECT_TRUE(map.find("t.body") == map.end());
  EXPECT_THROW(map.at("t.body"), std::out_of_range);
  EXPECT_TRUE(fullTextFillPending(index));
  EXPECT_EQ(index->docCount(), 0);
  broken = false;
  ASSERT_TRUE(map.find("t.body") != map.end());
  EXPECT_EQ(index->docCount(), 2);
  EXPECT_EQ(index->rowKey(2), "t.id=2");
}

// A writer fills a pending index that has kept very many changes, rather
// than keep them all until the first read.
TEST(PendingFullTextFill, AWriterFillsAnIndexThatKeptManyChanges) {
  FullTextIndexPtr index = newFullTextIndex();
  deferFullTextFill(index, [](const std::function<void(FullTextDocument)>& add) {
    add(FullTextDocument{-1, "t.id=-1", {"red"}});
  });
  int64_t id = 0;
  for (; fullTextFillPending(index) && id < 1'000'000; ++id)
    setDocumentTexts(index,
                     FullTextDocument{id % 1000, "t.id=" + std::to_string(id % 1000), {"blue"}});
  EXPECT_FALSE(fullTextFillPending(index));
  EXPECT_LT(id, 1'000'000);
  EXPECT_EQ(index->docCount(), 1001);
  EXPECT_EQ(index->postings("blue").size(), 1000u);
}

}  // namespace
}  // namespace velmora
