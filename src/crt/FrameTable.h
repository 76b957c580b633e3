// The search table the linker writes of a program's frame descriptions (.eh_frame_hdr): which
// description covers a code address, so that a failure can unwind through that code. Read as code
// over bytes for UnwinderLookup.cpp, in place of libgcc's search of the same table, whose answers
// the unit tests (FrameTableTest) compare with it.
#pragma once

#include <cstdint>
#include <optional>

namespace crt {

// libgcc's record of the bases that a description's addresses may be relative to, which its
// lookup (_Unwind_Find_FDE) fills in.
struct DwarfEhBases {
  void *textBase;
  void *dataBase;
  void *function;
};

struct FrameDescription {
  const unsigned char *entry; // the description in .eh_frame, at its length field
  std::uintptr_t start;       // the first code address it covers
};

// The description covering `address` in the table at `header`, in memory as loaded; none where
// no description covers it, or where the table is not in the one layout GNU linkers write.
std::optional<FrameDescription> FindFrameDescription(const unsigned char *header,
                                                     std::uintptr_t address);

} // namespace crt
