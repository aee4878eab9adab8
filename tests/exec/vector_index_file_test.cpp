// Index files of vector indexes: their byte form refuses damage, an open
// takes the graph from the file and links only the rows written since, and
// an open whose file cannot serve the rows builds the graph as CREATE INDEX
// does.
#include "velmoradb/exec/rows/vector_index_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "db_fixture.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/storage/fileops.h"

namespace velmora::testing {
namespace {

const VectorIndexShape kShape{16, 200, vec::DistanceMetric::dmCosine};
constexpr const char* kKey = "docs.emb";

std::vector<float> vectorOf(int i) {
  std::mt19937 gen(static_cast<uint32_t>(i) * 2654435761u);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  return {u(gen), u(gen), u(gen), u(gen)};
}

std::string vectorText(const std::vector<float>& v) {
  std::ostringstream out;
  out.precision(9);
  out << '[';
  for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
  out << ']';
  return out.str();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class VectorIndexFileTest : public DatabaseTest {
 protected:
  VectorIndexFileTest() : DatabaseTest("vector_file") {}

  void insertRows(int from, int to) {
    std::string sql = "INSERT INTO docs (id, emb) VALUES ";
    for (int i = from; i < to; ++i)
      sql += (i > from ? ", (" : "(") + std::to_string(i) + ", '" + vectorText(vectorOf(i)) + "')";
    ASSERT_TRUE(run(sql).success);
  }
  void makeIndexedTable(int rows) {
    ASSERT_TRUE(run("CREATE TABLE docs (id INT PRIMARY KEY, emb TEXT)").success);
    insertRows(0, rows);
    ASSERT_TRUE(run("CREATE INDEX ON docs (emb) USING HNSW").success);
  }
  std::shared_ptr<vec::HNSWIndex> index() { return ctx_->vectorIndexes.at(kKey); }
  std::string path() const { return vectorIndexFilePath(dir_, kKey); }
  // The graph in the file as it stands.
  vec::HNSWGraph fileGraph() {
    auto g = decodeVectorIndexFile(readFile(path()), kKey, kShape);
    EXPECT_TRUE(g.has_value());
    return g.value_or(vec::HNSWGraph{});
  }
  // The graph CREATE INDEX builds from the rows as they stand now.
  vec::HNSWGraph freshBuild() {
    EXPECT_TRUE(run("CREATE INDEX ON docs (emb) USING HNSW").success);
    return index()->graph();
  }
  // The row's own vector is its nearest neighbour, at distance 0.
  void expectFound(int id, const std::vector<float>& v) {
    auto hits = index()->searchEx(v, 1, vec::DistanceMetric::dmCosine);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, rowDocId("docs.id=" + std::to_string(id))) << id;
    EXPECT_NEAR(hits[0].distance, 0.0, 1e-6) << id;
  }
};

TEST_F(VectorIndexFileTest, ByteFormRefusesAnyDamage) {
  makeIndexedTable(12);
  const vec::HNSWGraph g = index()->graph();
  const std::string bytes = encodeVectorIndexFile(kKey, kShape, g);
  EXPECT_EQ(readFile(path()), bytes);  // CREATE INDEX wrote the file
  auto back = decodeVectorIndexFile(bytes, kKey, kShape);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == g);

  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string flipped = bytes;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x10);
    EXPECT_FALSE(decodeVectorIndexFile(flipped, kKey, kShape).has_value()) << "byte " << i;
  }
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(decodeVectorIndexFile(bytes.substr(0, n), kKey, kShape).has_value()) << "length " << n;
  EXPECT_FALSE(decodeVectorIndexFile(bytes, "docs.other", kShape).has_value());
  EXPECT_FALSE(decodeVectorIndexFile(bytes, kKey, VectorIndexShape{8, 200, kShape.metric}).has_value());
}

TEST_F(VectorIndexFileTest, OpenTakesTheGraphFromTheFile) {
  makeIndexedTable(150);
  // A graph the rows could have built, though not in key order: were the
  // open to build the index, it would not come out like this.
  auto planted = vec::newHNSWIndex(4, 16, 200, vec::DistanceMetric::dmCosine);
  for (int i = 149; i >= 0; --i)
    planted->insert(rowDocId("docs.id=" + std::to_string(i)), vectorOf(i), {});
  ASSERT_NE(planted->graph().links, index()->graph().links);
  writeVectorIndexFile(dir_, kKey, kShape, planted->graph());
  writeFile(path() + ".tmp", "left by a write that stopped");

  reopen();
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
  EXPECT_TRUE(index()->graph() == planted->graph());
  EXPECT_EQ(index()->dimensions(), 4);
  for (int i : {0, 77, 149}) expectFound(i, vectorOf(i));
  auto hits = index()->searchEx(vectorOf(5), 1, vec::DistanceMetric::dmCosine);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].metadata.at("key"), "docs.id=5");  // metadata comes from the rows
}

