// The exe's own start and the few C functions that the C++ runtime takes from a C library,
// so that it imports KERNEL32.dll alone: no C runtime DLL, no command line or environment read
// before the program runs, and every allocation checked by its caller. It replaces mingw-w64's
// start files and C runtime (msvcrt.dll): package.Exe fails when the exe imports another DLL or
// anything that reads its start. The build links this file as an object, ahead of the libraries
// that call these functions, into the exe alone.
#include "os/Os.h"

#include <windows.h>

#include <cstddef>
#include <exception>

// The program's main, by its linker name: C++ may not name ::main itself.
extern "C" int ProgramMain() __asm__("_main");

// The linker's list of static constructors: -1, the constructors, 0 (the PE linker script).
extern "C" void (*constructorList[])() __asm__("___CTOR_LIST__");

extern "C" {

// GCC makes main call this first, on targets whose start files do not run the constructors;
// crtend.o's registers the exception frames, so no failure can be raised before it has run.
void RunConstructors() __asm__("___main");
void RunConstructors() {
  std::size_t count = 0;
  while (constructorList[count + 1] != nullptr) {
    ++count;
  }
  // In reverse, as GCC orders them.
  for (; count > 0; --count) {
    constructorList[count]();
  }
}

// Windows calls the entry with whatever stack alignment it has; the process ends here, with
// ExitProcess, so that no thread the system started for it keeps it alive.
[[noreturn, gnu::force_align_arg_pointer]] void ProgramEntry() { os::Exit(ProgramMain()); }

// The process ends by ExitProcess and runs nothing registered to run at exit (crtbegin.o would
// withdraw its exception frames), so nothing is kept.
int atexit(void (* /*function*/)()) { return 0; }

// libgcc's threads: the program has one, so they are off (0), and no thread ends with keys to
// destroy. NOLINTNEXTLINE(readability-identifier-naming): names libgcc reads
extern const int _CRT_MT = 0;
int __mingwthr_key_dtor(DWORD /*key*/, void (* /*destructor*/)(void *)) { return 0; } // NOLINT
}

namespace {

// The process's heap, or nothing when the system cannot give it: then no allocation succeeds.
void *Allocate(std::size_t size, DWORD flags) {
  const HANDLE heap = GetProcessHeap();
  return heap != nullptr ? HeapAlloc(heap, flags, size) : nullptr;
}

} // namespace

extern "C" {

void *malloc(std::size_t size) { return Allocate(size, 0); }

void *calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
    return nullptr;
  }
  return Allocate(count * size, HEAP_ZERO_MEMORY);
}

void *realloc(void *block, std::size_t size) {
  if (block == nullptr) {
    return malloc(size);
  }
  const HANDLE heap = GetProcessHeap();
  return heap != nullptr ? HeapReAlloc(heap, 0, block, size) : nullptr;
}

void free(void *block) {
  const HANDLE heap = block != nullptr ? GetProcessHeap() : nullptr;
  if (heap != nullptr) {
    HeapFree(heap, 0, block);
  }
}

// Where the C++ runtime gives up, the run ends as the runtime error it would end as anyway.
void abort() { std::terminate(); }

// The program reads no environment, and nor does the C++ runtime in it (libstdc++ from GCC 14
// on looks up its tunables at start): nothing is ever set.
char *getenv(const char * /*name*/) { return nullptr; }

char *strchr(const char *text, int wanted) {
  for (;; ++text) {
    if (*text == static_cast<char>(wanted)) {
      return const_cast<char *>(text);
    }
    if (*text == '\0') {
      return nullptr;
    }
  }
}

// Base 2 to 36, or 0 for C's prefixes; a value past the largest gives the largest. Its caller was
// GCC 14's libstdc++, whose emergency pool reads its tunables at start; that pool stays out of
// the link since the program allocates its failures itself (CxxRuntime.cpp), and with GCC 12 no
// object of the exe's link calls it (ld --cref), so no test reaches it.
unsigned long strtoul(const char *text, char **end, int base) {
  const char *at = text;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) {
    ++at;
  }
  const bool negative = *at == '-';
  if (*at == '-' || *at == '+') {
    ++at;
  }
  const bool hexPrefix = at[0] == '0' && (at[1] == 'x' || at[1] == 'X');
  if ((base == 0 || base == 16) && hexPrefix) {
    at += 2;
    base = 16;
  } else if (base == 0) {
    base = at[0] == '0' ? 8 : 10;
  }
  const char *digits = at;
  unsigned long value = 0;
  bool overflow = false;
  for (;; ++at) {
    int digit = 36;
    if (*at >= '0' && *at <= '9') {
      digit = *at - '0';
    } else if (*at >= 'a' && *at <= 'z') {
      digit = *at - 'a' + 10;
    } else if (*at >= 'A' && *at <= 'Z') {
      digit = *at - 'A' + 10;
    }
    if (digit >= base) {
      break;
    }
    const auto limit = static_cast<unsigned long>(-1);
    overflow = overflow || value > (limit - static_cast<unsigned long>(digit)) /
                                       static_cast<unsigned long>(base);
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
  }
  if (end != nullptr) {
    *end = const_cast<char *>(at == digits ? text : at);
  }
  if (overflow) {
    return static_cast<unsigned long>(-1);
  }
  return negative ? 0 - value : value;
}

int memcmp(const void *left, const void *right, std::size_t size) {
  const auto *a = static_cast<const unsigned char *>(left);
  const auto *b = static_cast<const unsigned char *>(right);
  for (std::size_t at = 0; at < size; ++at) {
    if (a[at] != b[at]) {
      return a[at] - b[at];
    }
  }
  return 0;
}

void *memcpy(void *to, const void *from, std::size_t size) {
  auto *out = static_cast<unsigned char *>(to);
  const auto *in = static_cast<const unsigned char *>(from);
  for (std::size_t at = 0; at < size; ++at) {
    out[at] = in[at];
  }
  return to;
}

void *memmove(void *to, const void *from, std::size_t size) {
  auto *out = static_cast<unsigned char *>(to);
  const auto *in = static_cast<const unsigned char *>(from);
  if (out < in) {
    return memcpy(to, from, size);
  }
  while (size > 0) {
    --size;
    out[size] = in[size];
  }
  return to;
}

void *memset(void *to, int value, std::size_t size) {
  auto *out = static_cast<unsigned char *>(to);
  for (std::size_t at = 0; at < size; ++at) {
    out[at] = static_cast<unsigned char>(value);
  }
  return to;
}

} // extern "C"
