#include "rtl/Text.h"

#include <algorithm>

namespace rtl {

void Text::Append(std::string_view more) {
  const std::size_t taken = std::min(more.size(), Capacity - size);
  std::copy_n(more.data(), taken, chars.data() + size);
  size += taken;
}

Text operator+(std::string_view left, std::string_view right) {
  Text joined(left);
  joined.Append(right);
  return joined;
}

} // namespace rtl
