// What Debian's GCC runtime, built against glibc, takes from glibc and musl lacks, for the
// portable program alone (cmake/Musl.cmake). GCC's unwinder (libgcc_eh, built against glibc 2.35
// or later) finds a code address's unwind tables with _dl_find_object alone, no longer falling
// back to dl_iterate_phdr: defined here over dl_iterate_phdr, with the layout of glibc's struct
// as the unwinder was compiled with it. libsupc++ on ARM asks __libc_single_threaded whether its
// counts need atomic operations, and GCC 14's (Debian 13) reads its exception pool's settings
// with strtoul by glibc 2.38's C23 name.
#include <cstdint>
#include <cstdlib>
#include <link.h>

namespace {

struct FoundObject {
  unsigned long long flags;
  void *mapStart;
  void *mapEnd;
  void *linkMap;
  void *ehFrame;
#if defined(__i386__)
  // The base of DW_EH_PE_datarel pointers: glibc's layout has it on 32-bit x86 alone.
  void *ehDataBase;
  unsigned int ehDataBasePad;
#endif
  unsigned long long reserved[7];
};

struct Search {
  ElfW(Addr) address;
  FoundObject *result;
};

int FindInObject(dl_phdr_info *info, std::size_t /*size*/, void *data) {
  auto &search = *static_cast<Search *>(data);
  ElfW(Addr) start = ~ElfW(Addr){0};
  ElfW(Addr) end = 0;
  void *ehFrame = nullptr;
  void *dataBase = nullptr;
  for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr) &header = info->dlpi_phdr[index];
    const ElfW(Addr) at = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD) {
      start = at < start ? at : start;
      end = at + header.p_memsz > end ? at + header.p_memsz : end;
    } else if (header.p_type == PT_GNU_EH_FRAME) {
      ehFrame = reinterpret_cast<void *>(at);
    } else if (header.p_type == PT_DYNAMIC) {
      // As glibc's loader gives it: the object's global offset table, relocated.
      for (const auto *entry = reinterpret_cast<const ElfW(Dyn) *>(at); entry->d_tag != DT_NULL;
           ++entry) {
        if (entry->d_tag == DT_PLTGOT) {
          dataBase = reinterpret_cast<void *>(info->dlpi_addr + entry->d_un.d_ptr);
        }
      }
    }
  }
  if (search.address < start || search.address >= end) {
    return 0;
  }
  *search.result = {};
  search.result->mapStart = reinterpret_cast<void *>(start);
  search.result->mapEnd = reinterpret_cast<void *>(end);
  search.result->ehFrame = ehFrame;
#if defined(__i386__)
  search.result->ehDataBase = dataBase;
#else
  static_cast<void>(dataBase);
#endif
  return 1;
}

} // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name glibc gives it
extern "C" int _dl_find_object(void *address, FoundObject *result) {
  Search search{reinterpret_cast<ElfW(Addr)>(address), result};
  return dl_iterate_phdr(FindInObject, &search) != 0 ? 0 : -1;
}

// glibc's name; the program has one thread.
extern "C" {
char __libc_single_threaded = 1; // NOLINT(readability-identifier-naming)
}

// C23's strtoul, which also takes a 0b prefix where the base is 0 or 2; libsupc++ reads decimal.
extern "C" unsigned long __isoc23_strtoul(const char *text, char **end, // NOLINT
                                          int base) {
  return std::strtoul(text, end, base);
}
