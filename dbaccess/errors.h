// Errors of the database access layer. Only the message reaches the host.
#pragma once

#include <stdexcept>
#include <string>

namespace dbaccess {

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Carries the server's SQL code and status code besides the message.
class EIBError : public EDatabaseError {
 public:
  EIBError(const std::string& message, long sqlCode, long ibErrorCode)
      : EDatabaseError(message), sqlCode_(sqlCode), ibErrorCode_(ibErrorCode) {}
  long SQLCode() const noexcept { return sqlCode_; }
  long IBErrorCode() const noexcept { return ibErrorCode_; }

 private:
  long sqlCode_;
  long ibErrorCode_;
};

// A failure reported by the server or the client library.
class EIBInterBaseError : public EIBError {
 public:
  using EIBError::EIBError;
};

// The same, for SQL code -551 (no permission).
class EIBInterBaseRoleError : public EIBError {
 public:
  using EIBError::EIBError;
};

// A check made by this layer itself.
class EIBClientError : public EIBError {
 public:
  explicit EIBClientError(const std::string& message) : EIBError(message, 0, 0) {}
};

// A text that should have been a number.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dbaccess
