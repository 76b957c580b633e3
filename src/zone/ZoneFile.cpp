#include "zone/ZoneFile.h"

#include <climits>

namespace zone {

namespace {

constexpr std::size_t HeaderSize = 44;
// Zone files that tzdata ships fit whole, so most are had in one read.
constexpr std::size_t BufferSize = 4096;
// A footer is a rule of a few dozen characters; one longer than this is refused, not cut.
constexpr std::size_t FooterCapacity = 256;

// The file front to back through a buffer of its own: memory does not grow with the file.
class Cursor {
public:
  explicit Cursor(ByteSource &source) : source(source) {}

  // The next `size` bytes (at most BufferSize), or null when the file ends first or a read
  // fails.
  const unsigned char *Take(std::size_t size) {
    if (!Fill(size)) {
      return nullptr;
    }
    const unsigned char *part = buffer + begin;
    begin += size;
    return part;
  }

  bool Skip(std::uint64_t size) {
    while (size > 0) {
      const std::size_t part = size < BufferSize ? static_cast<std::size_t>(size) : BufferSize;
      if (Take(part) == nullptr) {
        return false;
      }
      size -= part;
    }
    return true;
  }

  // True once every byte is taken; a failed read is no end.
  bool AtEnd() { return !Fill(1) && !failed; }

private:
  bool Fill(std::size_t wanted) {
    if (end - begin >= wanted) {
      return true;
    }
    std::size_t kept = 0;
    for (std::size_t at = begin; at < end; ++at, ++kept) {
      buffer[kept] = buffer[at];
    }
    begin = 0;
    end = kept;
    while (end < wanted && !failed) {
      const std::ptrdiff_t count = source.ReadSome(buffer + end, BufferSize - end);
      if (count <= 0) {
        failed = count < 0;
        return false;
      }
      end += static_cast<std::size_t>(count);
    }
    return end >= wanted;
  }

  ByteSource &source;
  unsigned char buffer[BufferSize];
  std::size_t begin = 0;
  std::size_t end = 0;
  bool failed = false;
};

std::int64_t ReadSigned(const unsigned char *at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = value << 8 | at[i];
  }
  if (size < 8 && (value >> (size * 8 - 1)) != 0) {
    value |= ~std::uint64_t{0} << (size * 8); // the sign, extended
  }
  return static_cast<std::int64_t>(value);
}

struct Header {
  unsigned char version; // 0 for the first version, else '2', '3' or '4'
  std::uint32_t isUtCount, isStdCount, leapCount, timeCount, typeCount, charCount;
};

std::optional<Header> TakeHeader(Cursor &cursor) {
  const unsigned char *at = cursor.Take(HeaderSize);
  if (at == nullptr || at[0] != 'T' || at[1] != 'Z' || at[2] != 'i' || at[3] != 'f') {
    return std::nullopt;
  }
  const auto count = [at](std::size_t index) {
    return static_cast<std::uint32_t>(ReadSigned(at + 20 + index * 4, 4));
  };
  const Header header{at[4], count(0), count(1), count(2), count(3), count(4), count(5)};
  const bool knownVersion = header.version == 0 || (header.version >= '2' && header.version <= '4');
  const bool indicatorsFit = (header.isUtCount == 0 || header.isUtCount == header.typeCount) &&
                             (header.isStdCount == 0 || header.isStdCount == header.typeCount);
  if (!knownVersion || !indicatorsFit || header.typeCount == 0 || header.charCount == 0) {
    return std::nullopt;
  }
  return header;
}

// The size of the data after a header whose times take `timeSize` bytes (4 or 8).
std::uint64_t BlockSize(const Header &header, std::uint64_t timeSize) {
  return header.timeCount * (timeSize + 1) + header.typeCount * std::uint64_t{6} +
         header.charCount + header.leapCount * (timeSize + 4) + header.isStdCount +
         header.isUtCount;
}

// What one data block says of `utc`, checked whole as it is read.
struct BlockReading {
  LocalTimeType type;
  bool afterLastTransition; // later than every transition, or there is none
  std::int32_t leapCorrection;
  int leapSecond;
};

bool TakeTransitions(Cursor &cursor, const Header &header, std::size_t timeSize, std::int64_t utc,
                     std::uint32_t &passed, std::int64_t &last) {
  passed = 0;
  std::int64_t previous = 0;
  for (std::uint32_t i = 0; i < header.timeCount; ++i) {
    const unsigned char *at = cursor.Take(timeSize);
    if (at == nullptr) {
      return false;
    }
    const std::int64_t time = ReadSigned(at, timeSize);
    if (i > 0 && time <= previous) {
      return false; // transitions must rise
    }
    previous = time;
    passed += time <= utc ? 1 : 0;
  }
  last = previous;
  return true;
}

// The index of the type in force after `passed` transitions: before the first, the first type.
bool TakeTransitionTypes(Cursor &cursor, const Header &header, std::uint32_t passed,
                         std::uint32_t &inForce) {
  inForce = 0;
  for (std::uint32_t i = 0; i < header.timeCount; ++i) {
    const unsigned char *at = cursor.Take(1);
    if (at == nullptr || *at >= header.typeCount) {
      return false;
    }
    if (i + 1 == passed) {
      inForce = *at;
    }
  }
  return true;
}

bool TakeTypes(Cursor &cursor, const Header &header, std::uint32_t inForce, LocalTimeType &type,
               std::uint32_t &designationIndex) {
  for (std::uint32_t i = 0; i < header.typeCount; ++i) {
    const unsigned char *at = cursor.Take(6);
    if (at == nullptr) {
      return false;
    }
    const std::int64_t offset = ReadSigned(at, 4);
    if (offset == INT32_MIN || at[4] > 1 || at[5] >= header.charCount) {
      return false;
    }
    if (i == inForce) {
      type.offset = static_cast<std::int32_t>(offset);
      type.isDst = at[4] == 1;
      designationIndex = at[5];
    }
  }
  return true;
}

// The designations, each ended by a NUL; the wanted one copied out.
bool TakeDesignations(Cursor &cursor, const Header &header, std::uint32_t wanted,
                      char (&designation)[DesignationCapacity]) {
  std::size_t length = 0;
  bool ended = false;
  unsigned char last = 0;
  for (std::uint32_t i = 0; i < header.charCount; ++i) {
    const unsigned char *at = cursor.Take(1);
    if (at == nullptr) {
      return false;
    }
    last = *at;
    if (i >= wanted && !ended) {
      if (length == DesignationCapacity) {
        return false;
      }
      designation[length++] = static_cast<char>(last);
      ended = last == 0;
    }
  }
  return last == 0;
}

// Leap second records, applied as tzfile(5) says: the correction of the last one at or before
// the clock's reading, and the leap second itself where the reading is one's exact instant.
bool TakeLeapSeconds(Cursor &cursor, const Header &header, std::size_t timeSize, std::int64_t utc,
                     BlockReading &reading) {
  std::int64_t previousTime = 0;
  std::int64_t previousCorrection = 0;
  for (std::uint32_t i = 0; i < header.leapCount; ++i) {
    const unsigned char *at = cursor.Take(timeSize + 4);
    if (at == nullptr) {
      return false;
    }
    const std::int64_t time = ReadSigned(at, timeSize);
    const std::int64_t correction = ReadSigned(at + timeSize, 4);
    if (i > 0 && time <= previousTime) {
      return false;
    }
    if (time <= utc) {
      reading.leapCorrection = static_cast<std::int32_t>(correction);
      reading.leapSecond = time == utc && correction > previousCorrection ? 1 : 0;
    }
    previousTime = time;
    previousCorrection = correction;
  }
  return true;
}

bool TakeIndicators(Cursor &cursor, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char *at = cursor.Take(1);
    if (at == nullptr || *at > 1) {
      return false;
    }
  }
  return true;
}

