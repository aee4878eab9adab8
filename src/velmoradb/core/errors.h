// The exception kinds that lower layers of the engine raise. Statement-level
// failures are result records instead; these reach the caller of a statement.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Root of every error the engine raises; the message is the system's exact text.
class VelmoraError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bad data, names and limits.
class ValueError : public VelmoraError {
 public:
  using VelmoraError::VelmoraError;
};

// A missing key or name looked up by the caller.
class KeyError : public VelmoraError {
 public:
  using VelmoraError::VelmoraError;
};

// Files, mapping and sockets.
class IOError : public VelmoraError {
 public:
  using VelmoraError::VelmoraError;
};

}  // namespace velmora
