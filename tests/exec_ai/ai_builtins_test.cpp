// embed_text, nl_to_sql and schema_prompt run from SQL against a loopback
// endpoint: answers, endpoint failures, replies that are no JSON, clients that
// are off; the guarded check of generated queries; the table description.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "ai/loopback_server.h"
#include "exec/db_fixture.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/eval/nl_to_sql.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {
namespace {

using ai::testing::LoopbackServer;
using ai::testing::RefusingPort;
using ai::testing::ScriptedResponse;

// The tests compare whole refusal messages: the name of the refused call followed by this suffix,
// as in "nextval is not allowed while a generated query is checked". A change of wording in the
// guard has to be made here too.
const char* kRefusal = " is not allowed while a generated query is checked";

std::string chatReply(const std::string& content) {
  // The nested braces build {"choices":[{"message":{"content":"..."}}]}; one pair fewer would turn
  // the array into an object. Going through the JSON library also escapes the quotes and line
  // breaks that a scripted answer may hold.
  nlohmann::json reply = {{"choices", {{{"message", {{"content", content}}}}}}};
  return reply.dump();
}

class AiBuiltinsTest : public testing::DatabaseTest {
 protected:
  AiBuiltinsTest() : DatabaseTest("ai_builtins") {}

  // Installs a new client on each call, so a test can move to another endpoint midway and carry
  // nothing over from the last one. With enabled false the URL stays valid, so a missing request
  // is due to the flag alone.
  void useEmbedder(const std::string& url, bool enabled = true) {
    auto client = std::make_shared<ai::EmbeddingClient>();
    client->url = url;
    client->model = "em";
    client->timeout = 5000;
    client->enabled = enabled;
    ctx_->embedder = client;
  }
  void useChat(const std::string& url, bool enabled = true) {
    auto client = std::make_shared<ai::LLMClient>();
    client->chatUrl = url;
    client->model = "lm";
    client->timeout = 5000;
    client->enabled = enabled;
    ctx_->llm = client;
  }
  // The generator answers every request with this statement.
  void generatorAnswers(const std::string& sql) {
    // Scripting the same path again has to replace the earlier answer: the tests that loop over
    // candidates call this once per candidate.
    server_.respond("/chat", {200, chatReply(sql)});
    useChat(server_.url("/chat"));
  }

  // The one cell of a one-row, one-column query.
  std::string scalar(const std::string& sql) {
    ExecResult r = run(sql);
    EXPECT_TRUE(r.success) << sql << ": " << r.message;
    // Any other shape comes back as text such as "<0 rows>", so the caller's comparison fails with
    // a readable value and no missing row is touched.
    if (r.rows.size() != 1 || r.columns.size() != 1) return "<" + std::to_string(r.rows.size()) + " rows>";
    auto cell = r.rows[0].find(r.columns[0]);
    return cell == r.rows[0].end() ? "<none>" : valueToString(cell->second);
  }
  // The message of a statement that must fail, by result or by exception.
  std::string failure(const std::string& sql) {
    // Parsing and execution may report an error either way, so both paths end in a message. If the
    // statement succeeds, the expectation records that and the result's message is still returned.
    try {
      ExecResult r = run(sql);
      EXPECT_FALSE(r.success) << sql;
      return r.message;
    } catch (const VelmoraError& e) {
      return e.what();
    }
  }
  // The user message of each chat request so far.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const auto& req : server_.requests()) {
      // The embedding requests of a test land on the same server and have no "messages" to read,
      // so they are skipped here.
      if (req.target != "/chat") continue;
      auto body = nlohmann::json::parse(req.body);
      // The user message is the last one; the system prompt stands before it at index 0.
      out.push_back(body["messages"].back()["content"].get<std::string>());
    }
    return out;
  }
  size_t requestsTo(const std::string& path) const {
    size_t n = 0;
    // The comparison yields 0 or 1, so the sum is the number of requests to that path.
    for (const auto& req : server_.requests()) n += req.target == path;
    return n;
  }
  void makeUsers() {
    // The order matters: owners and its row 7 must exist before users can refer to them. A failed
    // assertion leaves this helper only, and the calling test goes on.
    for (const char* sql : {"CREATE TABLE owners (id INT PRIMARY KEY)",
                            "CREATE TABLE users (id INT PRIMARY KEY, name TEXT NOT NULL, owner_id INT REFERENCES owners(id))",
                            "INSERT INTO owners VALUES (7)", "INSERT INTO users VALUES (1, 'ann', 7), (2, 'bob', 7)"})
      ASSERT_TRUE(run(sql).success) << sql;
  }

  // GoogleTest builds a new fixture for each test, so every test starts with an empty request log
  // and its request counts start at zero.
  LoopbackServer server_;
};

