// Column defaults, the declared-type test and constraint validation of rows
// against the catalog, the store and the secondary indexes.
#include "velmoradb/exec/write/constraints.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

// The expression of "SELECT <text>".
NodePtr expr(const std::string& text) {
  return parse("SELECT " + text)->stmts()[0]->selResult()[0];
}

ColumnDef column(std::string name, std::string type = "", std::string def = "") {
  ColumnDef c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.default_ = std::move(def);
  return c;
}

TEST(ConstraintsTest, ApplyDefaultValues) {
  TableDef def;
  def.columns = {column("id"), column("Status", "", "new"), column("note"),
                 column("Score", "", "0")};
  std::vector<std::string> cols = {"id", "status"};
  std::vector<TextValues> rows = {{"1", "\\N"}, {"2", "NuLl"}, {"3", "open"}, {"4"}};
  applyDefaultValues(def, cols, rows);
  // An unlisted column with a default follows the statement's own columns.
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "status", "Score"}));
  // The short row keeps its missing status value missing (no default there),
  // and its NULL-filled gap keeps the appended default in its own column.
  EXPECT_EQ(rows,
            (std::vector<TextValues>{
                {"1", "new", "0"}, {"2", "new", "0"}, {"3", "open", "0"}, {"4", "\\N", "0"}}));

  // A column whose default text is empty has no default.
  TableDef none;
  none.columns = {column("a"), column("b", "", "")};
  std::vector<std::string> cols2 = {"a"};
  std::vector<TextValues> rows2 = {{"\\N"}};
  applyDefaultValues(none, cols2, rows2);
  EXPECT_EQ(cols2, (std::vector<std::string>{"a"}));
  EXPECT_EQ(rows2, (std::vector<TextValues>{{"\\N"}}));
}

TEST(ConstraintsTest, ValidateType) {
  struct Case {
    std::string type, value, message;  // empty message: passes
  } cases[] = {
      {"int", "12", ""},
      {"int", "+7", ""},
      {"INTEGER", "1_000", ""},
      {"int", "12.5", "Type mismatch: expected INT but got '12.5'"},
      {"bigint", " 12", "Type mismatch: expected BIGINT but got ' 12'"},
      {"INT", "9223372036854775808", "Type mismatch: expected INT but got '9223372036854775808'"},
      {"int", "null", ""},
      {"int", "\\N", ""},
      {"float", "-1.5e3", ""},
      {"DOUBLE PRECISION", "NaN", ""},
      {"real", "-inf", ""},
      {"numeric", "1.2.3", "Type mismatch: expected NUMERIC but got '1.2.3'"},
      {"bool", "Yes", ""},
      {"BOOLEAN", "0", ""},
      {"bool", "y", "Type mismatch: expected BOOLEAN but got 'y'"},
      {"date", "whatever", ""},
      {"timestamp", "2024-1-1", ""},
      {"date", "2024-1", "Type mismatch: expected DATE but got '2024-1'"},
      {"jsonb", "42", ""},
      {"json", "[1,2]", ""},
      {"JSONB", "{a:1}", "Type mismatch: expected JSON but got '{a:1}'"},
      {"VECTOR(3)", "[1,2,3]", ""},
      {"VECTOR(3)", "[1,2]", "Vector dimension mismatch: expected 3 but got 2"},
      {"vector(3)", "abc", "Type mismatch: expected VECTOR but got 'abc'"},
      {"VECTOR(3)", "", "Vector dimension mismatch: expected 3 but got 0"},
      {"VECTOR", "", ""},
      {"VECTOR", "[1,2,3,4]", ""},
      {"VECTOR(x)", "[1]", ""},
      {"VARCHAR(5)", "much longer than five", ""},
      {"TEXT", "anything", ""},
  };
  for (const auto& c : cases) {
    ValidationResult r = validateType(c.type, c.value);
    EXPECT_EQ(r.success, c.message.empty()) << c.type << " " << c.value;
    EXPECT_EQ(r.message, c.message) << c.type << " " << c.value;
  }
}

class ConstraintsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-constraints-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ctx_ = newExecutionContext(newLSMTree(dir_, 4 << 20));

    TableDef parent;
    parent.name = "parent";
    parent.columns = {column("id", "INTEGER"), column("code")};
    parent.primaryKey = {"id"};
    ctx_->tables["parent"] = parent;
    TableDef coded;  // referenced by a UNIQUE column that is not its key
    coded.name = "coded";
    coded.columns = {column("id", "INTEGER"), column("code")};
    coded.columns[1].unique = true;
    coded.primaryKey = {"id"};
    ctx_->tables["coded"] = coded;
    ctx_->btreeIndexes["coded.code"] = newBTreeIndex();

    TableDef child;
    child.name = "child";
    child.columns = {column("id", "INT"), column("pid", "TEXT"), column("name"),
                     column("email"),     column("age", "INT"),  column("ccode")};
    child.columns[1].refTable = "parent";
    child.columns[1].refColumn = "id";
    child.columns[2].notNull = true;
    child.columns[3].unique = true;
    child.columns[5].refTable = "coded";
    child.columns[5].refColumn = "code";
    child.primaryKey = {"id"};
    child.checks = {CheckDef{"check_age", expr("age > 0")}};
    ctx_->tables["child"] = child;
    ctx_->btreeIndexes["child.email"] = newBTreeIndex();

    TableDef pair;
    pair.name = "pair";
    pair.columns = {column("a"), column("b"), column("v")};
    pair.primaryKey = {"a", "b"};
    ctx_->tables["pair"] = pair;

    TableDef log;  // no primary key: rows are keyed by their first column
    log.name = "log";
    log.columns = {column("k"), column("v")};
    ctx_->tables["log"] = log;
  }
  void TearDown() override {
    ctx_->lsm->close();
    std::filesystem::remove_all(dir_);
  }

  std::string check(const std::string& table, std::vector<std::string> cols,
                    std::vector<TextValues> rows, bool skipDuplicates = false) {
    ValidationResult r = validateConstraints(ctx_, table, cols, rows, skipDuplicates);
    EXPECT_EQ(r.success, r.message.empty());
    return r.message;
  }

  std::string dir_;
  ExecutionContextPtr ctx_;
};

