/*
 * Forwards file calls to POSIX through a swappable object and builds the durable-write helpers on
 * it. The write and sync helpers reach the system through fileOps(), so an installed replacement
 * decides their results, while makeDirs, isRegularFile and fileSizeOf ask the filesystem directly.
 * replaceFileDurably chains the others: write, sync, rename, then sync of the directory. The
 * shared state is two atomics, the current object and the switch for informational notes.
 */
#include "velmoradb/storage/fileops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "velmoradb/core/errors.h"

namespace velmora {

int FileOps::open(const std::string& path, int flags, mode_t mode) {
  // O_CLOEXEC is added for every caller, so a program started by exec does not inherit the
  // descriptor.
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
ssize_t FileOps::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t FileOps::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::flock(int fd, int operation) { return ::flock(fd, operation); }
int FileOps::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int FileOps::unlink(const std::string& path) { return ::unlink(path.c_str()); }
void* FileOps::mmap(size_t length, int prot, int flags, int fd) {
  return ::mmap(nullptr, length, prot, flags, fd, 0);
}
int FileOps::munmap(void* addr, size_t length) { return ::munmap(addr, length); }

namespace {
FileOps defaultOps;
std::atomic<FileOps*> currentOps{&defaultOps};
}  // namespace

// The acquire load pairs with the release store in setFileOps: a thread that sees a new pointer
// also sees the object behind it fully built.
FileOps& fileOps() { return *currentOps.load(std::memory_order_acquire); }

void setFileOps(FileOps* ops) {
  currentOps.store(ops ? ops : &defaultOps, std::memory_order_release);
}

std::string errnoText(int err) { return std::strerror(err); }

void writeAll(int fd, const void* data, size_t n, const std::string& what,
              const std::string& path) {
  const char* p = static_cast<const char*>(data);
  // One write may take only part of the data: if 4 of 10 bytes go out, the next round offers the
  // remaining 6. With n of 0 nothing is written.
  while (n > 0) {
    ssize_t w = fileOps().write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw IOError(what + ": " + path + ": " + errnoText(errno));
    }
    // Without this a write that makes no progress would repeat forever.
    if (w == 0) throw IOError(what + ": " + path + ": short write");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void syncFd(int fd, const std::string& what, const std::string& path) {
  if (fileOps().fsync(fd) != 0) throw IOError(what + ": " + path + ": " + errnoText(errno));
}

void syncDir(const std::string& dir) {
  int fd = fileOps().open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) throw IOError("Cannot open directory for sync: " + dir + ": " + errnoText(errno));
  int rc = fileOps().fsync(fd);
  // Saved before close, which may change errno.
  int err = errno;
  fileOps().close(fd);
  if (rc != 0) throw IOError("Directory fsync failed: " + dir + ": " + errnoText(err));
}

void replaceFileDurably(const std::string& target, std::string_view bytes, const std::string& noun) {
  // The temporary lies in the target's directory, so the rename stays within one directory;
  // O_TRUNC below discards what an interrupted run left under that name.
  const std::string tmp = target + ".tmp";
  int fd = fileOps().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw IOError("Cannot write " + noun + ": " + tmp + ": " + errnoText(errno));
  try {
    writeAll(fd, bytes.data(), bytes.size(), "Cannot write " + noun, tmp);
    // The sync must come before the rename, or a crash could leave target naming a file whose data
    // never reached the disk.
    syncFd(fd, noun + " fsync failed", tmp);
  } catch (...) {
    fileOps().close(fd);
    fileOps().unlink(tmp);
    throw;
  }
  fileOps().close(fd);
  if (fileOps().rename(tmp, target) != 0) {
    int err = errno;
    fileOps().unlink(tmp);
    throw IOError("Cannot rename " + noun + ": " + tmp + " to " + target + ": " + errnoText(err));
  }
  // The new name survives a crash only once the directory itself is on disk.
  syncDir(parentDir(target));
}

void makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw IOError("Cannot create directory: " + dir + ": " + ec.message());
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t fileSizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  // An empty first piece gets no slash, so the result stays relative: "" and "x" give "x", while
  // "a/" and "x" give "a/x".
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string parentDir(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  // Keeps the root for a path such as "/x", where the substring would be empty.
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

namespace {
std::atomic<bool> infoNotes{true};
}  // namespace

void setStorageInfoNotes(bool on) { infoNotes.store(on, std::memory_order_relaxed); }

void storageNote(const std::string& line) {
  // rfind from position 0 can match only at the start of the line, so a note that merely contains
  // the tag further on is still printed.
  if (line.rfind("[INFO] ", 0) == 0 && !infoNotes.load(std::memory_order_relaxed)) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace velmora
