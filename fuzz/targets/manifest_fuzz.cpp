// MANIFEST bytes: the document parses or is refused with a VelmoraError, and
// a store directory holding it (next to one sound table "1.sst") opens or is
// refused cleanly, the same way twice.
#include <filesystem>
#include <string>
#include <vector>

#include "fast_sync.h"
#include "fuzz_support.h"
#include "store_check.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/manifest.h"
#include "velmoradb/storage/sstable.h"

using namespace velmora;

namespace {

// The bytes of a small sound table, made once per process.
const std::string& soundTable() {
  static const std::string bytes = [] {
    std::string path = fuzz::freshScratchDir("manifest-table") + "/1.sst";
    std::vector<Entry> entries = {{"t.a", "1", 1, false}, {"t.b", "", 2, true}, {"t.c", "x=1", 3, false}};
    SSTable t = writeSSTable(entries, path, 0);
    close(t);
    return fuzz::readFileBytes(path);
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::skipForcedWrites();
  if (size > 16384) return 0;
  std::string_view text = fuzz::asText(data, size);
  try {
    auto [listings, sequence] = parseManifest(text);
    (void)sequence;
    for (const ManifestListing& l : listings) (void)l.path.size();
  } catch (const VelmoraError&) {
  }
  std::string dir = fuzz::freshScratchDir("manifest");
  std::filesystem::create_directories(dir + "/sstables");
  fuzz::writeFileBytes(dir + "/sstables/1.sst", soundTable());
  fuzz::writeFileBytes(dir + "/MANIFEST", text);
  try {
    auto [tables, sequence] = readManifest(dir);
    (void)sequence;
    for (SSTable& t : tables) close(t);
  } catch (const VelmoraError&) {
  }
  fuzz::checkStableReopen(dir, 1 << 16);
  return 0;
}
