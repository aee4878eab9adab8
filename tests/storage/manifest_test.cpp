/*
 * Checks the MANIFEST as text and as a file. The first tests render a listing to exact bytes and
 * feed the parser good, malformed and wrongly typed documents. The fixture then writes two real
 * tables and a MANIFEST that lists them, and its tests damage, move or remove those files before
 * reading the listing back. Reading opens the listed tables, so a listed table that is gone or
 * corrupt is left out of the result and does not fail the read. Writing goes through a temporary
 * file and a rename, so a failed write keeps the old document.
 */
#include "velmoradb/storage/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/json_bytes.h"

namespace velmora {
namespace {

using namespace testing_util;
namespace fs = std::filesystem;

TEST(Manifest, GoldenDocument) {
  SSTable a;
  a.id = 1;
  a.path = "db/sstables/1.sst";
  // One byte for each escaping case: a quote, a plain letter, a backslash, a newline and a control
  // character.
  a.minKey = std::string("\"q\\\n\x01", 5);
  // These bytes are not valid UTF-8. Keys can hold any bytes, so they are written raw and must
  // come back the same.
  a.maxKey = "\xff\xfe raw";
  a.entryCount = 2;
  SSTable b;
  b.id = 2;
  b.path = "db/sstables/2.sst";
  b.entryCount = 0;
  // The creation time is passed in, which keeps the text reproducible.
  std::string text = renderManifest({&a, &b}, 7, 1700000000);
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"sequence\": 7,\n"
            "  \"createdAt\": 1700000000,\n"
            "  \"sstables\": [\n"
            "    {\n"
            "      \"id\": 1,\n"
            "      \"path\": \"db/sstables/1.sst\",\n"
            "      \"level\": 0,\n"
            "      \"minKey\": \"\\\"q\\\\\\n\\u0001\",\n"
            "      \"maxKey\": \"\xff\xfe raw\",\n"
            "      \"entryCount\": 2\n"
            "    },\n"
            "    {\n"
            "      \"id\": 2,\n"
            "      \"path\": \"db/sstables/2.sst\",\n"
            "      \"level\": 0,\n"
            "      \"minKey\": \"\",\n"
            "      \"maxKey\": \"\",\n"
            "      \"entryCount\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  // Raw bytes and escapes read back unchanged.
  JsonValue doc = parseJson(text);
  const JsonValue& first = doc.member("sstables")->items[0];
  EXPECT_EQ(first.member("minKey")->text, a.minKey);
  EXPECT_EQ(first.member("maxKey")->text, a.maxKey);
}

TEST(Manifest, ParseRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  // The version is checked before the tables and must be the integer 1: the string "1", the number
  // 1.0, a missing member and a document that is no object all get the same message.
  const Case cases[] = {
      {R"({"version": 2, "sstables": []})", "Unsupported MANIFEST version"},
      {R"({"version": "1", "sstables": []})", "Unsupported MANIFEST version"},
      {R"({"version": 1.0, "sstables": []})", "Unsupported MANIFEST version"},
      {R"({"sstables": []})", "Unsupported MANIFEST version"},
      {R"([1])", "Unsupported MANIFEST version"},
      {R"({"version": 1})", "MANIFEST has no \"sstables\" array"},
      {R"({"version": 1, "sstables": {}})", "MANIFEST has no \"sstables\" array"},
      {R"({"version": 1, "sequence": 4, "sstables": []})", ""},
  };
  for (const auto& c : cases) {
    try {
      parseManifest(c.text);
      // Reached only if the text parsed, so a case that expects an error fails here.
      EXPECT_EQ(c.error, "") << c.text;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.error) << c.text;
    }
  }
  for (std::string bad : {"", "{", "{\"version\": 1,}", "nul", "{\"a\": \"\x01\"}", "[1 2]"}) {
    EXPECT_THROW(parseJson(bad), ValueError) << bad;
  }
  // Deep nesting has to end in a ValueError too, not in an exhausted stack.
  EXPECT_THROW(parseJson(std::string(200, '[')), ValueError);
  auto [listing, seq] = parseManifest(
      R"({"version": 1, "sequence": 9, "sstables": [{"path": "x/3.sst"}, 5, {"id": 4, "level": "2", "path": "4.sst"}]})");
  EXPECT_EQ(seq, 9);
  // Odd items are kept, not dropped: a missing id reads as 0, the bare 5 becomes an item without a
  // path, and the level given as a string reads as 0.
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0].id, 0);
  EXPECT_EQ(listing[0].level, 0);
  EXPECT_FALSE(listing[1].hasPath);
  EXPECT_EQ(listing[2].id, 4);
  EXPECT_EQ(listing[2].level, 0);
}

class ManifestFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "sstables");
    SSTable one = writeSSTable(std::vector<Entry>{{"a", "1", 1, false}}, dir / "sstables/1.sst", 0);
    SSTable two = writeSSTable(std::vector<Entry>{{"b", "2", 2, false}}, dir / "sstables/2.sst", 0);
    // writeSSTable is not given an id, so the ids are set by hand before the MANIFEST records
    // them.
    one.id = 1;
    two.id = 2;
    writeManifest(dir.path(), {&one, &two}, 3);
  }
  // GoogleTest builds a new fixture object for each test, so every test damages its own folder.
  TempDir dir;
};

TEST_F(ManifestFiles, WriteThenRead) {
  EXPECT_FALSE(fs::exists(dir / "MANIFEST.tmp"));
  std::vector<int64_t> listed;
  auto [tables, seq] = readManifest(dir.path(), &listed);
  EXPECT_EQ(seq, 3);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].id, 1);
  EXPECT_EQ(tables[1].id, 2);
  EXPECT_EQ(tables[1].path, dir / "sstables/2.sst");
  EXPECT_EQ(listed, (std::vector<int64_t>{1, 2}));
}

TEST_F(ManifestFiles, MissingAndEmpty) {
  fs::remove(dir / "MANIFEST");
  EXPECT_TRUE(readManifest(dir.path()).first.empty());
  // An empty file counts as no MANIFEST, although parseJson refuses empty text.
  writeFile(dir / "MANIFEST", "");
  auto [tables, seq] = readManifest(dir.path());
  EXPECT_TRUE(tables.empty());
  EXPECT_EQ(seq, 0);
}

TEST_F(ManifestFiles, DeletedAndCorruptTables) {
  fs::remove(dir / "sstables/1.sst");
  std::string bytes = readFile(dir / "sstables/2.sst");
  // Flipping a single bit keeps the file size, so only the checksum can reveal the change.
  bytes[45] = char(bytes[45] ^ 1);
  writeFile(dir / "sstables/2.sst", bytes);
  ::testing::internal::CaptureStdout();
  auto [tables, seq] = readManifest(dir.path());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(tables.empty());
  std::string p = dir / "sstables/2.sst";
  // The whole output is compared, which also shows that the deleted table 1 is skipped without a
  // warning.
  EXPECT_EQ(out, "[WARN] MANIFEST references corrupt SSTable: " + p + " \u2014 SSTable CRC check failed: " +
                     p + "\n");
}

TEST_F(ManifestFiles, ListedTablesOpenFromTheirOwnFolder) {
  // A copied database whose MANIFEST names the original location.
  TempDir copy;
  fs::copy(dir.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // With the original tables gone, opening the paths as listed would fail; the tables must be
  // found beside the copied MANIFEST.
  fs::remove_all(dir / "sstables");
  auto [tables, seq] = readManifest(copy.path());
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].path, copy / "sstables/1.sst");
  EXPECT_EQ(*readSSTableEntry(tables[0], "a"), (Entry{"a", "1", 1, false}));
}

TEST_F(ManifestFiles, FailedRenameKeepsOldDocument) {
  std::string before = readFile(dir / "MANIFEST");
  FaultyFileOps ops;
  // Installed after SetUp has written its files, so the faults hit only the writes below.
  ScopedFileOps scope(&ops);
  ops.failNth(FaultyFileOps::Op::rename, 1);
  EXPECT_THROW(writeManifest(dir.path(), {}, 9), IOError);
  // The second attempt fails at the sync, before the new document could replace the old one.
  ops.failNth(FaultyFileOps::Op::fsync, 1);
  EXPECT_THROW(writeManifest(dir.path(), {}, 9), IOError);
  EXPECT_EQ(readFile(dir / "MANIFEST"), before);
  // A failed write also removes its temporary file.
  EXPECT_FALSE(fs::exists(dir / "MANIFEST.tmp"));
}

}  // namespace
}  // namespace velmora