TEST_F(AiBuiltinsTest, EmbedTextAnswersTheEndpointsVector) {
  server_.respond("/embed", {200, R"({"embedding":[0.5,-1,2]})"});
  useEmbedder(server_.url("/embed"));
  // Whole numbers in the reply come out in floating-point form: -1 becomes -1.0 and 2 becomes 2.0.
  EXPECT_EQ(scalar("SELECT embed_text('hello')"), "[0.5,-1.0,2.0]");
  ASSERT_EQ(server_.requests().size(), 1u);
  // The body is compared as text, so the order of the keys and the absence of spaces count as well
  // as the values.
  EXPECT_EQ(server_.requests()[0].body, R"({"model":"em","prompt":"hello"})");
}

// Covers an error status, a body that does not parse, a vector of the wrong JSON type and a port
// that gives no HTTP answer. Each must yield the empty vector "[]" while the statement itself
// succeeds, which scalar checks.
TEST_F(AiBuiltinsTest, EmbedTextIsEmptyWhenTheEndpointGivesNothingUsable) {
  server_.respond("/fail", {500, R"({"error":"down"})"});
  server_.respond("/garbage", {200, "not json {"});
  server_.respond("/shape", {200, R"({"embedding":"0.5"})"});
  RefusingPort refusing;
  for (const std::string& url : {server_.url("/fail"), server_.url("/garbage"), server_.url("/shape"),
                                 "http://127.0.0.1:" + std::to_string(refusing.port()) + "/embed"}) {
    useEmbedder(url);
    EXPECT_EQ(scalar("SELECT embed_text('hello')"), "[]") << url;
  }
  // The path would answer with an error if it were asked, so the result alone cannot tell a
  // switched-off client from a failed one. The request count below can.
  useEmbedder(server_.url("/fail"), /*enabled=*/false);
  EXPECT_EQ(scalar("SELECT embed_text('hello')"), "[]");
  ctx_->embedder.reset();
  EXPECT_EQ(scalar("SELECT embed_text('hello')"), "[]");
  // The three are /fail, /garbage and /shape, one request each, so a failed call is not repeated.
  // The refusing port does not belong to server_ and leaves no entry.
  EXPECT_EQ(server_.requests().size(), 3u);  // none from the switched-off or missing client
}

