// Arbitrary zone files: the reader reads nothing past the file's end (the sanitizers watch a
// block of exactly its size) and answers as a model of the format does, for types that real
// zones at UTC offset 0 have, with and without summer time.
#include "os/ZoneFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace {

// The file read front to back, each part taken whole or not at all.
class Cursor {
public:
  explicit Cursor(std::span<const unsigned char> file) : file(file) {}

  std::optional<std::span<const unsigned char>> Take(std::uint64_t size) {
    if (size > file.size() - at) {
      return std::nullopt;
    }
    const auto part = file.subspan(at, size);
    at += size;
    return part;
  }
  std::optional<std::uint32_t> Take32() {
    const auto part = Take(4);
    if (!part) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const unsigned char byte : *part) {
      value = value << 8 | byte;
    }
    return value;
  }
  std::span<const unsigned char> Rest() const { return file.subspan(at); }

private:
  std::span<const unsigned char> file;
  std::size_t at = 0;
};

struct Counts {
  unsigned char version;
  std::uint32_t isUt, isStd, leap, time, type, chars;
};

std::optional<Counts> TakeHeader(Cursor &cursor) {
  const auto head = cursor.Take(20);
  if (!head || std::memcmp(head->data(), "TZif", 4) != 0) {
    return std::nullopt;
  }
  Counts counts{(*head)[4], 0, 0, 0, 0, 0, 0};
  for (std::uint32_t *count :
       {&counts.isUt, &counts.isStd, &counts.leap, &counts.time, &counts.type, &counts.chars}) {
    const auto value = cursor.Take32();
    if (!value) {
      return std::nullopt;
    }
    *count = *value;
  }
  const unsigned char v = counts.version;
  if ((v != 0 && v != '2' && v != '3' && v != '4') || counts.type == 0 || counts.chars == 0 ||
      (counts.isUt != 0 && counts.isUt != counts.type) ||
      (counts.isStd != 0 && counts.isStd != counts.type)) {
    return std::nullopt;
  }
  return counts;
}

// Takes a data block; when `checked`, it must be well formed, and `found` tells whether it has
// the type `wanted`.
bool TakeBlock(Cursor &cursor, const Counts &counts, std::uint64_t timeSize, bool checked,
               const os::LocalTimeType &wanted, bool &found) {
  const auto times = cursor.Take(counts.time * timeSize);
  const auto indices = cursor.Take(counts.time);
  const auto types = cursor.Take(counts.type * std::uint64_t{6});
  const auto chars = cursor.Take(counts.chars);
  const auto rest = cursor.Take(counts.leap * (timeSize + 4) + counts.isStd + counts.isUt);
  if (!times || !indices || !types || !chars || !rest) {
    return false;
  }
  if (!checked) {
    return true;
  }
  for (const unsigned char index : *indices) {
    if (index >= counts.type) {
      return false;
    }
  }
  if (chars->back() != 0) {
    return false;
  }
  const std::string_view text(reinterpret_cast<const char *>(chars->data()), chars->size());
  found = false;
  for (std::size_t i = 0; i < counts.type; ++i) {
    const auto type = types->subspan(i * 6, 6);
    if (type[4] > 1 || type[5] >= counts.chars) {
      return false;
    }
    const auto offset =
        static_cast<std::int32_t>(std::uint32_t{type[0]} << 24 | std::uint32_t{type[1]} << 16 |
                                  std::uint32_t{type[2]} << 8 | type[3]);
    const std::string_view designation = text.substr(type[5], text.find('\0', type[5]) - type[5]);
    found = found || (offset == wanted.offset && (type[4] == 1) == wanted.isDst &&
                      designation == wanted.designation);
  }
  return true;
}

// The format as its RFCs give it: version 1 holds one block of 32-bit times; later versions
// hold that block, unread, then a second header and block of 64-bit times, then a footer
// between two line feeds.
bool ModelHasType(std::span<const unsigned char> file, const os::LocalTimeType &wanted) {
  Cursor cursor(file);
  const auto first = TakeHeader(cursor);
  bool found = false;
  if (!first || !TakeBlock(cursor, *first, 4, first->version == 0, wanted, found)) {
    return false;
  }
  if (first->version == 0) {
    return found;
  }
  const auto second = TakeHeader(cursor);
  if (!second || second->version != first->version ||
      !TakeBlock(cursor, *second, 8, true, wanted, found)) {
    return false;
  }
  const auto footer = cursor.Rest();
  if (footer.empty() || footer[0] != '\n') {
    return false;
  }
  const void *closing = std::memchr(footer.data() + 1, '\n', footer.size() - 1);
  return closing != nullptr && found;
}

// Types at offset 0 that tzdata's zones have: the ones the program checks a reading against.
const os::LocalTimeType Wanted[] = {
    {0, false, "UTC"}, {0, false, "GMT"}, {0, true, "GMT"},
    {0, false, "WET"}, {0, false, "+00"}, {0, true, "+00"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto exact = std::make_unique<unsigned char[]>(size);
  if (size > 0) {
    std::memcpy(exact.get(), data, size);
  }
  const std::span<const unsigned char> file(exact.get(), size);
  for (const os::LocalTimeType &wanted : Wanted) {
    if (os::ZoneFileHasType(file, wanted) != ModelHasType(file, wanted)) {
      std::abort();
    }
  }
  return 0;
}
