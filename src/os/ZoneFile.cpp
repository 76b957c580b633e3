#include "os/ZoneFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace os {

namespace {

constexpr std::size_t HeaderSize = 44;

std::uint32_t ReadBigEndian32(const unsigned char *at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

struct Header {
  char version; // 0 for the first version, else '2', '3' or '4'
  std::uint32_t isUtCount, isStdCount, leapCount, timeCount, typeCount, charCount;
};

std::optional<Header> ReadHeader(std::span<const unsigned char> file) {
  if (file.size() < HeaderSize || file[0] != 'T' || file[1] != 'Z' || file[2] != 'i' ||
      file[3] != 'f') {
    return std::nullopt;
  }
  const unsigned char *counts = file.data() + 20;
  Header header{static_cast<char>(file[4]),   ReadBigEndian32(counts),
                ReadBigEndian32(counts + 4),  ReadBigEndian32(counts + 8),
                ReadBigEndian32(counts + 12), ReadBigEndian32(counts + 16),
                ReadBigEndian32(counts + 20)};
  const bool knownVersion = header.version == 0 || (header.version >= '2' && header.version <= '4');
  const bool indicatorsFit = (header.isUtCount == 0 || header.isUtCount == header.typeCount) &&
                             (header.isStdCount == 0 || header.isStdCount == header.typeCount);
  if (!knownVersion || !indicatorsFit || header.typeCount == 0 || header.charCount == 0) {
    return std::nullopt;
  }
  return header;
}

// The size of the data block after a header whose times take `timeSize` bytes (4 or 8).
std::uint64_t BlockSize(const Header &header, std::uint64_t timeSize) {
  return header.timeCount * (timeSize + 1) + header.typeCount * std::uint64_t{6} +
         header.charCount + header.leapCount * (timeSize + 4) + header.isStdCount +
         header.isUtCount;
}

// Compared here rather than by the C library, which would be one more symbol for the loader to
// bind at every start.
bool SameText(const char *text, const char *other) {
  for (; *text == *other; ++text, ++other) {
    if (*text == '\0') {
      return true;
    }
  }
  return false;
}

// Checks the data block at the start of `block` and looks for `wanted` among its types.
bool BlockHasType(const Header &header, std::uint64_t timeSize,
                  std::span<const unsigned char> block, const LocalTimeType &wanted) {
  const unsigned char *transitionTypes = block.data() + header.timeCount * timeSize;
  for (std::uint32_t i = 0; i < header.timeCount; ++i) {
    if (transitionTypes[i] >= header.typeCount) {
      return false;
    }
  }
  const unsigned char *types = transitionTypes + header.timeCount;
  const auto *chars = reinterpret_cast<const char *>(types + header.typeCount * 6);
  if (chars[header.charCount - 1] != '\0') {
    return false; // a designation would run past the end
  }
  bool found = false;
  for (std::uint32_t i = 0; i < header.typeCount; ++i) {
    const unsigned char *type = types + i * 6;
    const auto offset = static_cast<std::int32_t>(ReadBigEndian32(type));
    if (type[4] > 1 || type[5] >= header.charCount) {
      return false;
    }
    found = found || (offset == wanted.offset && (type[4] == 1) == wanted.isDst &&
                      SameText(chars + type[5], wanted.designation));
  }
  return found;
}

} // namespace

bool ZoneFileHasType(std::span<const unsigned char> file, const LocalTimeType &wanted) {
  const auto first = ReadHeader(file);
  if (!first) {
    return false;
  }
  const std::uint64_t firstEnd = HeaderSize + BlockSize(*first, 4);
  if (file.size() < firstEnd) {
    return false;
  }
  if (first->version == 0) {
    return BlockHasType(*first, 4, file.subspan(HeaderSize), wanted);
  }
  // Later versions repeat the data with 64-bit times, which is what readers use, then a footer:
  // a rule for the times after the last transition, between two line feeds.
  const auto second = ReadHeader(file.subspan(firstEnd));
  if (!second || second->version != first->version) {
    return false;
  }
  const std::uint64_t secondEnd = firstEnd + HeaderSize + BlockSize(*second, 8);
  if (file.size() <= secondEnd || file[secondEnd] != '\n') {
    return false;
  }
  bool footerEnds = false;
  for (std::size_t at = secondEnd + 1; at < file.size() && !footerEnds; ++at) {
    footerEnds = file[at] == '\n';
  }
  return footerEnds && BlockHasType(*second, 8, file.subspan(firstEnd + HeaderSize), wanted);
}

} // namespace os
