/*
 * Failures carry the message pointer as given, without copying the characters, so the message must
 * outlive the exception, as a string literal does.
 */
#include "rtl/Exceptions.h"

namespace rtl {

Exception::Exception(const char *message, const void *site) : message(message), site(site) {}

const char *Exception::what() const noexcept { return message; }

const void *Exception::Site() const noexcept { return site; }

EInOutError::EInOutError(int errorCode, const void *site)
    : Exception("I/O error", site), errorCode(errorCode) {}

int EInOutError::ErrorCode() const noexcept { return errorCode; }

} // namespace rtl
