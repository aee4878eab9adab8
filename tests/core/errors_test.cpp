// The error kinds keep their message and share one root, so callers can catch
// every engine failure at once or one kind at a time.
#include "velmoradb/core/errors.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Errors, KindsShareOneRootAndKeepTheirMessage) {
  try {
    throw IOError("WAL fsync failed: wal.log: No space left on device");
  } catch (const VelmoraError& e) {
    EXPECT_STREQ(e.what(), "WAL fsync failed: wal.log: No space left on device");
    EXPECT_NE(dynamic_cast<const IOError*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const ValueError*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace velmora