TEST_F(AiBuiltinsTest, NlToSqlSendsTheSchemaAndAnswersACheckedQuery) {
  makeUsers();
  // The statement is wrapped in a sentence and a fenced block and ends in a semicolon. The
  // expected answer has lost all three.
  generatorAnswers("Here it is:\n```sql\nSELECT name FROM users;\n```");
  EXPECT_EQ(scalar("SELECT nl_to_sql('who is there?', 'users')"), "SELECT name FROM users");
  EXPECT_EQ(scalar("SELECT nl_to_sql('who is there?')"), "SELECT name FROM users");
  // Two calls and two prompts: the candidate passed its check the first time, since a failed check
  // would have added a retry.
  ASSERT_EQ(prompts().size(), 2u);
  // With a table named, the prompt lists that table's columns and their constraints. Without one,
  // as in the next prompt, it lists table names only.
  EXPECT_EQ(prompts()[0],
            "Schema:\nTable: users\nColumns:\n  - id INT PRIMARY KEY\n  - name TEXT NOT NULL\n"
            "  - owner_id INT REFERENCES owners(id)\n\nQuestion: who is there?\n\nSQL:");
  EXPECT_EQ(prompts()[1], "Schema:\nAvailable tables:\n  - owners\n  - users\n\nQuestion: who is there?\n\nSQL:");
  auto body = nlohmann::json::parse(server_.requests()[0].body);
  EXPECT_EQ(body["messages"][0]["content"], kNlToSqlSystemPrompt);

  // An unknown table is answered without a request; so is a switched-off client.
  EXPECT_EQ(scalar("SELECT nl_to_sql('q', 'nosuch')"), "Table 'nosuch' not found");
  useChat(server_.url("/chat"), /*enabled=*/false);
  EXPECT_EQ(scalar("SELECT nl_to_sql('q')"), "");
  EXPECT_EQ(prompts().size(), 2u);
}

// A user is told of the tables the user holds some privilege on only; any
// other table is answered as unknown, without a request.
TEST_F(AiBuiltinsTest, NlToSqlDescribesOnlyTablesTheUserHoldsAPrivilegeOn) {
  makeUsers();
  // UPDATE without SELECT is granted on purpose: any privilege is enough for the table to be
  // described.
  for (const char* sql : {"CREATE USER ann WITH PASSWORD 'pw'", "GRANT UPDATE ON users TO ann"})
    ASSERT_TRUE(run(sql).success) << sql;
  generatorAnswers("SELECT name FROM users");
  // Switched only after the setup, so that creating the user and granting the privilege do not run
  // as ann.
  ctx_->currentUser = "ann";
  EXPECT_EQ(scalar("SELECT nl_to_sql('q')"), "SELECT name FROM users");
  EXPECT_EQ(scalar("SELECT nl_to_sql('q', 'owners')"), "Table 'owners' not found");
  EXPECT_EQ(scalar("SELECT nl_to_sql('q', 'users')"), "SELECT name FROM users");
  // Three calls but two prompts: the one about owners was answered before any request.
  ASSERT_EQ(prompts().size(), 2u);
  EXPECT_EQ(prompts()[0], "Schema:\nAvailable tables:\n  - users\n\nQuestion: q\n\nSQL:");
  // The first 29 characters are the three heading lines, 8 + 13 + 8 with their two line breaks.
  // The column lines after them are covered by the previous test.
  EXPECT_EQ(prompts()[1].substr(0, 29), "Schema:\nTable: users\nColumns:");
}

// An endpoint that fails gives an empty string and not a failed statement, so a caller tells the
// two apart from a real answer by the empty text.
TEST_F(AiBuiltinsTest, NlToSqlIsEmptyWhenTheEndpointFails) {
  server_.respond("/fail", {503, "busy"});
  server_.respond("/garbage", {200, "{\"choices\": ["});
  RefusingPort refusing;
  for (const std::string& url : {server_.url("/fail"), server_.url("/garbage"),
                                 "http://127.0.0.1:" + std::to_string(refusing.port()) + "/chat"}) {
    useChat(url);
    EXPECT_EQ(scalar("SELECT nl_to_sql('how many?')"), "") << url;
  }
}

