// Log bytes: the decoder reads any file without failing except with a
// VelmoraError, and a store whose live log holds the bytes opens (replaying
// what it can) or is refused cleanly; a second open gives the same contents.
#include <filesystem>
#include <string>

#include "fast_sync.h"
#include "fuzz_support.h"
#include "store_check.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/wal.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::skipForcedWrites();
  if (size > 65536) return 0;
  std::string dir = fuzz::freshScratchDir("wal");
  std::filesystem::create_directories(dir + "/wal");
  std::string path = dir + "/wal/wal.log";
  fuzz::writeFileBytes(path, fuzz::asText(data, size));
  for (bool zeroTail : {false, true}) {
    try {
      int64_t last = 0;
      WalScanResult r = scanWal(path, 0, -1, [&](WalEntry&&) { ++last; }, zeroTail);
      fuzz::check(r.count == last, "scan counted other records than it delivered");
      fuzz::check(r.endOffset <= r.fileSize, "scan ended past the end of the file");
    } catch (const VelmoraError&) {
    }
  }
  fuzz::checkStableReopen(dir, 1 << 16);
  return 0;
}
