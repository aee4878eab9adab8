// The adaptor's own exception kind, raised only for the adaptor's checks;
// every failure of the client passes through it unchanged.
#pragma once

#include <string>

#include "clients/errors.h"

namespace velmora::sqlite {

class DbError : public client::ClientError {
 public:
  using client::ClientError::ClientError;
};

[[noreturn]] inline void dbError(const std::string& message) { throw DbError(message); }

}  // namespace velmora::sqlite
