// Full RELRO for the portable program. The linker gathers what only relocation writes (the GOT,
// vtables, the C++ runtime's tables) into PT_GNU_RELRO, and a dynamic loader or glibc's static
// start makes it read-only once relocated; musl's static start never does, so the program does,
// first of all its constructors, before any code of its own has run. Linked into the portable
// program alone (cmake/Musl.cmake).
#include <cstdint>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>

namespace {

// The program is the first object dl_iterate_phdr names, and a static one the only one.
int ProtectInProgram(dl_phdr_info *info, std::size_t /*size*/, void * /*data*/) {
  const std::uintptr_t page = getauxval(AT_PAGESZ);
  for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr) &header = info->dlpi_phdr[index];
    if (header.p_type != PT_GNU_RELRO || page == 0) {
      continue;
    }
    // Both ends rounded down, as glibc does: the linker pads the segment to the end of its
    // page, and a partial last page also holds data written later.
    const std::uintptr_t start = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
    const std::uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
    if (end > start) {
      // Nothing to do on failure: the program runs as it would have without it.
      static_cast<void>(mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ));
    }
  }
  return 1;
}

__attribute__((constructor(101))) void ProtectRelocatedData() {
  dl_iterate_phdr(ProtectInProgram, nullptr);
}

} // namespace
