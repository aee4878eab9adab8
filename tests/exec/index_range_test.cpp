// Range reads through a one-column index: the same rows, in the same order,
// as the scan gives, over texts the comparison reads in different ways
// (numbers in many spellings, texts that are no numbers, empty texts, the
// word null, NULL, integers beyond 2^53), and candidates that are every row
// the range can hold and, over plain numbers, not many more.
#include "velmoradb/exec/operators/index_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "db_fixture.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/value_order.h"
#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/query/parser.h"

namespace velmora::testing {
namespace {

// Texts of every kind a range meets; NULL is the SQL NULL.
const std::vector<std::string> kValues = {
    "5",
    "05",
    "+5",
    "5.0",
    "5.5",
    "-5",
    "-5.25",
    "-0",
    "0",
    "0.0",
    "0.25",
    "-0.5",
    "10",
    "9",
    "99",
    "100",
    "1_000",
    "1000",
    "1e3",
    "1.5e+20",
    "1e-07",
    "inf",
    "-inf",
    "nan",
    "12a",
    "5a",
    "abc",
    "-x",
    "",
    "null",
    "NULL",
    "Null",
    "NULL!",
    "m|z",
    "é",
    "9007199254740993",
    "9007199254740992",
    "-9223372036854775808",
    "9223372036854775807",
    "99999999999999999999",
    "123.0",
    "1234.5",
    "12.3",
};

class IndexRangeTest : public DatabaseTest {
 protected:
  IndexRangeTest() : DatabaseTest("index_range") {}

  void SetUp() override {
    DatabaseTest::SetUp();
    must("CREATE TABLE t (id TEXT PRIMARY KEY, v TEXT, w TEXT)");
    for (size_t i = 0; i < kValues.size(); ++i)
      must("INSERT INTO t (id, v, w) VALUES ('r" + std::to_string(i) + "', '" + kValues[i] +
           "', 'w" + std::to_string(i % 3) + "')");
    must("INSERT INTO t (id, v, w) VALUES ('rn', NULL, 'w0')");
    must("INSERT INTO t (id, w) VALUES ('rm', 'w1')");
  }
  // In the order the statement gives them.
  std::vector<std::string> rowsOf(const std::string& sql) {
    return resultLines(runExpectingSuccess(sql), false);
  }
  bool takesIndex(const std::string& sql) {
    return indexCandidateRows(ctx_, *parse(sql)->stmts().front()).has_value();
  }
};

const std::vector<std::string> kRanges = {
    "v < 5",
    "v <= 5",
    "v > 5",
    "v >= '5'",
    "v BETWEEN 0 AND 10",
    "v BETWEEN '-6' AND '0'",
    "v BETWEEN -6 AND -0.25",
    "v > 5.5",
    "v < -1000",
    "v >= 1000 AND v < 1001",
    "v > 10 AND v <= 100",
    "v > 9007199254740992",
    "v >= 9007199254740993 AND v <= 9007199254740993",
    "v < -9223372036854775807",
    "v > 10000000000000000000.5",
    "v BETWEEN '1e-8' AND '1e-6'",
    "v > 'inf'",
    "v < 'a'",
    "v > 'm'",
    "v BETWEEN 'N' AND 'nz'",
    "v >= ''",
    "v < ''",
    "v BETWEEN 5 AND 'x'",
    "v > 12 AND w = 'w1'",
    "v >= 'nan'",
    "v < 100 ORDER BY v DESC",
    "v BETWEEN 1 AND 9999 LIMIT 3",
};

// Each range through the index gives what the scan gives, row for row, also
// after rows change, after a reopen (the index is built again from the
// stored rows) and inside a transaction that wrote rows of its own.
TEST_F(IndexRangeTest, SameRowsInTheSameOrderAsTheScan) {
  auto runAll = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : kRanges) out.push_back(rowsOf("SELECT id, v FROM t WHERE " + r));
    return out;
  };
  auto compare = [&](const std::vector<std::vector<std::string>>& scan, const char* when) {
    for (size_t i = 0; i < kRanges.size(); ++i)
      EXPECT_EQ(rowsOf("SELECT id, v FROM t WHERE " + kRanges[i]), scan[i])
          << when << ": " << kRanges[i];
  };
  const auto scan = runAll();
  must("CREATE INDEX ON t (v)");
  compare(scan, "fresh index");
  size_t taken = 0;
  for (const auto& r : kRanges) taken += takesIndex("SELECT id FROM t WHERE " + r);
  EXPECT_EQ(taken, kRanges.size() - 1);  // NaN bounds keep the scan

  must("UPDATE t SET v = '' WHERE id = 'r0'");
  must("UPDATE t SET v = '7' WHERE id = 'r29'");  // was the word null
  must("DELETE FROM t WHERE id = 'r12'");
  must("INSERT INTO t (id, v) VALUES ('s1', '0007'), ('s2', 'nULl'), ('s3', '')");
  must("DROP INDEX t.v");
  const auto changed = runAll();
  must("CREATE INDEX ON t (v)");
  compare(changed, "after changes");
  reopen();
  compare(changed, "after a reopen");
  must("DROP INDEX t.v");

