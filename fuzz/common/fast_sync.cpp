/*
 * Hands setFileOps a static object, which outlives the call, whose fsync reports success without
 * doing anything.
 */
#include "fast_sync.h"

#include "velmoradb/storage/fileops.h"

namespace velmora::fuzz {

namespace {

class NoSyncFileOps : public FileOps {
 public:
  int fsync(int) override { return 0; }
};

}  // namespace

void skipForcedWrites() {
  static NoSyncFileOps ops;
  static bool installed = [] {
    setFileOps(&ops);
    return true;
  }();
  (void)installed;
}

}  // namespace velmora::fuzz
