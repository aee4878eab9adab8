// The exception kinds of the wire-protocol client. The client links nothing of
// the engine, so it declares its own kinds here, all under one root.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora::client {

// Root of every error the client and the adaptor raise.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client's own protocol failures: "Not connected", "Connection closed".
class IOError : public ClientError {
 public:
  using ClientError::ClientError;
};

// An error frame of the server: "Error <code>: <message>". The stream stays at
// a frame boundary, so the connection remains usable after it.
class ServerError : public IOError {
 public:
  ServerError(uint32_t code, const std::string& message)
      : IOError("Error " + std::to_string(code) + ": " + message), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

// A failed socket call (name lookup, connect, send, receive) with the
// operating system's message.
class OSError : public ClientError {
 public:
  OSError(const std::string& message, int errorCode)
      : ClientError(message), errorCode_(errorCode) {}
  int errorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

// Bad data in a call: an unreadable integer, a port out of range.
class ValueError : public ClientError {
 public:
  using ClientError::ClientError;
};

// A kind code on the wire outside its range, or nesting beyond the limit.
class RangeError : public ClientError {
 public:
  using ClientError::ClientError;
};

// A read past the end of a received payload.
class IndexError : public ClientError {
 public:
  using ClientError::ClientError;
};

// An integer result that does not fit its type.
class OverflowError : public ClientError {
 public:
  using ClientError::ClientError;
};

}  // namespace velmora::client