TEST_F(ConstraintsDbTest, ChecksInOrder) {
  ctx_->lsm->put("parent.id=1", "");
  ctx_->lsm->put("parent.id=a\\,b\\=c\\\\", "");
  ctx_->lsm->put("child.id=9", "name=x");
  ctx_->btreeIndexes["child.email"]->insert("taken@x", newRowRef("child.id=9", "name=x"));
  ctx_->btreeIndexes["coded.code"]->insert("C1", newRowRef("coded.id=1", "code=C1"));
  const std::vector<std::string> cols = {"id", "pid", "name", "email", "age", "ccode"};
  struct Case {
    TextValues row;
    std::string message;
  } cases[] = {
      {{"1", "1", "Ann", "a@x", "30", "C1"}, ""},
      {{"1", "\\N", "Ann", "\\N", "\\N"}, ""},
      {{"1", "null", "Ann", "a@x", "30"}, ""},
      {{"1", "a,b=c\\", "Ann", "a@x", "30"}, ""},  // the parent key is found in its escaped form
      {{"1", "2", "Ann", "a@x", "30"}, "FOREIGN KEY violation: '2' not found in parent.id"},
      {{"1", "1", "Ann", "a@x", "30", "C2"}, "FOREIGN KEY violation: 'C2' not found in coded.code"},
      {{"1", "1", "NULL", "a@x", "30"}, "NOT NULL constraint violated for column 'name'"},
      {{"1", "1"}, "NOT NULL constraint violated for column 'name'"},
      // A type failure of an earlier column comes before a NOT NULL failure of a later one.
      {{"x", "1", "\\N", "a@x", "30"}, "Type mismatch: expected INT but got 'x'"},
      {{"9", "1", "Ann", "a@x", "30"}, "UNIQUE constraint violated: duplicate key '9'"},
      {{"2", "1", "Ann", "taken@x", "30"},
       "UNIQUE constraint violated: duplicate 'taken@x' for column 'email'"},
      {{"1", "1", "Ann", "a@x", "0"}, "CHECK constraint 'check_age' violated"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check("child", cols, {c.row}), c.message) << c.row[0] << c.row[1];

  // Only the first failing row's first failure is reported.
  EXPECT_EQ(check("child", cols, {{"1", "1", "Ann", "a@x", "30"}, {"2", "7", "\\N"}, {"3", "8"}}),
            "FOREIGN KEY violation: '7' not found in parent.id");
  // Rewriting a stored row skips the duplicate tests.
  EXPECT_EQ(check("child", cols, {{"9", "1", "Ann", "taken@x", "30"}}, true), "");
  // A reference that spells the parent's key column in other letters still
  // finds the parent row by its key.
  TableDef other;
  other.name = "other";
  other.columns = {column("ref")};
  other.columns[0].refTable = "parent";
  other.columns[0].refColumn = "ID";
  ctx_->tables["other"] = other;
  EXPECT_EQ(check("other", {"ref"}, {{"1"}}), "");
  EXPECT_EQ(check("other", {"ref"}, {{"5"}}), "FOREIGN KEY violation: '5' not found in parent.ID");

  // A CHECK that yields NULL cannot be decided and lets the row pass; one that
  // yields false refuses it.
  ctx_->tables["child"].checks.push_back(CheckDef{"check_null", expr("NULL")});
  EXPECT_EQ(check("child", cols, {{"1", "1", "Ann", "a@x", "30"}}), "");
  ctx_->tables["child"].checks.push_back(CheckDef{"check_false", expr("1 > 2")});
  EXPECT_EQ(check("child", cols, {{"1", "1", "Ann", "a@x", "30"}}),
            "CHECK constraint 'check_false' violated");
  // A table the catalog does not hold: every row passes.
  EXPECT_EQ(check("nosuch", {"a"}, {{"\\N"}, {"\\N"}}), "");
}

TEST_F(ConstraintsDbTest, DuplicateKeys) {
  ctx_->lsm->put("pair.a=1:b=x", "v=1");
  ctx_->lsm->put("log.k=seen", "v=1");
  struct Case {
    std::string table;
    std::vector<std::string> cols;
    std::vector<TextValues> rows;
    std::string message;
  } cases[] = {
      {"pair",
       {"a", "b", "v"},
       {{"1", "x", "2"}},
       "UNIQUE constraint violated: duplicate key '1|x'"},
      {"pair", {"B", "A"}, {{"x", "1"}}, "UNIQUE constraint violated: duplicate key '1|x'"},
      {"pair", {"a", "b"}, {{"1", "y"}, {"2", "x"}}, ""},
      // Rows of one statement may not share a key or a UNIQUE value.
      {"pair",
       {"a", "b"},
       {{"2", "y"}, {"2", "y"}},
       "UNIQUE constraint violated: duplicate key '2|y'"},
      {"child",
       {"id", "name", "email", "age"},
       {{"1", "A", "same@x", "1"}, {"2", "B", "same@x", "2"}},
       "UNIQUE constraint violated: duplicate 'same@x' for column 'email'"},
      {"child",
       {"id", "name", "email", "age"},
       {{"1", "A", "\\N", "1"}, {"2", "B", "null", "2"}},
       ""},
      // Without a primary key rows get hidden row numbers: values may repeat.
      {"log", {"k", "v"}, {{"seen", "2"}}, ""},
      {"log", {"k", "v"}, {{"new", "1"}, {"new", "2"}}, ""},
      {"log", {"v", "k"}, {{"seen", "other"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.table, c.cols, c.rows), c.message) << c.table << c.rows.size();
}

}  // namespace
}  // namespace velmora
