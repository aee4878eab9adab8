// Exclusive hold of a database directory: an flock on a descriptor of the
// directory itself, so only one store at a time (in any process) writes there.
#pragma once

#include <string>
#include <utility>

namespace velmora {

// Holds the lock from acquire() until release() or destruction. The kernel
// drops it when the descriptor closes, also when the holding process dies, so
// a killed writer never leaves a stale lock behind. Locks are per open
// descriptor: a second store on the same directory in the same process is
// refused just like one in another process.
class DirLock {
 public:
  DirLock() = default;
  ~DirLock() { release(); }
  DirLock(DirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // Takes the lock without waiting. IOError "Database directory is in use by
  // another store: <dir>" when it is held; IOError with the system's reason
  // when the directory cannot be opened or locked.
  static DirLock acquire(const std::string& dir);
  // Gives the lock up; does nothing when none is held.
  void release() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace velmora