std::optional<BlockReading> TakeBlock(Cursor &cursor, const Header &header, std::size_t timeSize,
                                      std::int64_t utc) {
  BlockReading reading{};
  std::uint32_t passed = 0;
  std::uint32_t inForce = 0;
  std::uint32_t designationIndex = 0;
  std::int64_t last = 0;
  if (!TakeTransitions(cursor, header, timeSize, utc, passed, last) ||
      !TakeTransitionTypes(cursor, header, passed, inForce) ||
      !TakeTypes(cursor, header, inForce, reading.type, designationIndex) ||
      !TakeDesignations(cursor, header, designationIndex, reading.type.designation) ||
      !TakeLeapSeconds(cursor, header, timeSize, utc, reading) ||
      !TakeIndicators(cursor, header.isStdCount) || !TakeIndicators(cursor, header.isUtCount)) {
    return std::nullopt;
  }
  // At the last transition's own instant its type is in force; only later ones are the footer's.
  reading.afterLastTransition = header.timeCount == 0 || utc > last;
  return reading;
}

// A line feed, a rule or nothing, a line feed, and the file's end.
std::optional<std::optional<ZoneRule>> TakeFooter(Cursor &cursor) {
  const unsigned char *at = cursor.Take(1);
  if (at == nullptr || *at != '\n') {
    return std::nullopt;
  }
  char text[FooterCapacity];
  std::size_t length = 0;
  for (;;) {
    at = cursor.Take(1);
    if (at == nullptr || length == FooterCapacity) {
      return std::nullopt;
    }
    if (*at == '\n') {
      break;
    }
    text[length++] = static_cast<char>(*at);
  }
  if (!cursor.AtEnd()) {
    return std::nullopt;
  }
  if (length == 0) {
    return std::optional<ZoneRule>{};
  }
  // A rule that names summer time without its dates leaves the times it rules unknown.
  const auto rule = ParseZoneRule({text, length});
  if (!rule || (rule->hasDst && !rule->hasDates)) {
    return std::nullopt;
  }
  return std::optional<ZoneRule>{rule};
}

} // namespace

std::optional<ZoneFileReading> ReadZoneFile(ByteSource &source, std::int64_t utc) {
  Cursor cursor(source);
  auto header = TakeHeader(cursor);
  if (!header) {
    return std::nullopt;
  }
  std::size_t timeSize = 4;
  if (header->version != 0) {
    // The first block, with 32-bit times, is for older readers; the second says the same
    // with 64-bit times, under a header of the same version.
    const unsigned char version = header->version;
    if (!cursor.Skip(BlockSize(*header, 4)) || !(header = TakeHeader(cursor)) ||
        header->version != version) {
      return std::nullopt;
    }
    timeSize = 8;
  }
  const auto block = TakeBlock(cursor, *header, timeSize, utc);
  if (!block) {
    return std::nullopt;
  }
  ZoneFileReading reading{block->type, block->leapCorrection, block->leapSecond, std::nullopt};
  if (header->version == 0) {
    return cursor.AtEnd() ? std::optional{reading} : std::nullopt;
  }
  auto footer = TakeFooter(cursor);
  if (!footer) {
    return std::nullopt;
  }
  reading.footer = *footer;
  if (reading.footer && block->afterLastTransition) {
    reading.type = ZoneRuleTypeAt(*reading.footer, utc);
  }
  return reading;
}

} // namespace zone
