#pragma once

#include <exception>

namespace rtl {

// Every failure the runtime raises; it remembers the code address it was raised at. Messages
// are constants, so that raising a failure needs no memory beyond the failure itself.
class Exception : public std::exception {
public:
  Exception(const char *message, const void *site);

  const char *what() const noexcept override;
  const void *Site() const noexcept;

private:
  const char *message;
  const void *site;
};

// A console operation failed; the code is the system's error code (105: no usable output).
class EInOutError : public Exception {
public:
  EInOutError(int errorCode, const void *site);

  int ErrorCode() const noexcept;

private:
  int errorCode;
};

// A value cannot be turned into the requested form, such as a clock reading into a date.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

} // namespace rtl
