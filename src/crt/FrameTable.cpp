#include "crt/FrameTable.h"

#include <cstring>

namespace crt {

namespace {

// DWARF's pointer encodings: the low four bits give the value's form, the next three what it is
// relative to.
constexpr unsigned char FormMask = 0x0f;
constexpr unsigned char Absolute = 0x00, Uleb128 = 0x01, Udata2 = 0x02, Udata4 = 0x03,
                        Udata8 = 0x04, Sleb128 = 0x09, Sdata2 = 0x0a, Sdata4 = 0x0b, Sdata8 = 0x0c;
constexpr unsigned char RelationMask = 0x70, DataRelative = 0x30, Aligned = 0x50;
constexpr unsigned char Omitted = 0xff;
// The layout GNU linkers write: version 1, the count as four bytes, and each entry as two
// four-byte offsets from the table's start, the code address and its description's.
constexpr unsigned char TableVersion = 1;
constexpr unsigned char CountEncoding = Udata4;
constexpr unsigned char EntryEncoding = DataRelative | Sdata4;
// A length that announces a 64-bit one; GCC's unwinder reads no such description either.
constexpr std::uint32_t ExtendedLength = 0xffffffff;

template <typename Value> Value Load(const unsigned char *at) {
  Value value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

const unsigned char *At(const unsigned char *base, std::int64_t offset) {
  return reinterpret_cast<const unsigned char *>(reinterpret_cast<std::uintptr_t>(base) +
                                                 static_cast<std::uintptr_t>(offset));
}

std::uint64_t ReadUleb128(const unsigned char *&at) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char byte = *at++;
    if (shift < 64) {
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    }
    if ((byte & 0x80) == 0) {
      return value;
    }
  }
}

// The size of a value of fixed form `form`; 0 for the variable-length forms.
std::size_t FixedSize(unsigned char form) {
  switch (form) {
  case Absolute:
    return sizeof(void *);
  case Udata2:
  case Sdata2:
    return 2;
  case Udata4:
  case Sdata4:
    return 4;
  case Udata8:
  case Sdata8:
    return 8;
  default:
    return 0;
  }
}

// Reads an unsigned value of form `form` (a range is never negative), or none for no such form.
std::optional<std::uint64_t> ReadValue(const unsigned char *&at, unsigned char form) {
  if (form == Uleb128 || form == Sleb128) {
    return ReadUleb128(at);
  }
  std::uint64_t value = 0;
  switch (FixedSize(form)) {
  case 2:
    value = Load<std::uint16_t>(at);
    break;
  case 4:
    value = Load<std::uint32_t>(at);
    break;
  case 8:
    value = Load<std::uint64_t>(at);
    break;
  default:
    return std::nullopt;
  }
  at += FixedSize(form);
  return value;
}

// The form of the code addresses in the descriptions that share the common entry `cie`: its
// augmentation 'R', absolute without one; none for an augmentation this reader does not know.
std::optional<unsigned char> AddressForm(const unsigned char *cie) {
  const unsigned char *at = cie + 8; // past the length and the entry's id
  const unsigned char version = *at++;
  const auto *augmentation = reinterpret_cast<const char *>(at);
  while (*at++ != '\0') {
  }
  // GCC's oldest form, which held a pointer here and no augmentation data.
  const bool oldForm = augmentation[0] == 'e' && augmentation[1] == 'h';
  if (oldForm) {
    at += sizeof(void *);
  }
  ReadUleb128(at); // code alignment
  ReadUleb128(at); // data alignment
  if (version == 1) {
    ++at;
  } else {
    ReadUleb128(at); // the return address's register
  }
  if (augmentation[0] != 'z') {
    return augmentation[0] == '\0' || oldForm ? std::optional<unsigned char>(Absolute)
                                              : std::nullopt;
  }
  ReadUleb128(at); // the augmentation data's length
  for (const char *letter = augmentation + 1; *letter != '\0'; ++letter) {
    switch (*letter) {
    case 'R':
      return static_cast<unsigned char>(*at & FormMask);
    case 'L':
      ++at;
      break;
    case 'P': {
      const unsigned char encoding = *at++;
      if ((encoding & RelationMask) == Aligned || !ReadValue(at, encoding & FormMask)) {
        return std::nullopt;
      }
      break;
    }
    case 'S':
    case 'B':
    case 'G':
      break;
    default:
      return std::nullopt;
    }
  }
  return Absolute;
}

// How many bytes of code the description `entry` covers, or none where it is no description.
std::optional<std::uint64_t> CodeRange(const unsigned char *entry) {
  const auto length = Load<std::uint32_t>(entry);
  const auto commonEntry = Load<std::int32_t>(entry + 4);
  if (length == 0 || length == ExtendedLength || commonEntry == 0) {
    return std::nullopt;
  }
  const auto form = AddressForm(At(entry + 4, -static_cast<std::int64_t>(commonEntry)));
  if (!form) {
    return std::nullopt;
  }
  const unsigned char *at = entry + 8;
  if (!ReadValue(at, *form)) { // the first address, which the table gives already
    return std::nullopt;
  }
  return ReadValue(at, *form);
}

} // namespace

std::optional<FrameDescription> FindFrameDescription(const unsigned char *header,
                                                     std::uintptr_t address) {
  if (header[0] != TableVersion || header[2] != CountEncoding || header[3] != EntryEncoding) {
    return std::nullopt;
  }
  const unsigned char *at = header + 4;
  if (header[1] != Omitted) {
    const std::size_t size = FixedSize(header[1] & FormMask);
    if (size == 0) {
      return std::nullopt;
    }
    at += size; // where .eh_frame starts, which the entries make needless
  }
  const auto count = Load<std::uint32_t>(at);
  const unsigned char *entries = at + 4;
  // Through intptr_t, so that an address below the table is negative on 32-bit systems too.
  const std::int64_t wanted =
      static_cast<std::intptr_t>(address - reinterpret_cast<std::uintptr_t>(header));
  // The last entry that starts at or before the address: the entries are sorted by start.
  std::uint32_t low = 0, high = count;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (Load<std::int32_t>(entries + 8 * std::size_t{middle}) <= wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0) {
    return std::nullopt;
  }
  const unsigned char *entry = entries + 8 * std::size_t{low - 1};
  const std::int64_t start = Load<std::int32_t>(entry);
  const unsigned char *description = At(header, Load<std::int32_t>(entry + 4));
  const auto range = CodeRange(description);
  if (!range || static_cast<std::uint64_t>(wanted - start) >= *range) {
    return std::nullopt;
  }
  return FrameDescription{description, reinterpret_cast<std::uintptr_t>(At(header, start))};
}

} // namespace crt
