#pragma once

#include "rtl/Text.h"

#include <cstdint>

namespace rtl {

// "Runtime error NNN at XXXXXXXX": the status right-aligned to end at the 17th character, the
// address as eight upper-case hexadecimal digits. 29 characters for statuses up to 999.
Text RuntimeErrorLine(unsigned status, std::uint32_t address);

} // namespace rtl