TEST_F(AiBuiltinsTest, NlToSqlNeverRunsAWritingCandidate) {
  makeUsers();
  // Set before the first candidate, so all four are answered under this setting. The row checks
  // below then show that handing a statement back does not run it.
  ASSERT_TRUE(run("SET nl_to_sql.allow_dml = 'true'").success);
  for (const char* sql : {"DELETE FROM users", "DROP TABLE users", "UPDATE users SET name = 'x'",
                          "INSERT INTO users VALUES (3, 'eve', 7)"}) {
    generatorAnswers(sql);
    EXPECT_EQ(scalar("SELECT nl_to_sql('do it')"), sql);
  }
  EXPECT_EQ(prompts().size(), 4u);  // parsed, never checked again or retried
  // One query covers three of the candidates: after the DELETE the count would be 0, after the
  // INSERT 3, and after the DROP the query itself would fail.
  EXPECT_EQ(scalar("SELECT count(*) FROM users"), "2");
  // The UPDATE leaves the count alone, so it needs this look at a value it would have changed to
  // 'x'.
  EXPECT_EQ(scalar("SELECT name FROM users WHERE id = 1"), "ann");

  // A writing candidate that parses to nothing is asked for once more.
  generatorAnswers("/* nothing to do */");
  // The generator repeats itself, so the second candidate parses to nothing as well. It is still
  // handed back: there is one retry, and its answer is returned whatever it is.
  EXPECT_EQ(scalar("SELECT nl_to_sql('do it')"), "/* nothing to do */");
  // Four from the loop above, one for the first attempt here and one for its retry, which is
  // prompts()[5].
  ASSERT_EQ(prompts().size(), 6u);
  EXPECT_EQ(prompts()[5],
            "Schema:\nAvailable tables:\n  - owners\n  - users\n\nQuestion: do it\n\nPrevious SQL: /* nothing to do */"
            "\n\nError: Syntax error. Generate corrected SQL:");
}

// A reading candidate is checked without effect: whatever of it the check
// evaluates may not advance a counter, reach an endpoint or run statements of
// its own. A refusal fails the check, and the retry's prompt carries it.
TEST_F(AiBuiltinsTest, NlToSqlChecksReadingCandidatesGuarded) {
  makeUsers();
  // The endpoint is ready to answer, so the zero requests expected below can only come from the
  // guard or from a check that stops before the call.
  server_.respond("/embed", {200, R"({"embedding":[1]})"});
  useEmbedder(server_.url("/embed"));
  // The retry repeats the schema and the question, then adds the failed candidate and its error. A
  // refusal is set off from the closing instruction by a blank line, while the syntax error in the
  // previous test runs straight into it.
  auto retryPrompt = [](const std::string& candidate, const std::string& refused) {
    return "Schema:\nAvailable tables:\n  - owners\n  - users\n\nQuestion: q\n\nPrevious SQL: " + candidate +
           "\n\nError: " + refused + kRefusal + "\n\nGenerate corrected SQL:";
  };

  // The aggregate evaluates its input row even under LIMIT 0, so the check
  // reaches nextval and fails.
  const std::string counter = "SELECT max(x) AS m FROM (SELECT nextval('s') AS x)";
  generatorAnswers(counter);
  EXPECT_EQ(scalar("SELECT nl_to_sql('q')"), counter);
  // The same candidate comes back on the retry and is answered although the check refused it. A
  // failed check therefore costs one more request but does not withhold the text.
  ASSERT_EQ(prompts().size(), 2u);
  EXPECT_EQ(prompts()[1], retryPrompt(counter, "nextval"));

  // Whether or not the check gets as far as the call, nothing of it happens.
  const struct {
    const char* candidate;
    const char* refused;
  } cases[] = {
      {"SELECT nextval('s')", "nextval"},
      {"SELECT nextval('s') FROM users", "nextval"},
      {"SELECT max(e) AS m FROM (SELECT embed_text('hi') AS e)", "embed_text"},
      {"SELECT max(e) AS m FROM (SELECT nl_to_sql('again') AS e)", "nl_to_sql"},
      {"SELECT max(e) AS m FROM (SELECT cypher('MATCH (n) RETURN n') AS e)", "cypher"},
  };
  for (const auto& c : cases) {
    // The server's log grows over the whole test, so the requests of one case are the difference
    // between two counts.
    size_t before = prompts().size();
    generatorAnswers(c.candidate);
    EXPECT_EQ(scalar("SELECT nl_to_sql('q')"), c.candidate);
    size_t asked = prompts().size() - before;
    // One request means the check passed without evaluating the call; two mean it was refused and
    // retried. A nested nl_to_sql that did run would send a prompt of its own and show up in this
    // count or in the last prompt.
    EXPECT_TRUE(asked == 1 || asked == 2) << c.candidate;
    if (asked == 2) {
      EXPECT_EQ(prompts().back(), retryPrompt(c.candidate, c.refused));
    }
  }
  // Covers every nextval candidate so far at once: a single one taking effect would have moved the
  // counter off 0.
  EXPECT_EQ(scalar("SELECT currval('s')"), "0");
  EXPECT_EQ(requestsTo("/embed"), 0u);
  // The flag must be down again even after checks that ended in a refusal; left up, it would make
  // later statements on this context fail.
  EXPECT_FALSE(ctx_->guarded);

  // A reading candidate with a syntax error ends the call with the parser's error.
  generatorAnswers("SELECT FROM WHERE");
  // A reading candidate that does not parse makes the whole statement fail, unlike the writing one
  // that parses to nothing and is asked for again.
  EXPECT_NE(failure("SELECT nl_to_sql('q')"), "");

  // Inside a statement that holds the schema lock the call does not wait on it.
  generatorAnswers("SELECT name FROM users");
  // The mutex is recursive, so this thread may take it again inside the call. Another thread would
  // block on it until the test body ends and the guard releases it.
  std::lock_guard<std::recursive_mutex> hold(*ctx_->schemaLock);
  EXPECT_EQ(scalar("SELECT nl_to_sql('q')"), "SELECT name FROM users");
}

