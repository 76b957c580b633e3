#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace rtl {

// A text value held in place, with room for `Capacity` characters. Building one never asks for
// memory, so no road through the runtime can run out of it; what does not fit is dropped.
class Text {
public:
  static constexpr std::size_t Capacity = 255;

  Text() = default;
  explicit Text(std::string_view text) { Append(text); }

  void Append(std::string_view more);
  void Append(char c) { Append(std::string_view(&c, 1)); }

  std::size_t Size() const { return size; }
  char &operator[](std::size_t at) { return chars[at]; }
  operator std::string_view() const { return {chars.data(), size}; }

private:
  std::size_t size = 0;
  std::array<char, Capacity> chars{};
};

inline bool operator==(const Text &text, std::string_view other) {
  return std::string_view(text) == other;
}

// The two texts joined, as far as they fit.
Text operator+(std::string_view left, std::string_view right);

} // namespace rtl
