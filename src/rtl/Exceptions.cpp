#include "rtl/Exceptions.h"

#include <utility>

namespace rtl {

Exception::Exception(std::string message, const void *site)
    : message(std::move(message)), site(site) {}

const char *Exception::what() const noexcept { return message.c_str(); }

const void *Exception::Site() const noexcept { return site; }

EInOutError::EInOutError(int errorCode, const void *site)
    : Exception("I/O error " + std::to_string(errorCode), site), errorCode(errorCode) {}

int EInOutError::ErrorCode() const noexcept { return errorCode; }

} // namespace rtl