// Each effect refused by the guard itself, in statements evaluated in full.
TEST_F(AiBuiltinsTest, GuardedRunRefusesCallsThatActOutsideAQuery) {
  // Both endpoints are scripted to answer well, so a failure below cannot come from them.
  server_.respond("/embed", {200, R"({"embedding":[1]})"});
  useEmbedder(server_.url("/embed"));
  generatorAnswers("SELECT 1");
  const struct {
    const char* sql;
    const char* refused;
  } cases[] = {
      {"SELECT nextval('s')", "nextval"},
      {"SELECT embed_text('hi')", "embed_text"},
      {"SELECT nl_to_sql('again')", "nl_to_sql"},
      {"SELECT cypher('MATCH (n) RETURN n')", "cypher"},
      {"SELECT 1 AS a WHERE nextval('s') > 0", "nextval"},
  };
  for (const auto& c : cases) {
    // Goes straight to the guarded run, without a generator in between. That makes the refusal
    // certain, where the previous test had to accept two outcomes.
    ExecResult r = runGuarded(ctx_, parse(c.sql));
    EXPECT_FALSE(r.success) << c.sql;
    EXPECT_EQ(r.message, c.refused + std::string(kRefusal)) << c.sql;
  }
  // Read through the ordinary, unguarded path; currval looks at the counter without advancing it.
  EXPECT_EQ(scalar("SELECT currval('s')"), "0");
  EXPECT_TRUE(server_.requests().empty());
}

// The list takes in row changes, table and index definitions, a setting and a transaction start.
// All of them get the same message, which does not name the kind of statement.
TEST_F(AiBuiltinsTest, GuardedRunRefusesEverythingButQueries) {
  makeUsers();
  for (const char* sql : {"INSERT INTO users VALUES (3, 'eve', 7)", "DELETE FROM users", "UPDATE users SET name = 'x'",
                          "DROP TABLE users", "CREATE TABLE t2 (id INT PRIMARY KEY)", "SET a = 'b'", "BEGIN",
                          "CREATE INDEX ON users (name)"}) {
    ExecResult r = runGuarded(ctx_, parse(sql));
    EXPECT_FALSE(r.success) << sql;
    EXPECT_EQ(r.message, std::string("A statement other than a query") + kRefusal) << sql;
  }
  ExecResult r = runGuarded(ctx_, parse("SELECT * FROM users WHERE id = 1"));
  EXPECT_TRUE(r.success) << r.message;
  // The row with id 1 exists, yet a guarded query finds none: it succeeds without returning table
  // data.
  EXPECT_TRUE(r.rows.empty());
  r = runGuarded(ctx_, parse("SELECT count(*) AS n FROM users"));
  ASSERT_EQ(r.rows.size(), 1u);
  // An aggregate still gives its one row, computed over no input, so the count is 0 here and 2 in
  // the ordinary run below.
  EXPECT_EQ(valueToString(r.rows[0].find("n")->second), "0");

  EXPECT_FALSE(ctx_->guarded);
  EXPECT_EQ(scalar("SELECT count(*) FROM users"), "2");
  // The last three checks look at the context directly, since a table, a setting or an open
  // transaction left behind would not show in the row count.
  EXPECT_EQ(ctx_->tables.count("t2"), 0u);
  EXPECT_EQ(ctx_->settings.count("a"), 0u);
  EXPECT_EQ(ctx_->currentTxn, nullptr);
}

