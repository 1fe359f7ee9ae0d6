#pragma once
// Base of the program's exceptions: an operation that cannot complete throws one.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  const std::string Message() const { return what(); }
};

// A system call that failed: the message says what could not be done and ends with
// the text of the error; error() is its errno.
class ESystemError : public Exception {
public:
  ESystemError(const std::string& message, int error) : Exception(message), error_(error) {}
  int error() const { return error_; }

private:
  int error_;
};
