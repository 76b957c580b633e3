// Full RELRO for the portable program. The linker gathers what only relocation writes (the GOT,
// vtables, the C++ runtime's tables) into PT_GNU_RELRO, and a dynamic loader or glibc's static
// start makes it read-only once relocated; musl's static start never does, so the program does,
// first of all its constructors, before any code of its own has run: in place of the loader's
// protection, which package.Portable checks in the running program's mappings. Linked into the
// portable program alone (cmake/Musl.cmake).
#include <cstdint>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>

// Defined by the GNU linker at the program's ELF header, which the first segment maps.
extern "C" const ElfW(Ehdr) __ehdr_start; // NOLINT(readability-identifier-naming)

namespace {

__attribute__((constructor(101))) void ProtectRelocatedData() {
  const auto image = reinterpret_cast<std::uintptr_t>(&__ehdr_start);
  const auto *segments = reinterpret_cast<const ElfW(Phdr) *>(image + __ehdr_start.e_phoff);
  const std::uintptr_t page = getauxval(AT_PAGESZ);
  std::uintptr_t base = image;
  const ElfW(Phdr) *relro = nullptr;
  for (ElfW(Half) index = 0; index < __ehdr_start.e_phnum; ++index) {
    if (segments[index].p_type == PT_LOAD && segments[index].p_offset == 0) {
      base = image - segments[index].p_vaddr;
    } else if (segments[index].p_type == PT_GNU_RELRO) {
      relro = &segments[index];
    }
  }
  if (relro == nullptr || page == 0) {
    return;
  }
  // Both ends rounded down, as glibc does: the linker pads the segment to the end of its page,
  // and a partial last page also holds data written later.
  const std::uintptr_t start = (base + relro->p_vaddr) & ~(page - 1);
  const std::uintptr_t end = (base + relro->p_vaddr + relro->p_memsz) & ~(page - 1);
  if (end > start) {
    // Nothing to do on failure: the program runs as it would have without it.
    static_cast<void>(mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ));
  }
}

} // namespace
