// File-operations seam of the store: every open, write, sync, rename, truncate
// and mapping of the storage engine goes through one replaceable object, so
// tests can make the Nth call fail and check what the store does about it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// The default implementation calls POSIX directly. A test installs a subclass
// with setFileOps() and removes it again with setFileOps(nullptr). Methods
// return what the POSIX call returns and leave errno set on failure.
// Thread safety: the installed object is called from every thread that uses a
// store; install and remove it only while no store is in use.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const std::string& path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, size_t n);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual int fsync(int fd);
  virtual int ftruncate(int fd, off_t length);
  virtual int close(int fd);
  virtual int flock(int fd, int operation);
  virtual int rename(const std::string& from, const std::string& to);
  virtual int unlink(const std::string& path);
  virtual void* mmap(size_t length, int prot, int flags, int fd);  // MAP_FAILED on failure
  virtual int munmap(void* addr, size_t length);
};

// The object currently in use (the POSIX default unless a test installed one).
FileOps& fileOps();
// Installs ops (not owned); nullptr restores the POSIX default.
void setFileOps(FileOps* ops);

// Helpers built on the seam. Each raises IOError with the path and the
// operating system's reason.
std::string errnoText(int err);
// Writes all n bytes or raises IOError "<what>: <path>: <reason>".
void writeAll(int fd, const void* data, size_t n, const std::string& what, const std::string& path);
// fsync or raise IOError "<what>: <path>: <reason>".
void syncFd(int fd, const std::string& what, const std::string& path);
// Opens the directory and forces its entries (names created or renamed) to disk.
void syncDir(const std::string& dir);
// Replaces the file at target with bytes: writes "<target>.tmp", forces it to
// disk, renames it over target and forces the directory. Raises IOError
// "Cannot write <noun>: ...", "<noun> fsync failed: ..." or "Cannot rename
// <noun>: ..." and removes the temporary when a step fails; target is then
// unchanged.
void replaceFileDurably(const std::string& target, std::string_view bytes, const std::string& noun);
// Creates dir and missing parents; raises IOError when that fails.
void makeDirs(const std::string& dir);
// True when a regular file is at path (a symbolic link to one counts).
bool isRegularFile(const std::string& path);
// Size of the file at path, or -1 when it cannot be queried.
int64_t fileSizeOf(const std::string& path);
// Joins two path pieces with '/'.
std::string joinPath(std::string_view a, std::string_view b);
// The directory part of a path ("." when it has none).
std::string parentDir(const std::string& path);
// Prints one note line ("[INFO] ..." or "[WARN] ...") on standard output.
// Informational lines are left out while setStorageInfoNotes(false) is in force.
void storageNote(const std::string& line);
// Whether "[INFO] " notes are printed (the default) or left out; warnings are
// always printed. A host whose users should see only what they must act on
// turns them off.
void setStorageInfoNotes(bool on);

}  // namespace velmora
