/*
 * Takes an exclusive flock on a database directory and ties it to the descriptor that a DirLock
 * owns, so moving the object moves the lock and closing the descriptor ends it.
 */
#include "velmoradb/storage/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/fileops.h"

namespace velmora {

DirLock& DirLock::operator=(DirLock&& other) noexcept {
  if (this != &other) {
    // A lock already held here is closed first; overwriting fd_ would leak its descriptor.
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirLock DirLock::acquire(const std::string& dir) {
  int fd = fileOps().open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) throw IOError("Cannot open database directory: " + dir + ": " + errnoText(errno));
  int rc;
  do {
    rc = fileOps().flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, so the flock error is kept to choose the message.
    int err = errno;
    fileOps().close(fd);
    if (err == EWOULDBLOCK) throw IOError("Database directory is in use by another store: " + dir);
    throw IOError("Cannot lock database directory: " + dir + ": " + errnoText(err));
  }
  DirLock lock;
  lock.fd_ = fd;
  return lock;
}

void DirLock::release() noexcept {
  if (fd_ < 0) return;
  // Closing the only descriptor of this open drops the lock.
  fileOps().close(fd_);
  fd_ = -1;
}

}  // namespace velmora