// chunk and rerank answer valid JSON whatever the text holds: quotes,
// backslashes, control characters, and pieces cut inside a UTF-8 character
// (whose broken bytes are written as replacement characters).
TEST_F(AiBuiltinsTest, ChunkAndRerankAnswerValidJson) {
  ASSERT_TRUE(run("CREATE TABLE t (id INT PRIMARY KEY, body TEXT)").success);
  std::string accents;
  // Each character takes two bytes, 200 in all. A cut after 65 bytes leaves 32 whole characters
  // and the first byte of the next, which is the broken piece wanted here.
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  // The first text has 20 bytes and fits into one piece of 65. The second has its control
  // characters after 70 letters, so it needs more than one piece.
  const std::string texts[] = {"say \"hi\" \\ there\ttab", std::string(70, 'q') + "\x01\x1f end", accents};
  for (size_t i = 0; i < std::size(texts); ++i) {
    // The texts are bound as parameters, so their quotes, backslashes and control bytes reach the
    // table without passing through the SQL parser.
    ExecResult ins = executeQuery(ctx_, parse("INSERT INTO t VALUES (?, ?)"),
                                  {WireValue::ofInt64(int64_t(i)), WireValue::ofString(texts[i])});
    ASSERT_TRUE(ins.success) << ins.message;
    std::string out = scalar("SELECT chunk(body, 65, 5) FROM t WHERE id = " + std::to_string(i));
    // With exceptions off, a parse error gives a discarded value, and the assertion below can
    // print the offending text.
    auto doc = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << out;
    ASSERT_TRUE(doc.is_array() && !doc.empty()) << out;
    if (i == 0) {
      // Holds for the first text alone, the one short enough to come back whole in a single piece.
      EXPECT_EQ(doc[0]["text"], texts[0]);
    }
    std::string again = scalar("SELECT rerank('q', chunk(body, 65, 5)) FROM t WHERE id = " + std::to_string(i));
    EXPECT_EQ(again, out);  // no element has a string score: the order stays
  }
}

TEST_F(AiBuiltinsTest, SchemaPromptDescribesTheTable) {
  for (const char* sql : {"CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
                          "INSERT INTO users VALUES (1, 'Ann')", "CREATE INDEX ON users (name)",
                          "CREATE POLICY p ON users FOR SELECT USING (id = 1)"})
    ASSERT_TRUE(run(sql).success) << sql;
  // The primary key shows up among the indexes without a CREATE INDEX of its own, and the policy
  // line leaves out the USING condition.
  EXPECT_EQ(scalar("SELECT schema_prompt('users')"),
            "CREATE TABLE users (\n  id INTEGER PRIMARY KEY,\n  name TEXT NOT NULL\n);\n\n-- Sample data:\n"
            "-- id=1, name=Ann\n\n-- Indexes: users.id, users.name\n-- RLS Policies:\n-- CREATE POLICY p FOR SELECT\n");
}

