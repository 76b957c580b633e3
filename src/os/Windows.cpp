#include "os/Os.h"

#include <windows.h>

// Defined by the linker at the image's DOS header.
extern "C" IMAGE_DOS_HEADER __ImageBase; // NOLINT(readability-identifier-naming)

namespace os {

namespace {

HANDLE ToNative(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

// The console subsystem already sends everything to the console; nothing to change.
void PrepareProcess() {}

Handle StandardHandle(StdStream stream) {
  DWORD which = STD_ERROR_HANDLE;
  switch (stream) {
  case StdStream::Input:
    which = STD_INPUT_HANDLE;
    break;
  case StdStream::Output:
    which = STD_OUTPUT_HANDLE;
    break;
  case StdStream::Error:
    break;
  }
  return reinterpret_cast<Handle>(GetStdHandle(which));
}

HandleKind KindOf(Handle handle) {
  const HANDLE native = ToNative(handle);
  if (native == nullptr || native == INVALID_HANDLE_VALUE) {
    return HandleKind::Unknown;
  }
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(native);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return HandleKind::Unknown;
  }
  return type == FILE_TYPE_CHAR ? HandleKind::Character : HandleKind::Other;
}

int WriteAll(Handle handle, const char *data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(ToNative(handle), data, static_cast<DWORD>(size), &written, nullptr)) {
      return static_cast<int>(GetLastError());
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT; // no progress: report it rather than spin
    }
    data += written;
    size -= written;
  }
  return 0;
}

ReadResult Read(Handle handle, char *data, std::size_t capacity) {
  DWORD count = 0;
  if (!ReadFile(ToNative(handle), data, static_cast<DWORD>(capacity), &count, nullptr)) {
    return {0, static_cast<int>(GetLastError())};
  }
  return {count, 0};
}

bool IsBrokenPipe(int error) { return error == ERROR_BROKEN_PIPE; }

std::optional<zone::LocalTime> ReadLocalClock() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return zone::LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                         now.wMinute, now.wSecond, now.wMilliseconds};
}

char UserDateSeparator() {
  char separator[4] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, separator, sizeof separator) < 2) {
    return '/';
  }
  return separator[0];
}

void Exit(int status) { ExitProcess(static_cast<UINT>(status)); }

std::uint32_t CodeAddress(const void *address) {
  // Offset within the image plus the image's preferred base: stable across relocations.
  const auto image = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const auto *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + __ImageBase.e_lfanew);
  const auto offset = reinterpret_cast<std::uintptr_t>(address) - image;
  return static_cast<std::uint32_t>(headers->OptionalHeader.ImageBase + offset);
}

} // namespace os

#ifdef CORVASIL_LIBGCC_IMPORTS_GET_THREAD_ID
namespace {

// libgcc from GCC 13 on tells threads apart with GetThreadId, which Windows XP lacks: importing it
// would stop XP loading the exe at all. The program's one thread is never compared with another,
// so the function is looked up only if it is ever called, and no thread is named where it is
// missing.
DWORD WINAPI ThreadIdWhereAvailable(HANDLE thread) {
  using Function = DWORD(WINAPI *)(HANDLE);
  const FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadId");
  if (found == nullptr) {
    return 0;
  }
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found))(thread);
}

} // namespace

// The import table's slot for GetThreadId, filled here, so that the linker makes no import.
extern "C" DWORD(WINAPI *const ThreadIdSlot)(HANDLE) __asm__("__imp__GetThreadId@4");
extern "C" DWORD(WINAPI *const ThreadIdSlot)(HANDLE) = ThreadIdWhereAvailable;
#endif
