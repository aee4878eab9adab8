/*
 * Checks the mapped-file readers on small files in a temporary directory. Reads inside the file
 * decode little-endian values, and a read not wholly inside it gives zero or an empty string,
 * while opening a missing file throws IOError.
 */
#include "velmoradb/storage/mmap.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

using testing_util::TempDir;
using testing_util::writeFile;

TEST(Mmap, ReadsAreBoundsTested) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += char(i);
  writeFile(dir / "f", bytes);
  MmapFilePtr f = openMmap(dir / "f");
  ASSERT_EQ(f->regions.size(), 1u);
  EXPECT_EQ(f->fileSize, 100);
  // Each byte equals its offset, so bytes 96 to 99 give 0x63626160. At 97 the fourth byte would be
  // offset 100, past the end, and the result is 0.
  EXPECT_EQ(readUint32(*f, 96), 0x63626160u);
  EXPECT_EQ(readUint32(*f, 97), 0u);
  EXPECT_EQ(readUint64(*f, 92), 0x636261605F5E5D5Cull);
  EXPECT_EQ(readUint64(*f, 93), 0u);
  EXPECT_EQ(readByte(*f, 99), 99);
  EXPECT_EQ(readByte(*f, 100), 0);
  EXPECT_EQ(readString(*f, 98, 2), std::string("\x62\x63"));
  EXPECT_EQ(readString(*f, 98, 3), "");
  EXPECT_EQ(readString(*f, 10, 0), "");
  EXPECT_EQ(readUint32(*f, -1), 0u);
  EXPECT_EQ(readString(*f, -1, 2), "");
  // Offset plus 8 overflows int64_t here, so the bounds test cannot rely on that plain sum.
  EXPECT_EQ(readUint64(*f, INT64_MAX - 2), 0u);
  EXPECT_EQ(readString(*f, 1, INT64_MAX), "");
}

TEST(Mmap, EmptyAndMissingFiles) {
  TempDir dir;
  writeFile(dir / "empty", "");
  MmapFilePtr f = openMmap(dir / "empty");
  EXPECT_TRUE(f->regions.empty());
  EXPECT_EQ(f->fileSize, 0);
  EXPECT_EQ(readUint32(*f, 0), 0u);
  EXPECT_EQ(readString(*f, 0, 0), "");
  EXPECT_THROW(openMmap(dir / "missing"), IOError);
}

TEST(Mmap, CloseEmptiesEveryHolder) {
  TempDir dir;
  writeFile(dir / "f", "abcdefgh");
  MmapFilePtr f = openMmap(dir / "f");
  MmapFilePtr other = f;
  close(*f);
  // Both pointers share one MmapFile, so closing through f empties other too, though fileSize
  // stays 8.
  EXPECT_EQ(readByte(*other, 0), 0);
  EXPECT_EQ(readString(*other, 0, 4), "");
  EXPECT_EQ(other->fileSize, 8);
  close(*other);  // a second close does nothing
}

}  // namespace
}  // namespace velmora
