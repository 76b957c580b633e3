// How GoogleTest shows a runtime text in a failure message.
#pragma once

#include "rtl/Text.h"

#include <ostream>
#include <string_view>

namespace rtl {

inline void PrintTo(const Text &text, std::ostream *out) {
  *out << '"' << std::string_view(text) << '"';
}

} // namespace rtl
