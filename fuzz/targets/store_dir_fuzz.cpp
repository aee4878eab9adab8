// A whole store directory of fuzzed files (MANIFEST, live and archived logs,
// tables, a pending rotation, a left-over temporary table): the store opens
// or is refused with a VelmoraError, a second open gives the same contents,
// and a write and a flush keep them.
#include <string>

#include "dir_image.h"
#include "fast_sync.h"
#include "fuzz_support.h"
#include "store_check.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::skipForcedWrites();
  if (size > 131072) return 0;
  std::string dir = fuzz::freshScratchDir("store-dir");
  fuzz::unpackDirImage(fuzz::asText(data, size), dir);
  fuzz::checkStableReopen(dir, 1 << 16);
  return 0;
}
