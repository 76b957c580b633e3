// The program's own lookup of frame descriptions against libgcc's, over this test program's own
// table: the one that the unwinder of this process asks.
#include "crt/FrameTable.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>

// libgcc's own lookup, which this test program links as the shared libgcc_s.
extern "C" const void *_Unwind_Find_FDE(void *address, crt::DwarfEhBases *bases); // NOLINT

namespace {

struct Program {
  const unsigned char *frameTable;
  std::uintptr_t codeStart;
  std::uintptr_t codeEnd;
};

// The first object the loader lists is the program itself.
int ReadProgram(dl_phdr_info *info, std::size_t /*size*/, void *data) {
  auto &program = *static_cast<Program *>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    const std::uintptr_t at = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_GNU_EH_FRAME) {
      program.frameTable = reinterpret_cast<const unsigned char *>(at);
    } else if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      program.codeStart = at;
      program.codeEnd = at + segment.p_memsz;
    }
  }
  return 1;
}

TEST(FrameTableTest, FindsWhatLibgccFindsAtEveryCodeAddress) {
  Program program{};
  dl_iterate_phdr(ReadProgram, &program);
  ASSERT_NE(program.frameTable, nullptr);
  bool foundAny = false;
  // Every code address and a little either side, in steps that fall on each description's
  // first and last bytes in turn.
  for (std::uintptr_t address = program.codeStart - 64; address < program.codeEnd + 64;
       address += 3) {
    crt::DwarfEhBases bases{};
    const void *theirs = _Unwind_Find_FDE(reinterpret_cast<void *>(address), &bases);
    const auto ours = crt::FindFrameDescription(program.frameTable, address);
    ASSERT_EQ(ours ? static_cast<const void *>(ours->entry) : nullptr, theirs)
        << "at 0x" << std::hex << address;
    if (ours) {
      ASSERT_EQ(ours->start, reinterpret_cast<std::uintptr_t>(bases.function));
      foundAny = true;
    }
  }
  EXPECT_TRUE(foundAny);
}

TEST(FrameTableTest, RefusesATableInAnotherLayout) {
  // Version, the table's start's encoding, the count's and the entries': then the start, a count
  // of one, and an entry covering the table's own address.
  struct Case {
    const char *name;
    unsigned char header[4];
  };
  const Case cases[] = {
      {"version 2", {2, 0x1b, 0x03, 0x3b}},
      {"count as 8 bytes", {1, 0x1b, 0x04, 0x3b}},
      {"entries absolute", {1, 0x1b, 0x03, 0x00}},
      {"no entries", {1, 0x1b, 0x03, 0xff}},
      {"start as a variable-length number", {1, 0x01, 0x03, 0x3b}},
  };
  for (const Case &c : cases) {
    alignas(8) unsigned char table[20] = {};
    std::copy(std::begin(c.header), std::end(c.header), table);
    table[8] = 1;
    EXPECT_FALSE(crt::FindFrameDescription(table, reinterpret_cast<std::uintptr_t>(table) + 1))
        << c.name;
  }
}

} // namespace
