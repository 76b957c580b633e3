// The one question GCC's unwinder asks of the system, answered from the program's own table:
// which frame description covers a code address. libgcc's answer asks glibc's loader
// (_dl_find_object, which musl lacks) and brings frame registration with it (malloc, free, a
// mutex): functions that the dynamic program's loader binds at every start, at a cost
// doc/performance.md gives, for failures that need none of them. Only the program's own code
// raises and catches its failures, so its table is the only one asked. It replaces libgcc's
// _Unwind_Find_FDE: package.Debian and package.Portable fail when the program defines or binds
// _dl_find_object or the heap, and the unit tests (FrameTableTest) compare its answers with
// libgcc's. The build links this file as an object, ahead of libgcc's unwinder, into each Linux
// program whose unwinder is DWARF's.
#include "crt/FrameTable.h"

#include <link.h>

// The linker's name for the program's own ELF header, wherever the program was loaded.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden"))); // NOLINT

namespace {

struct ProgramTables {
  const unsigned char *frameTable;
  void *dataBase;
};

// The program's frame table, and the base of its data-relative addresses as glibc's loader
// gives it: the global offset table (GCC's own tables address everything relative to
// themselves; 32-bit x86 is the one target whose loader gives the base at all).
ProgramTables FindProgramTables() {
  const auto header = reinterpret_cast<std::uintptr_t>(&__ehdr_start);
  const auto *segments = reinterpret_cast<const ElfW(Phdr) *>(header + __ehdr_start.e_phoff);
  std::uintptr_t loadBias = 0;
  for (ElfW(Half) i = 0; i < __ehdr_start.e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD && segments[i].p_offset == 0) {
      loadBias = header - segments[i].p_vaddr;
    }
  }
  ProgramTables tables{nullptr, nullptr};
  for (ElfW(Half) i = 0; i < __ehdr_start.e_phnum; ++i) {
    const std::uintptr_t at = loadBias + segments[i].p_vaddr;
    if (segments[i].p_type == PT_GNU_EH_FRAME) {
      tables.frameTable = reinterpret_cast<const unsigned char *>(at);
    } else if (segments[i].p_type == PT_DYNAMIC) {
      for (const auto *entry = reinterpret_cast<const ElfW(Dyn) *>(at); entry->d_tag != DT_NULL;
           ++entry) {
        if (entry->d_tag == DT_PLTGOT) {
          tables.dataBase = reinterpret_cast<void *>(loadBias + entry->d_un.d_ptr);
        }
      }
    }
  }
  return tables;
}

} // namespace

extern "C" const void *_Unwind_Find_FDE(void *address, crt::DwarfEhBases *bases) { // NOLINT
  const ProgramTables tables = FindProgramTables();
  if (tables.frameTable == nullptr) {
    return nullptr;
  }
  const auto found =
      crt::FindFrameDescription(tables.frameTable, reinterpret_cast<std::uintptr_t>(address));
  if (!found) {
    return nullptr;
  }
  bases->textBase = nullptr;
  bases->dataBase = tables.dataBase;
  bases->function = reinterpret_cast<void *>(found->start);
  return found->entry;
}