TEST_F(VectorIndexFileTest, RowsWrittenSinceAreLinkedAtOpenAndTheFileFollows) {
  makeIndexedTable(120);
  const vec::HNSWGraph atCreate = index()->graph();
  insertRows(120, 160);
  const std::vector<float> moved = {0.5f, -0.25f, 1.0f, 0.125f};
  ASSERT_TRUE(run("UPDATE docs SET emb = '" + vectorText(moved) + "' WHERE id = 3").success);
  EXPECT_EQ(readFile(path()), encodeVectorIndexFile(kKey, kShape, atCreate));  // writes leave the file

  reopen();
  EXPECT_EQ(index()->size(), 160u);
  for (int i : {120, 140, 159}) expectFound(i, vectorOf(i));
  expectFound(3, moved);
  // The first nodes are the file's, in its order; the new rows follow.
  vec::HNSWGraph now = index()->graph();
  EXPECT_TRUE(std::equal(atCreate.ids.begin(), atCreate.ids.end(), now.ids.begin()));
  EXPECT_TRUE(fileGraph() == now);  // the open wrote the file again

  reopen();
  EXPECT_TRUE(index()->graph() == now);
}

TEST_F(VectorIndexFileTest, OpenBuildsWhenTheFileCannotServeTheRows) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a damaged file", [this] {
         std::string bytes = readFile(path());
         bytes[bytes.size() / 2] ^= 0x01;
         writeFile(path(), bytes);
       }},
      {"a cut file", [this] { std::filesystem::resize_file(path(), 100); }},
      {"no file", [this] { std::filesystem::remove(path()); }},
      {"a graph of other rows", [this] {
         auto other = vec::newHNSWIndex(4, 16, 200, vec::DistanceMetric::dmCosine);
         for (int i = 0; i < 60; ++i) other->insert(rowDocId("docs.id=" + std::to_string(i + 1000)), vectorOf(i), {});
         writeVectorIndexFile(dir_, kKey, kShape, other->graph());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run("DROP TABLE IF EXISTS docs").success);
    makeIndexedTable(80);
    insertRows(80, 90);  // rows the file does not hold, which a build takes in key order
    c.change();
    reopen();
    const vec::HNSWGraph opened = index()->graph();
    EXPECT_EQ(opened.ids.size(), 90u);
    EXPECT_TRUE(fileGraph() == opened);  // a sound file for the next open
    EXPECT_TRUE(opened == freshBuild());
  }
}

TEST_F(VectorIndexFileTest, DeletedRowsLeaveTheGraphAtOpen) {
  makeIndexedTable(150);
  uint64_t entry = 0;
  ASSERT_TRUE(index()->entryPoint(entry));
  std::set<int> deleted;
  for (int i = 0; i < 150; i += 7) deleted.insert(i);
  for (int i = 0; i < 150; ++i)
    if (rowDocId("docs.id=" + std::to_string(i)) == entry) deleted.insert(i);  // the entry point goes too
  for (int i : deleted) ASSERT_TRUE(run("DELETE FROM docs WHERE id = " + std::to_string(i)).success);
  const vec::HNSWGraph before = index()->graph();

  reopen();
  const vec::HNSWGraph opened = index()->graph();
  EXPECT_EQ(opened.ids.size(), 150 - deleted.size());
  for (int i = 0; i < 150; ++i) {
    const bool present = std::count(opened.ids.begin(), opened.ids.end(), rowDocId("docs.id=" + std::to_string(i)));
    EXPECT_EQ(present, !deleted.count(i)) << i;
    if (present) expectFound(i, vectorOf(i));
  }
  EXPECT_TRUE(fileGraph() == opened);   // written again without them
  EXPECT_FALSE(opened == freshBuild());  // taken from the file, not built again
}

TEST_F(VectorIndexFileTest, DropIndexAndDropTableRemoveTheFile) {
  makeIndexedTable(5);
  ASSERT_TRUE(std::filesystem::exists(path()));
  ASSERT_TRUE(run("DROP INDEX docs.emb").success);
  EXPECT_FALSE(std::filesystem::exists(path()));
  ASSERT_TRUE(run("CREATE INDEX ON docs (emb) USING HNSW").success);
  ASSERT_TRUE(std::filesystem::exists(path()));
  ASSERT_TRUE(run("DROP TABLE docs").success);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// Fails every open of an index file's temporary.
class IndexFileTrap : public FileOps {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    if (path.size() > 9 && path.compare(path.size() - 9, 9, ".hnsw.tmp") == 0) {
      errno = ENOSPC;
      return -1;
    }
    return FileOps::open(path, flags, mode);
  }
};

TEST_F(VectorIndexFileTest, UnwritableFileLeavesTheIndexWorking) {
  IndexFileTrap trap;
  setFileOps(&trap);
  makeIndexedTable(30);
  setFileOps(nullptr);
  EXPECT_FALSE(std::filesystem::exists(path()));
  expectFound(12, vectorOf(12));
  reopen();
  expectFound(12, vectorOf(12));
  EXPECT_TRUE(std::filesystem::exists(path()));
}

}  // namespace
}  // namespace velmora::testing
