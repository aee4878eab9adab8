// Helpers shared by the storage tests: temporary directories, whole-file
// reads and writes, and a file-operations seam that fails chosen calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "velmoradb/storage/fileops.h"
#include "velmoradb/storage/lsm.h"

namespace velmora::testing_util {

// Owns a uniquely named directory and removes it with its contents at the end of the scope.
// Declare it before objects that hold files inside it, so that it is destroyed after them.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs the mutable buffer of a named
    // string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-storage-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline void putU32(std::string& s, uint32_t v) {
  // Writes the low byte first whatever the host's byte order: 0x53535442 becomes 42 54 53 53.
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}
inline void putU64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += char(v >> (8 * i));
}

// The bytes of one log record.
inline std::string walRecord(uint8_t kind, uint64_t id, const std::string& key,
                             const std::string& value) {
  // Kind byte, 8-byte id, then key and value, each behind a 4-byte length: 17 bytes plus the key
  // and the value.
  std::string r(1, char(kind));
  putU64(r, id);
  putU32(r, uint32_t(key.size()));
  r += key;
  putU32(r, uint32_t(value.size()));
  return r + value;
}

// Fails the Nth call of one operation from the moment it is armed.
class FaultyFileOps : public FileOps {
 public:
  enum class Op { open, write, fsync, rename, mmap, ftruncate, read };

  // n counts from this call, so 1 fails the next one; it must be at least 1 because fail()
  // decrements before testing for 0. Arming an operation again replaces its plan.
  void failNth(Op op, int n, int err = EIO) { plans_[op] = Plan{n, err}; }
  void failAll(Op op, int err = EIO) { plans_[op] = Plan{1, err, true}; }
  // Drops the plans but keeps the call counts.
  void clear() { plans_.clear(); }
  int calls(Op op) const {
    auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
  }

  int open(const std::string& path, int flags, mode_t mode) override {
    return fail(Op::open) ? -1 : FileOps::open(path, flags, mode);
  }
  ssize_t read(int fd, void* buf, size_t n) override {
    return fail(Op::read) ? -1 : FileOps::read(fd, buf, n);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    return fail(Op::write) ? -1 : FileOps::write(fd, buf, n);
  }
  int fsync(int fd) override {
    // Tested before skipSync, so a planned fsync failure still happens when real syncs are
    // skipped.
    if (fail(Op::fsync)) return -1;
    return skipSync ? 0 : FileOps::fsync(fd);
  }
  // Tests of many flushes skip the real fsync: only its outcome matters there.
  bool skipSync = false;
  int ftruncate(int fd, off_t len) override {
    return fail(Op::ftruncate) ? -1 : FileOps::ftruncate(fd, len);
  }
  int rename(const std::string& from, const std::string& to) override {
    return fail(Op::rename) ? -1 : FileOps::rename(from, to);
  }
  void* mmap(size_t length, int prot, int flags, int fd) override {
    // mmap reports failure as the pointer value -1, not as null.
    return fail(Op::mmap) ? reinterpret_cast<void*>(-1) : FileOps::mmap(length, prot, flags, fd);
  }

 private:
  struct Plan {
    int remaining;
    int err;
    bool always = false;
  };
  // Counts the call, then applies the plan. With n = 3 two calls go through, the third sets errno
  // and erases the plan, and later calls go through again; an always plan is never used up.
  bool fail(Op op) {
    ++counts_[op];
    auto it = plans_.find(op);
    if (it == plans_.end()) return false;
    if (it->second.always || --it->second.remaining == 0) {
      errno = it->second.err;
      if (!it->second.always) plans_.erase(it);
      return true;
    }
    return false;
  }
  std::map<Op, Plan> plans_;
  std::map<Op, int> counts_;
};

// Installs a FileOps for the length of a scope.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps* ops) { setFileOps(ops); }
  // Passes nullptr, not the FileOps installed before, so scopes must not be nested.
  ~ScopedFileOps() { setFileOps(nullptr); }
};

// Opens a store without letting its notes reach the test output.
inline LSMTreePtr openQuietly(const std::string& dir, int64_t budget) {
  ::testing::internal::CaptureStdout();
  // Capture has to end on both paths, since gtest allows one stdout capture at a time and a
  // leftover one would break the next test that captures.
  try {
    auto t = newLSMTree(dir, budget);
    ::testing::internal::GetCapturedStdout();
    return t;
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
}

}  // namespace velmora::testing_util
