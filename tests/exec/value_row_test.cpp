// The compact row type: map behaviour (lookup, insert, overwrite, erase,
// iteration in insertion order), shared names, and copies being independent.
#include "velmoradb/exec/rows/value_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmoradb/exec/rows/row_values.h"

namespace velmora {
namespace {

std::string text(const ValueRow& row, const std::string& name) {
  auto it = row.find(name);
  return it == row.end() ? "<none>" : toString(it->second);
}

TEST(ValueRow, BehavesAsAMapKeepingInsertionOrder) {
  ValueRow row{{"b", Value::ofString("1")}, {"a", Value::ofInt64(2)}};
  EXPECT_EQ(row.size(), 2u);
  EXPECT_TRUE(row.emplace("b", Value::ofString("ignored")).second == false);
  EXPECT_EQ(text(row, "b"), "1");
  EXPECT_FALSE(row.insert_or_assign("b", Value::ofString("3")).second);
  EXPECT_TRUE(row.try_emplace("c").second);
  row["d"] = Value::ofString("a long text that does not fit in place at all");
  EXPECT_TRUE(row.at("c").isNull());
  EXPECT_THROW(row.at("zz"), std::out_of_range);
  EXPECT_EQ(row.count("a"), 1u);
  EXPECT_EQ(row.count("A"), 0u);  // names are case-sensitive

  std::vector<std::string> seen;
  for (const auto& [name, v] : row) seen.push_back(name + "=" + toString(v));
  EXPECT_EQ(seen, (std::vector<std::string>{"b=3", "a=2", "c=\\N", "d=a long text that does not fit in place at all"}));

  EXPECT_EQ(row.erase("a"), 1u);
  EXPECT_EQ(row.erase("a"), 0u);
  auto it = row.erase(row.find("b"));
  EXPECT_EQ(it->first, "c");
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(text(row, "d"), "a long text that does not fit in place at all");
  for (auto& [name, v] : row) v = Value::ofString(name + "!");
  EXPECT_EQ(text(row, "c"), "c!");
  row.clear();
  EXPECT_TRUE(row.empty());
  EXPECT_EQ(row.find("c"), row.end());
}

TEST(ValueRow, NamesAreSharedAndCopiesIndependent) {
  EXPECT_EQ(&internColumnName("score"), &internColumnName(std::string("sco") + "re"));
  ValueRow a{{"score", Value::ofString("1")}};
  ValueRow b = a;
  EXPECT_EQ(&a.begin()->first, &b.begin()->first);
  b["score"] = Value::ofString("2");
  b["other"] = Value::ofString("x");
  EXPECT_EQ(text(a, "score"), "1");
  EXPECT_EQ(a.size(), 1u);
  ValueRow c = std::move(b);
  EXPECT_EQ(text(c, "other"), "x");
  a = c;  // assignment replaces every cell
  EXPECT_EQ(text(a, "score"), "2");
  EXPECT_EQ(a.size(), 2u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Reading one cell of a stored row in place gives what the decoded row holds.
TEST(ValueRow, StoredRowReadInPlaceMatchesTheDecodedRow) {
  struct Case {
    const char* keyPart;
    const char* text;
  };
  const Case cases[] = {
      {"id=7", "name=ann,grp=3"},
      {"id=7", " name = a\\,b\\=c , grp=3,grp=4"},  // blanks around names, escapes, later segment wins
      {"a=1:b=x\\:y", "a=text loses,c=\\N"},        // composite key; key columns win over the text
      {"id=1", "$key=odd,$value=odder,broken,=empty name"},
      {"nokey", ""},
  };
  const char* names[] = {"id", "name", " name ", "grp", "a", "b", "c", "$key", "$value", "", "missing"};
  for (const auto& c : cases) {
    ValueRow decoded = ValueRow::storedEntry(c.keyPart, c.text);
    ASSERT_FALSE(decoded.empty());  // first use decodes
    EXPECT_FALSE(decoded.storedPending());
    for (const char* name : names) {
      ValueRow lazy = ValueRow::storedEntry(c.keyPart, c.text);
      std::string got;
      bool found = lazy.peekStoredText(name, got);
      EXPECT_TRUE(lazy.storedPending());
      auto it = decoded.find(name);
      ASSERT_EQ(found, it != decoded.end()) << c.keyPart << " | " << c.text << " | " << name;
      if (found) EXPECT_EQ(got, it->second.strVal()) << c.keyPart << " | " << c.text << " | " << name;
    }
    // The names listed without decoding, each at its first place, are the
    // decoded row's after "$key" and "$value".
    ValueRow lazy = ValueRow::storedEntry(c.keyPart, c.text);
    std::vector<std::string_view> listed;
    ASSERT_TRUE(lazy.storedNames(listed));
    EXPECT_TRUE(lazy.storedPending());
    std::vector<std::string> distinct = {"$key", "$value"}, held;
    for (std::string_view n : listed) {
      if (std::find(distinct.begin(), distinct.end(), n) == distinct.end())
        distinct.emplace_back(n);
    }
    for (const auto& [name, v] : decoded) held.push_back(name);
    EXPECT_EQ(distinct, held) << c.keyPart << " | " << c.text;
    EXPECT_FALSE(decoded.storedNames(listed));
  }
  // Copies of an undecoded row decode on their own; reading many cells decodes once.
  ValueRow a = ValueRow::storedEntry("id=1", "x=1,y=2");
  ValueRow b = a;
  b["x"] = Value::ofString("9");
  std::string got;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(a.peekStoredText("y", got));
  EXPECT_FALSE(a.storedPending());
  EXPECT_EQ(got, "2");
  EXPECT_EQ(text(a, "x"), "1");
  EXPECT_EQ(text(b, "x"), "9");
  EXPECT_EQ(b.size(), 5u);  // $key, $value, x, y, id
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Every cell of tricky stored rows read in place, across rows read in turn
// and through one row object made again for each entry, gives what the
// decoded row holds; the text columns agree with the row-text reader.
TEST(ValueRow, StoredRowsReadLazilyMatchAFullDecode) {
  const std::string longText(3000, 'x');
  const std::string longEscaped = "a\\,b\\=c\\\\" + longText + "\\,";
  struct Case {
    std::string keyPart;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"id=1", "a=x\\,y\\=z,b=\\\\,c=tail\\"},            // escaped separators, a trailing backslash
      {"id=2", "a=1,b=2,a=3,b=,a=4"},                      // repeated names: the last wins
      {"id=3", "id=from text,x=1"},                        // the key column wins over the text
      {"k1=a\\:b:k2=c\\=d", "k2=text,k1=text,z=9"},        // composite key with escapes
      {"id=4", "n=\\\\N,m=null,e=,f="},                    // NULLs and empty texts
      {"id=5", "big=" + longEscaped + ",small=s"},         // long texts
      {"id=6", "naïve=日本語,ü=ß\\,é,名前=値"},            // unicode names and values
      {"id=7", " sp = v w ,\tt\t=1,junk,,=empty name,"},  // blanks, junk and empty segments
      {"id=8", "$key=odd,$value=odder,q=1"},               // segments named like the pseudo columns
      {"nokey", ""},
      {"id=9", "a==b,c=d=e"},
      {"id=10", "first=" + std::string(100, 'y') + ",mid=a=b, last =" + std::string(70, 'z') + "=,,z=1"},
  };
  auto namesOf = [](const ValueRow& decoded) {
    std::vector<std::string> names;
    for (const auto& [name, v] : decoded) names.push_back(name);
    for (const char* missing : {"missing", "A", "", "id "}) {
      if (!decoded.contains(missing)) names.push_back(missing);
    }
    return names;
  };
  auto expectSame = [](const ValueRow& lazy, const ValueRow& decoded, const std::string& name, const Case& c) {
    std::string got;
    const bool found = lazy.peekStoredText(name, got);
    auto it = decoded.find(name);
    ASSERT_EQ(found, it != decoded.end()) << c.keyPart << " | " << c.text << " | " << name;
    if (found) {
      EXPECT_EQ(got, it->second.strVal()) << c.keyPart << " | " << c.text << " | " << name;
    }
  };

  std::vector<ValueRow> decoded, lazy;
  std::vector<std::vector<std::string>> names;
  for (const auto& c : cases) {
    decoded.push_back(ValueRow::storedEntry(c.keyPart, c.text));
    names.push_back(namesOf(decoded.back()));
    lazy.push_back(ValueRow::storedEntry(c.keyPart, c.text));
    for (auto& [name, text] : parseRowData(c.text)) {
      EXPECT_TRUE(decoded.back().contains(name)) << c.text << " | " << name;
      bool keyColumn = false;
      for (auto& [keyName, keyValue] : parseKeyPart(c.keyPart)) keyColumn = keyColumn || keyName == name;
      if (!keyColumn) {
        EXPECT_EQ(decoded.back().at(name).strVal(), text) << c.text << " | " << name;
      }
    }
  }
  // One cell of each row in turn: more rows than splits are kept at once.
  for (size_t round = 0; round < 12; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      if (round < names[i].size()) expectSame(lazy[i], decoded[i], names[i][round], cases[i]);
    }
  }
  // One row object made again for every entry, each read in full.
  ValueRow reused;
  for (size_t pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < cases.size(); ++i) {
      reused.resetStoredEntry(cases[i].keyPart, cases[i].text);
      ASSERT_TRUE(reused.storedPending());
      for (const auto& name : names[i]) expectSame(reused, decoded[i], name, cases[i]);
      if (pass == 1) {
        EXPECT_EQ(reused.size(), decoded[i].size());  // decoded in place of the last entry
      }
    }
  }
}

}  // namespace
}  // namespace velmora
