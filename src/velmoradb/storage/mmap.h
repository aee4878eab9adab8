// Read-only mapped-file reader of the SSTables: a whole file mapped once, with
// bounds-tested reads of bytes, little-endian integers and byte strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class MmapMode : uint8_t { mmReadOnly, mmReadWrite, mmCopyOnWrite };

struct MmapRegion {
  const uint8_t* addr = nullptr;
  int64_t len = 0;
  int64_t offset = 0;
  int64_t fd = -1;
  MmapMode mode = MmapMode::mmReadOnly;
};

// Shared by every copy of an SSTable: closing it through one holder empties it
// for all. Reads may run in parallel; close must not overlap them.
struct MmapFile {
  std::string path;
  std::vector<MmapRegion> regions;  // one region covering the file, or none
  int64_t fileSize = 0;
  int64_t pageSize = 4096;
  int error = 0;  // errno of a failed open or mapping, 0 when none failed

  ~MmapFile();
  // The mapped bytes of the first region (empty when there is none).
  std::string_view bytes() const;
};

using MmapFilePtr = std::shared_ptr<MmapFile>;

// Maps the whole file. Raises IOError when the size cannot be queried (a
// missing file among others). An empty file or a failed mapping gives a file
// without regions; the caller decides what that means.
MmapFilePtr openMmap(const std::string& path, MmapMode mode = MmapMode::mmReadOnly);

// Out-of-range reads give 0 or an empty string; bounds never overflow.
uint8_t readByte(const MmapFile& file, int64_t pos);
uint32_t readUint32(const MmapFile& file, int64_t offset);
uint64_t readUint64(const MmapFile& file, int64_t offset);
std::string readString(const MmapFile& file, int64_t offset, int64_t length);
// As readString, without copying; valid while the file stays mapped.
std::string_view viewString(const MmapFile& file, int64_t offset, int64_t length);
// True when [offset, offset + length) lies inside the mapping.
bool inBounds(const MmapFile& file, int64_t offset, int64_t length);

// Unmaps the file; every later read is out of range; a second close does nothing.
void close(MmapFile& file);

}  // namespace velmora
