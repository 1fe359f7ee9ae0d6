#pragma once
// Common base of the HTML engine's character reader and writer, and the error the
// engine's components raise: "Class " + class name + ": " + text.

#include <string>
#include <string_view>

#include "foundation/exception.h"

class EHxError : public Exception {
public:
  using Exception::Exception;
};

// Raises EHxError with the message "Class <ClassName>: <Text>".
[[noreturn]] void RaiseHxError(std::string_view ClassName, std::string_view Text);

class THxUnicodeBase {
public:
  THxUnicodeBase() = default;
  THxUnicodeBase(const THxUnicodeBase&) = delete;
  THxUnicodeBase& operator=(const THxUnicodeBase&) = delete;
  virtual ~THxUnicodeBase() = default;

  // The class name used in error messages; every descendant overrides it.
  virtual std::string ClassName() const { return "THxUnicodeBase"; }
};
