// Row key and row text: escaping, encoding of statement rows, key-part
// reading, index keys and search document ids.
#include "velmoradb/exec/rows/row_format.h"

#include <gtest/gtest.h>

#include <random>

#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora {
namespace {

TableDef tableWithKey(std::vector<std::string> pk) {
  TableDef def;
  def.name = "t";
  def.primaryKey = std::move(pk);
  return def;
}

TEST(RowFormatTest, EscapeRoundTrip) {
  struct Case {
    std::string value, stored;
  } cases[] = {
      {"a,b=c\\d", "a\\,b\\=c\\\\d"}, {"\\N", "\\\\N"}, {"", ""}, {"x:y", "x:y"},
      {"\\\\,", "\\\\\\\\\\,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeRowVal(c.value), c.stored) << c.value;
    EXPECT_EQ(unescapeRowVal(c.stored), c.value) << c.stored;
  }
  // A backslash before any other character, or at the end, stays.
  EXPECT_EQ(unescapeRowVal("\\N"), "\\N");
  EXPECT_EQ(unescapeRowVal("x\\"), "x\\");
  EXPECT_EQ(unescapeRowVal("a\\tb"), "a\\tb");
}

TEST(RowFormatTest, GetValueIgnoresCaseAndSkipsPositionsPastTheRow) {
  std::vector<std::string> cols = {"Name", "ID", "id"};
  EXPECT_EQ(getValue({"Ann", "7", "8"}, cols, "name"), "Ann");
  EXPECT_EQ(getValue({"Ann", "7", "8"}, cols, "id"), "7");
  EXPECT_EQ(getValue({"Ann"}, cols, "id"), "\\N");
  EXPECT_EQ(getValue({"Ann"}, cols, "missing"), "\\N");
  // Unicode simple lower-casing, not only ASCII.
  EXPECT_EQ(getValue({"v"}, {"ÄRGER"}, "ärger"), "v");
}

TEST(RowFormatTest, EncodeRows) {
  struct Case {
    std::vector<std::string> pk, cols;
    TextValues row;
    std::string keyPart, text;
  } cases[] = {
      {{"id"}, {"name", "id"}, {"Ann", "7"}, "id=7", "name=Ann"},
      {{"a", "b"}, {"a", "b", "c"}, {"1", "2", "x"}, "a=1:b=2", "c=x"},
      // The statement spells the key column in other letters: key uses the catalog's.
      {{"id"}, {"ID", "v"}, {"3", "w"}, "id=3", "v=w"},
      // A key column the statement does not supply is NULL.
      {{"a", "b"}, {"a", "c"}, {"1", "z"}, "a=1:b=\\\\N", "c=z"},
      // No primary key: the first column keys the row; missing values are "name=".
      {{}, {"x", "y", "z"}, {"1", "2"}, "x=1", "y=2,z="},
      {{}, {"x", "y"}, {}, "", "x=,y="},
      // Values past the column list are ignored; escapes apply to key and text.
      {{"k"}, {"k", "v"}, {"a=b", "c,d", "extra"}, "k=a\\=b", "v=c\\,d"},
      // A primary-key column without a value is not written as "name=".
      {{"k"}, {"v", "k"}, {"1"}, "k=\\\\N", "v=1"},
      {{"k"}, {"k", "", "v"}, {"1"}, "k=1", "v="},
  };
  for (const auto& c : cases) {
    EncodedRow enc = encodeRow(tableWithKey(c.pk), c.cols, c.row);
    EXPECT_EQ(enc.keyPart, c.keyPart);
    EXPECT_EQ(enc.text, c.text);
  }
  EXPECT_EQ(fullRowKey("t", "id=7"), "t.id=7");
  EXPECT_EQ(fullRowKey("t", ""), "t.");
}

TEST(RowFormatTest, CompositeKeyPartRestoresEveryColumn) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Values holding ":" (never escaped), escaped "=" and "," and NULL.
  std::vector<TextValues> rows = {
      {"1", "2"}, {"a:b=c", "x"}, {"x:", ":y"}, {"\\N", "p,q\\"}, {"", ""}, {"1:b=2", "3"},
  };
  TableDef def = tableWithKey({"a", "b"});
  for (const auto& row : rows) {
    EncodedRow enc = encodeRow(def, {"a", "b"}, row);
    EXPECT_EQ(parseKeyPart(enc.keyPart), (Pairs{{"a", row[0]}, {"b", row[1]}})) << enc.keyPart;
  }
  EXPECT_EQ(parseKeyPart("id=42"), (Pairs{{"id", "42"}}));
  EXPECT_EQ(parseKeyPart("x=1:2"), (Pairs{{"x", "1:2"}}));
  EXPECT_EQ(parseKeyPart("k="), (Pairs{{"k", ""}}));
  EXPECT_TRUE(parseKeyPart("").empty());
  EXPECT_TRUE(parseKeyPart("plain").empty());
}

TEST(RowFormatTest, IndexKeys) {
  std::vector<std::string> cols = {"c1", "C2", "c3"};
  EXPECT_EQ(indexKeyForRow("t.c1", "t", cols, {"a,b", "x"}), "a,b");  // raw, not escaped
  EXPECT_EQ(indexKeyForRow("t.c1.c2", "t", cols, {"\\N", "x"}), "\\N|x");
  EXPECT_EQ(indexKeyForRow("t.c3", "t", cols, {"1", "2"}), "\\N");
  EXPECT_EQ(indexKeyForRow("t.c2.c1", "t", cols, {"1", "2"}), "2|1");
}

TEST(RowFormatTest, DocIdIsWrappingHash) {
  EXPECT_EQ(rowDocId(""), 0u);
  EXPECT_EQ(rowDocId("a"), 97u);
  EXPECT_EQ(rowDocId("ab"), 97u * 31 + 98);
  // Bytes count unsigned, and the sum wraps modulo 2^64.
  EXPECT_EQ(rowDocId("\xff"), 255u);
  uint64_t h = 0;
  std::string key(40, 'z');
  for (unsigned char b : key) h = h * 31 + b;
  EXPECT_EQ(rowDocId(key), h);
}

// Whatever the values hold, the stored-row reader gives back every column the
// writer wrote: key columns (composite ones too) and text columns alike.
TEST(RowFormatTest, RandomRowsReadBackExactly) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab:,=\\N |";
  auto randomValue = [&] {
    std::string v;
    int n = int(rng() % 6);
    for (int i = 0; i < n; ++i) v.push_back(alphabet[rng() % alphabet.size()]);
    return v;
  };
  const std::vector<std::vector<std::string>> keys = {{"k1"}, {"k1", "k2"}, {"k1", "k2", "k3"}, {}};
  for (int round = 0; round < 2000; ++round) {
    TableDef def = tableWithKey(keys[size_t(round) % keys.size()]);
    std::vector<std::string> cols = {"k1", "k2", "k3", "c1", "c2"};
    TextValues row;
    for (size_t i = 0; i < cols.size(); ++i) row.push_back(randomValue());
    EncodedRow enc = encodeRow(def, cols, row);
    ValueRow back = decodeStoredRow(enc.keyPart, enc.text);
    for (size_t i = 0; i < cols.size(); ++i) {
      ASSERT_TRUE(back.count(cols[i])) << enc.keyPart << " | " << enc.text;
      EXPECT_EQ(valueToString(back.at(cols[i])), row[i])
          << cols[i] << ": " << enc.keyPart << " | " << enc.text;
    }
  }
}

}  // namespace
}  // namespace velmora
