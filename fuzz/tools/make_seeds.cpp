// Writes the seeds of the binary-format targets (tables, MANIFEST, logs, whole
// store directories, wire values and server answers) with the engine's own
// writers: fuzz_make_seeds <seeds folder>. Run again when a format changes.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dir_image.h"
#include "clients/fake_server.h"
#include "fuzz_support.h"
#include "velmoradb/exec/rows/vector_index_file.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/sstable.h"
#include "velmoradb/storage/wal.h"

using namespace velmora;
namespace fs = std::filesystem;
using client::FieldKind;
using client::WireValue;

namespace {

// Set by main before the seed functions run, since put resolves every path against it.
fs::path root;

void put(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  fuzz::writeFileBytes((root / target / name).string(), bytes);
}

// The lock ends with this call, so callers can go on to put or close the store.
void flush(const LSMTreePtr& store) {
  std::lock_guard<std::mutex> hold(store->treeLock());
  store->flushUnsafe();
}

// One database directory is taken through several states and packed after each, so the order of
// the steps decides what every seed holds.
void storeSeeds() {
  std::string dir = fuzz::freshScratchDir("seeds");
  {
    // Keys stand in ascending order, as the sstable target demands of a loaded index.
    std::vector<Entry> entries = {{"t.a", "x=1,y=2", 1, false}, {"t.b", "", 2, true}, {"u.k=1:j=2", "v=\\,", 3, false}};
    SSTable t = writeSSTable(entries, dir + "/one.sst", 0);
    close(t);
    put("sstable", "three-entries.sst", fuzz::readFileBytes(dir + "/one.sst"));
    SSTable e = writeSSTable(std::vector<Entry>{}, dir + "/empty.sst", 0);
    close(e);
    put("sstable", "empty.sst", fuzz::readFileBytes(dir + "/empty.sst"));
  }
  std::string db = dir + "/db";
  {
    LSMTreePtr store = newLSMTree(db, 1 << 16);
    store->put("t.a", "1");
    store->put("t.b", "2");
    // Flushing here means the later delete of t.a refers to a key that has already left the
    // memtable.
    flush(store);
    store->put("t.c", "3");
    store->del("t.a");
    store->put("_schema:x", "CREATE TABLE t (a INT)");
    store->close();
  }
  put("manifest", "one-table", fuzz::readFileBytes(db + "/MANIFEST"));
  // A clean close empties the live log, so the log seed is written directly.
  std::string walDir = dir + "/wal";
  {
    // A folder of its own keeps db's live log empty until that state has been packed. The records
    // repeat the three writes the store took after its flush, numbered 1 to 3, and the commit
    // carries the last number.
    WriteAheadLog wal(walDir, false, false);
    wal.writePut("t.c", "3", 1);
    wal.writeDelete("t.a", 2);
    wal.writePut("_schema:x", "CREATE TABLE t (a INT)", 3);
    wal.writeCommit(3);
    wal.close();
  }
  std::string log = fuzz::readFileBytes(walDir + "/wal.log");
  put("wal", "puts-and-delete", log);
  put("store_dir", "table-and-empty-log", fuzz::packDirImage(db));
  // Puts the written log in place of the emptied one; this has to come after the pack above and
  // while no store is open on db.
  fuzz::writeFileBytes(db + "/wal/wal.log", log);
  put("store_dir", "table-and-log", fuzz::packDirImage(db));
  {
    // This open starts from the directory with the planted log, so the last image also shows what
    // the engine makes of it.
    LSMTreePtr store = newLSMTree(db, 1 << 16);
    store->put("t.d", "4");
    flush(store);
    store->close();
  }
  put("store_dir", "two-tables", fuzz::packDirImage(db));
}

void wireSeeds() {
  using testing::encodeValue;
  // Values are joined without separators because the target decodes one after another until the
  // bytes end. Each integer needs its width: 300 does not fit in 8 bits, -70000 not in 16, and 1
  // << 40 not in 32.
  put("wire_value", "scalars",
      encodeValue(WireValue::null()) + encodeValue(WireValue::ofBool(true)) + encodeValue(WireValue::ofInt8(-3)) +
          encodeValue(WireValue::ofInt16(300)) + encodeValue(WireValue::ofInt32(-70000)) +
          encodeValue(WireValue::ofInt64(1LL << 40)) + encodeValue(WireValue::ofFloat32(1.5f)) +
          encodeValue(WireValue::ofFloat64(-2.25)));
  put("wire_value", "texts",
      encodeValue(WireValue::ofString("h\xc3\xa9llo")) + encodeValue(WireValue::ofBytes({0, 1, 255})) +
          encodeValue(WireValue::ofJson("{\"a\":[1,2]}")) + encodeValue(WireValue::ofVector({1.0f, -0.5f})));
  put("wire_value", "nested",
      encodeValue(WireValue::ofArray({WireValue::ofInt32(1), WireValue::ofArray({WireValue::null()})})) +
          encodeValue(WireValue::ofObject({{"k", WireValue::ofString("v")}, {"n", WireValue::ofObject({})}})));
  using testing::Column;
  // The second row puts nulls beside an empty string, so both forms of "nothing" occur. Each row
  // has three values to match the three columns, which the target checks.
  put("client_exchange", "rows",
      testing::rowsAnswer({{"id", FieldKind::fkInt64}, {"name", FieldKind::fkString}, {"v", FieldKind::fkVector}},
                          {{WireValue::ofInt64(1), WireValue::ofString("a"), WireValue::ofVector({1.0f})},
                           {WireValue::null(), WireValue::ofString(""), WireValue::null()}}));
  put("client_exchange", "error", testing::errorFrame(42, "no such table"));
  put("client_exchange", "complete", testing::completeFrame(3));
  put("client_exchange", "ready-then-rows",
      testing::readyFrame() + testing::rowsAnswer({{"x", FieldKind::fkJson}}, {{WireValue::ofJson("[1]")}}));
}

// Index files of a few small graphs, built by the index itself.
void vectorIndexSeeds() {
  // Shape and key "docs.emb" must equal kShape and kKey in the vector_index_file target, which
  // passes them to the decoder.
  const VectorIndexShape shape{16, 200, vec::DistanceMetric::dmCosine};
  for (size_t n : {0, 1, 40}) {
    auto index = vec::newHNSWIndex(3, shape.m, shape.efConstruction, shape.metric);
    for (size_t i = 0; i < n; ++i) {
      // For i = 10 this gives {0, 0, 1.25}. No vector is all zeros, for which cosine distance is
      // undefined: the last part is zero only at i = 0, where the middle one is -3.
      const float v[3] = {float(i % 5), float(i % 7) - 3, float(i) / 8};
      // Spreads the ids so that they differ from the insertion order; i = 0 gets id 1 and i = 1
      // gets 2654435762.
      index->insert(i * 2654435761u + 1, v, {});
    }
    put("vector_index_file", "nodes-" + std::to_string(n), encodeVectorIndexFile("docs.emb", shape, index->graph()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count ends with 2 before anything is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <seeds folder>\n");
    return 2;
  }
  root = argv[1];
  storeSeeds();
  wireSeeds();
  vectorIndexSeeds();
  return 0;
}