  // A transaction's own writes: the same rows with the index and without.
  auto inTxn = [&] {
    must("BEGIN");
    must("INSERT INTO t (id, v) VALUES ('x1', '6'), ('x2', '')");
    must("UPDATE t SET v = '-3' WHERE id = 'r1'");
    auto rows = runAll();
    must("ROLLBACK");
    return rows;
  };
  const auto txnScan = inTxn();
  must("CREATE INDEX ON t (v)");
  EXPECT_EQ(inTxn(), txnScan);
  compare(changed, "after the rollback");
}

// A composite index answers no range on its first column by itself; the
// results stay those of the scan with it present.
TEST_F(IndexRangeTest, CompositeIndexKeepsTheScanRows) {
  std::vector<std::vector<std::string>> scan;
  for (const auto& r : kRanges) scan.push_back(rowsOf("SELECT id FROM t WHERE " + r));
  must("CREATE INDEX ON t (v, w)");
  for (size_t i = 0; i < kRanges.size(); ++i)
    EXPECT_EQ(rowsOf("SELECT id FROM t WHERE " + kRanges[i]), scan[i]) << kRanges[i];
}

// Whether `key` satisfies lo <= key <= hi as the comparison operators read it.
bool inRange(const std::string& key, const IndexRange& r) {
  auto cmp = [](const std::string& a, const std::string& b) {
    switch (compareNumberTexts(a, b)) {
      case NumOrder::noLess:
        return -1;
      case NumOrder::noEqual:
        return 0;
      case NumOrder::noGreater:
        return 1;
      case NumOrder::noUnordered:
        return 2;
      default:
        return cmpStrings(a, b);
    }
  };
  int lo = r.lo ? cmp(key, *r.lo) : 1;
  int hi = r.hi ? cmp(key, *r.hi) : -1;
  return lo != 2 && hi != 2 && lo >= 0 && hi <= 0;
}

// Random keys of every kind and random bounds: the candidates hold every
// row in range. Over an index of plain integers they hold no other row.
TEST(IndexRangeKeys, HoldEveryRowInRange) {
  std::mt19937 rng(29);
  auto index = newTableIndex();
  std::vector<std::string> keys = kValues;
  for (int i = 0; i < 400; ++i) {
    int64_t n = static_cast<int64_t>(rng() % 200000) - 100000;
    switch (rng() % 4) {
      case 0:
        keys.push_back(std::to_string(n));
        break;
      case 1:
        keys.push_back(std::to_string(n / 100) + "." + std::to_string(rng() % 100));
        break;
      case 2:
        keys.push_back(std::to_string(n) + "e" + std::to_string(rng() % 30));
        break;
      default:
        keys.push_back(std::to_string(n % 1000));
        break;
    }
  }
  for (size_t i = 0; i < keys.size(); ++i)
    insertIndexEntry(index, keys[i], RowRef("t.k" + std::to_string(i), ""));
  auto bound = [&]() -> std::optional<std::string> {
    if (rng() % 6 == 0) return std::nullopt;
    if (rng() % 3 == 0) return keys[rng() % keys.size()];
    return std::to_string(static_cast<int64_t>(rng() % 2000) - 1000);
  };
  int answered = 0;
  for (int q = 0; q < 300; ++q) {
    IndexRange range{bound(), bound()};
    std::vector<std::string> got;
    if (!indexRangeRowKeys(index, range, got)) continue;  // a NaN bound, or the scan costs less
    ++answered;
    std::set<std::string> found(got.begin(), got.end());
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!inRange(keys[i], range)) continue;
      EXPECT_TRUE(found.count("t.k" + std::to_string(i)))
          << keys[i] << " in [" << range.lo.value_or("-") << ", " << range.hi.value_or("+") << "]";
    }
  }

  EXPECT_GT(answered, 100);

  // Over plain integers and one far longer: the rows in range and the ones
  // at inclusive ends, or the scan (-1) where a walk would pass over most
  // of the index (here the keys a 12-digit walk meets) for few rows.
  auto plain = newTableIndex();
  for (int i = -50000; i < 50000; ++i)
    insertIndexEntry(plain, std::to_string(i), RowRef("t." + std::to_string(i), ""));
  insertIndexEntry(plain, "912345678901", RowRef("t.far", ""));
  using Bound = std::optional<std::string>;
  struct Case {
    Bound lo, hi;
    int rows;
  };
  for (const Case& c : std::vector<Case>{{"100", "199", 100},
                                         {"-1050", "-951", 100},
                                         {"-50", "49", 100},
                                         {"9990", "10089", 100},
                                         {"49990", "60000", 10},
                                         {"0.5", "1.5", 2},
                                         {"49000", "99999", 1000},
                                         {"49000", std::nullopt, -1},
                                         {"912345678901", std::nullopt, 1},
                                         {std::nullopt, "-49900", 101},
                                         {"100000000000", std::nullopt, -1}}) {
    std::vector<std::string> got;
    const bool answered = indexRangeRowKeys(plain, {c.lo, c.hi}, got);
    EXPECT_EQ(answered ? static_cast<int>(got.size()) : -1, c.rows)
        << c.lo.value_or("-") << " .. " << c.hi.value_or("+");
  }
  // A walk told how many row keys its caller takes at most stops past them.
  for (size_t most : {99, 100}) {
    std::vector<std::string> got;
    const bool answered = indexRangeRowKeys(plain, {"100", "199"}, got, most);
    EXPECT_EQ(answered, most == 100) << most;
    EXPECT_LE(got.size(), 100u);
  }
}

}  // namespace
}  // namespace velmora::testing
