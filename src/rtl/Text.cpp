/*
 * Appends up to the capacity and drops the rest: with 250 characters held, ten more leave the
 * first five.
 */
#include "rtl/Text.h"

#include <algorithm>

namespace rtl {

void Text::Append(std::string_view more) {
  const std::size_t taken = std::min(more.size(), Capacity - size);
  for (std::size_t at = 0; at < taken; ++at) {
    chars[size++] = more[at];
  }
}

Text operator+(std::string_view left, std::string_view right) {
  Text joined(left);
  joined.Append(right);
  return joined;
}

} // namespace rtl
