// The ORM schema builder's column constructors, the `index` modifier, the
// table constructor and the "_orm_migrations" definition.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orm/ormschema/models/column.h"
#include "orm/ormschema/models/table.h"
#include "orm/ormschema/usecases/sub/migration_table_def.h"

namespace velmora::orm {
namespace {

using nlohmann::json;

TEST(OrmColumnTest, ConstructorsSetNameKindAndOptions) {
  struct Case {
    std::function<ColumnRef()> make;
    std::string name;
    // Compared as a plain number, so giving an enumerator another value fails here. The migration
    // table test below compares enumerators and would not notice.
    int kind;
    json options;
  };
  // A nullptr in the last column becomes JSON null, so a column without options must hold null and
  // not an empty object. `newColumn()` shows the starting state: empty name and kind 0, the same
  // kind that `increments` has.
  const std::vector<Case> cases = {
      {[] { return newColumn(); }, "", 0, nullptr},
      {[] { return increments("id"); }, "id", 0, nullptr},
      {[] { return string("title", 256); }, "title", 10, json{{"maxLength", 256}}},
      {[] { return string("code", 8); }, "code", 10, json{{"maxLength", 8}}},
      {[] { return text("body"); }, "body", 11, nullptr},
      {[] { return datetime("at"); }, "at", 15, nullptr},
      {[] { return boolean("ok"); }, "ok", 21, nullptr},
  };
  for (const Case& c : cases) {
    ColumnRef col = c.make();
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(col);
    EXPECT_EQ(col->name, c.name);
    EXPECT_EQ(static_cast<int>(col->kind), c.kind);
    EXPECT_EQ(col->options, c.options);
    EXPECT_TRUE(col->defaultValue.is_null());
    EXPECT_FALSE(col->isIndex);
    EXPECT_FALSE(col->isUnique);
  }
  // The length is a JSON integer, not a number text or a float.
  EXPECT_TRUE(string("s", 256)->options["maxLength"].is_number_integer());
  // The comparison in the loop cannot tell 256 from 256.0, since nlohmann compares integers and
  // floats by value. The dumped text can: a float would print as 256.0.
  EXPECT_EQ(string("s", 256)->options.dump(), R"({"maxLength":256})");
}

TEST(OrmColumnTest, IndexModifiesInPlaceAndChains) {
  ColumnRef col = string("checksum", 256);
  // The second call must leave the flag set, so `index` sets it and does not toggle it. Both calls
  // hand back the pointer they were given.
  ColumnRef same = index(index(col));
  EXPECT_EQ(same, col);
  EXPECT_TRUE(col->isIndex);

  // On a column already marked unique, `index` changes nothing: it returns the same pointer and
  // `isIndex` stays false.
  ColumnRef unique = text("u");
  unique->isUnique = true;
  EXPECT_EQ(index(unique), unique);
  EXPECT_FALSE(unique->isIndex);

  EXPECT_THROW(index(nullptr), std::invalid_argument);
}

TEST(OrmTableTest, SharesColumnsInOrder) {
  ColumnRef a = increments("a");
  ColumnRef b = boolean("b");
  TableRef tbl = table("t", {a, b}, "about t");
  EXPECT_EQ(tbl->name, "t");
  EXPECT_EQ(tbl->comment, "about t");
  ASSERT_EQ(tbl->columns.size(), 2u);
  EXPECT_EQ(tbl->columns[0], a);
  EXPECT_EQ(tbl->columns[1], b);
  index(b);  // a change through one holder shows through the table
  EXPECT_TRUE(tbl->columns[1]->isIndex);

  // The weak pointer watches the column without owning it. Once `a` is reset the table holds the
  // last reference, so the column lives until `tbl` goes too.
  std::weak_ptr<Column> watch = a;
  a.reset();
  EXPECT_FALSE(watch.expired());
  tbl.reset();
  EXPECT_TRUE(watch.expired()) << "releasing the table releases its columns";

  // One null among valid columns is enough for the whole table to be refused.
  EXPECT_THROW(table("t", {b, nullptr}, ""), std::invalid_argument);
}

TEST(OrmMigrationTableTest, SixColumnsInOrder) {
  struct Expected {
    std::string name;
    ColumnKind kind;
    bool isIndex;
    json options;
  };
  const std::vector<Expected> expected = {
      {"index", ColumnKind::ckIncrements, false, nullptr},
      {"name", ColumnKind::ckString, false, json{{"maxLength", 256}}},
      {"query", ColumnKind::ckText, false, nullptr},
      {"checksum", ColumnKind::ckString, true, json{{"maxLength", 256}}},
      {"created_at", ColumnKind::ckDatetime, true, nullptr},
      {"status", ColumnKind::ckBoolean, false, nullptr},
  };
  EXPECT_EQ(migrationTable, nullptr) << "built by the program, not before main";
  TableRef tbl = newMigrationTable();
  EXPECT_EQ(tbl->name, "_orm_migrations");
  EXPECT_EQ(tbl->comment, "");
  // Stops the test on a wrong count, because the loop below indexes both lists with the same `i`.
  ASSERT_EQ(tbl->columns.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Column& col = *tbl->columns[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(col.name, expected[i].name);
    EXPECT_EQ(col.kind, expected[i].kind);
    EXPECT_EQ(col.isIndex, expected[i].isIndex);
    EXPECT_EQ(col.options, expected[i].options);
    EXPECT_FALSE(col.isUnique);
    EXPECT_TRUE(col.defaultValue.is_null());
  }
  // Pointers are compared, not contents. If two builds shared a column, calling `index` on it
  // through one table would also change the other.
  EXPECT_NE(newMigrationTable()->columns[0], tbl->columns[0]) << "each build has its own columns";
}

}  // namespace
}  // namespace velmora::orm