TEST_F(AiBuiltinsTest, SchemaPromptSamplesFiveReadableRows) {
  for (const char* sql :
       {"CREATE TABLE cats (id INT PRIMARY KEY)",
        "CREATE TABLE items (id INT PRIMARY KEY AUTO_INCREMENT, tag TEXT UNIQUE DEFAULT 'x', note TEXT, "
        "cat INT REFERENCES cats(id), emb VECTOR(2), FOREIGN KEY (cat) REFERENCES cats(id) ON DELETE CASCADE)",
        "CREATE TABLE items2 (id INT PRIMARY KEY)", "CREATE TABLE boxes (id INT PRIMARY KEY)", "INSERT INTO cats VALUES (1)",
        "INSERT INTO items (id, tag, note, cat, emb) VALUES (1, 'a', NULL, 1, '[1,0]'), (2, 'b', 'n', 1, '[0,1]'), "
        "(3, 'c', 'n', 1, '[1,1]'), (4, 'd', 'n', 1, '[1,2]'), (5, 'e', 'n', 1, '[2,1]'), (6, 'f', 'n', 1, '[2,2]')",
        "INSERT INTO items (id, tag) VALUES (7, 'g')", "CREATE INDEX ON items (emb) USING HNSW",
        "CREATE INDEX ON items2 (id)"})
    ASSERT_TRUE(run(sql).success) << sql;
  std::string text = scalar("SELECT schema_prompt('items')");
  // The first ");" is the end of the table definition, since the inner parentheses are followed by
  // a comma or a line break. The expected column lines leave out the UNIQUE and DEFAULT of tag.
  EXPECT_EQ(text.substr(0, text.find(");") + 2),
            "CREATE TABLE items (\n  id INT PRIMARY KEY AUTO_INCREMENT,\n  tag TEXT,\n  note TEXT,\n"
            "  cat INT REFERENCES cats(id),\n  emb VECTOR(2)\n);");
  // NULL is written as \N, which keeps it apart from an empty text.
  EXPECT_NE(text.find("\n-- id=1, tag=a, note=\\N, cat=1, emb=[1,0]\n"), std::string::npos) << text;
  size_t samples = 0;
  // Each sample line starts with the id column, so counting these starts counts the rows: 5 of the
  // 7 inserted. Moving on by one character is enough to get past the line break just found.
  for (size_t at = text.find("\n-- id="); at != std::string::npos; at = text.find("\n-- id=", at + 1)) ++samples;
  EXPECT_EQ(samples, 5u) << text;
  // The UNIQUE column is listed as an index like the primary key, and the vector index carries its
  // method as a prefix. The ON DELETE action comes from the table-level FOREIGN KEY clause.
  EXPECT_NE(text.find("\n-- Indexes: items.id, items.tag, HNSW: items.emb\n-- Foreign Keys:\n"
                      "-- cats(id) ON DELETE CASCADE\n"),
            std::string::npos)
      << text;
  // items2 has an index and a name that begins with "items", so a lookup by prefix would let it
  // slip into this description.
  EXPECT_EQ(text.find("items2"), std::string::npos);

  // Rows hidden from the current user are no samples; an empty table ends at ");".
  for (const char* sql : {"CREATE USER bob WITH PASSWORD 'pw-bob'", "GRANT SELECT ON items TO bob",
                          "CREATE POLICY mine ON items FOR SELECT USING (id = 7)"})
    ASSERT_TRUE(run(sql).success) << sql;
  ctx_->currentUser = "bob";
  text = scalar("SELECT schema_prompt('items')");
  // The policy leaves bob row 7 alone, which was inserted with an id and a tag, so its other
  // columns read \N.
  EXPECT_NE(text.find("-- Sample data:\n-- id=7, tag=g, note=\\N, cat=\\N, emb=\\N\n\n"), std::string::npos) << text;
  // bob was granted nothing on boxes, so the last call goes back to the user the setup ran under.
  ctx_->currentUser.clear();
  EXPECT_EQ(scalar("SELECT schema_prompt('boxes')"), "CREATE TABLE boxes (\n  id INT PRIMARY KEY\n);\n-- Indexes: boxes.id");
}

}  // namespace
}  // namespace velmora
