/*
 * Maps a whole file as a single region and serves reads from it. The numeric and string readers
 * test their range with inBounds first, so a file without regions reads as zeros and empty
 * strings. Closing drops the region, which puts the file in that same state.
 */
#include "velmoradb/storage/mmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/fileops.h"

namespace velmora {

MmapFile::~MmapFile() { close(*this); }

std::string_view MmapFile::bytes() const {
  if (regions.empty()) return {};
  return {reinterpret_cast<const char*>(regions[0].addr), static_cast<size_t>(regions[0].len)};
}

MmapFilePtr openMmap(const std::string& path, MmapMode mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    throw IOError("Cannot stat file: " + path + ": " + errnoText(errno));
  }
  auto file = std::make_shared<MmapFile>();
  file->path = path;
  int64_t size = static_cast<int64_t>(st.st_size);
  // A mapping of length zero is an error in mmap, so an empty file returns early with error still
  // 0.
  if (size == 0) return file;
  int fd = fileOps().open(path, mode == MmapMode::mmReadOnly ? O_RDONLY : O_RDWR, 0);
  if (fd < 0) {
    file->error = errno;
    return file;
  }
  int prot = mode == MmapMode::mmReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  int flags = mode == MmapMode::mmCopyOnWrite ? MAP_PRIVATE : MAP_SHARED;
  void* addr = fileOps().mmap(static_cast<size_t>(size), prot, flags, fd);
  // Saved before the close below, which may overwrite errno.
  int err = errno;
  // The mapping outlives its descriptor; the region's fd stays -1, so close() has none to release.
  fileOps().close(fd);
  if (addr == MAP_FAILED) {
    file->error = err;
    return file;
  }
  MmapRegion region;
  region.addr = static_cast<const uint8_t*>(addr);
  region.len = size;
  region.mode = mode;
  file->regions.push_back(region);
  file->fileSize = size;
  return file;
}

bool inBounds(const MmapFile& file, int64_t offset, int64_t length) {
  if (file.regions.empty() || offset < 0 || length < 0) return false;
  int64_t len = file.regions[0].len;
  // Subtracting avoids the overflow offset + length could cause: with len 100 and offset 96,
  // length 4 passes and 5 fails.
  return offset <= len && length <= len - offset;
}

uint8_t readByte(const MmapFile& file, int64_t pos) {
  return inBounds(file, pos, 1) ? file.regions[0].addr[pos] : 0;
}

uint32_t readUint32(const MmapFile& file, int64_t offset) {
  if (!inBounds(file, offset, 4)) return 0;
  const uint8_t* p = file.regions[0].addr + offset;
  // Built byte by byte, so neither alignment nor the host's byte order matters.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t readUint64(const MmapFile& file, int64_t offset) {
  if (!inBounds(file, offset, 8)) return 0;
  const uint8_t* p = file.regions[0].addr + offset;
  uint64_t v = 0;
  // Starts at the most significant byte: 01 02 followed by six zero bytes gives 513.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string_view viewString(const MmapFile& file, int64_t offset, int64_t length) {
  if (length <= 0 || !inBounds(file, offset, length)) return {};
  return {reinterpret_cast<const char*>(file.regions[0].addr + offset),
          static_cast<size_t>(length)};
}

std::string readString(const MmapFile& file, int64_t offset, int64_t length) {
  return std::string(viewString(file, offset, length));
}

// Clearing the regions keeps the destructor from unmapping again after an explicit close; views
// handed out earlier dangle from here on.
void close(MmapFile& file) {
  for (auto& r : file.regions) {
    fileOps().munmap(const_cast<uint8_t*>(r.addr), static_cast<size_t>(r.len));
    if (r.fd != -1) fileOps().close(static_cast<int>(r.fd));
  }
  file.regions.clear();
}

}  // namespace velmora
