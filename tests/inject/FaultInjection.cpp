// A stand-in for the exe's system DLL in the Windows fault tests, as strace's fault injection is
// on Linux: every import passes through to KERNEL32, except that the calls named in
// CORVASIL_FAULTS fail at the chosen occurrence with the chosen error. CORVASIL_FAULT_LOG names a
// file that receives each intercepted call with its occurrence, so a test can count them.
#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum Call : std::size_t {
  Write,
  Read,
  StdHandle,
  FileType,
  ProcessHeap,
  Allocate,
  Reallocate,
  Free,
  ModuleHandle,
  LocaleInfo,
  CallCount
};

constexpr std::array<std::string_view, CallCount> CallNames = {
    "WriteFile", "ReadFile",    "GetStdHandle",     "GetFileType",   "GetProcessHeap",
    "HeapAlloc", "HeapReAlloc", "GetModuleHandleA", "GetLocaleInfoA"};

// Calls are counted per kind from 1, so an entry whose occurrence is 0, or has no digits to parse,
// never matches.
struct Fault {
  std::size_t call;
  unsigned long occurrence;
  DWORD error;
};

// ReadFaults stops once this many entries are accepted; later ones are ignored.
constexpr std::size_t MaxFaults = 8;
std::array<Fault, MaxFaults> faults{};
std::size_t faultCount = 0;
std::array<unsigned long, CallCount> occurrences{};
HANDLE logFile = INVALID_HANDLE_VALUE;

// "NAME:OCCURRENCE[:ERROR],...": a malformed entry is dropped, and the test that wrote it fails
// on a run that goes as usual.
void ReadFaults() {
  std::array<char, 512> text{};
  const DWORD size = GetEnvironmentVariableA("CORVASIL_FAULTS", text.data(), text.size());
  // The result is 0 for an unset or empty variable, and the size needed, terminator included, for
  // text that does not fit: 511 characters pass, 512 give 513. Either way no faults are set.
  if (size == 0 || size >= text.size()) {
    return;
  }
  char *rest = text.data();
  while (rest != nullptr && *rest != '\0' && faultCount < MaxFaults) {
    char *entry = rest;
    rest = std::strchr(rest, ',');
    // Cutting the entry off at its comma first keeps the search for ':' below from running into
    // the next entry. At the last entry `rest` is null, which ends the loop.
    if (rest != nullptr) {
      *rest++ = '\0';
    }
    char *occurrence = std::strchr(entry, ':');
    if (occurrence == nullptr) {
      continue;
    }
    *occurrence++ = '\0';
    for (std::size_t call = 0; call < CallCount; ++call) {
      if (CallNames[call] == entry) {
        char *error = nullptr;
        // For "ReadFile:2:109", `at` is 2 and `error` stops on the second colon, so `code` is 109.
        // "ReadFile:2" stops on the terminator and gets code 0.
        const unsigned long at = std::strtoul(occurrence, &error, 10);
        const DWORD code = *error == ':' ? std::strtoul(error + 1, nullptr, 10) : 0;
        faults[faultCount++] = {call, at, code};
      }
    }
  }
}

void OpenLog() {
  std::array<char, MAX_PATH> path{};
  const DWORD size = GetEnvironmentVariableA("CORVASIL_FAULT_LOG", path.data(), path.size());
  if (size != 0 && size < path.size()) {
    // Existing contents stay and writes go to the end, so runs that share a log add up. A failed
    // open gives INVALID_HANDLE_VALUE, which Fails takes as no log.
    logFile = CreateFileA(path.data(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  }
}

// Counts the call; true, with the error to report, when this occurrence is to fail.
bool Fails(Call call, DWORD &error) {
  // Failed calls count too: with "ReadFile:1" the first read fails and a retry, being occurrence
  // 2, goes through. Failing both takes two entries.
  const unsigned long occurrence = ++occurrences[call];
  if (logFile != INVALID_HANDLE_VALUE) {
    std::array<char, 64> line{};
    // The returned length is used unchecked for the write, so a line must fit the buffer: a
    // 16-character name and a ten-digit count take 28 characters.
    const int size =
        std::snprintf(line.data(), line.size(), "%s %lu\n", CallNames[call].data(), occurrence);
    DWORD written = 0;
    // This calls KERNEL32's function and not FaultWriteFile, so logging is neither counted nor
    // made to fail, and does not come back into Fails.
    WriteFile(logFile, line.data(), static_cast<DWORD>(size), &written, nullptr);
  }
  for (std::size_t at = 0; at < faultCount; ++at) {
    if (faults[at].call == call && faults[at].occurrence == occurrence) {
      error = faults[at].error;
      return true;
    }
  }
  return false;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Thread notifications arrive here as well; reading the settings again on those would add the
  // same faults twice.
  if (reason == DLL_PROCESS_ATTACH) {
    ReadFaults();
    OpenLog();
  }
  return TRUE;
}

BOOL WINAPI FaultWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
  DWORD error = 0;
  if (Fails(Write, error)) {
    // Set after Fails returns, because the log write in there can change the last error. The
    // caller's `*written` is left as it was.
    SetLastError(error);
    return FALSE;
  }
  return WriteFile(file, data, size, written, overlapped);
}

BOOL WINAPI FaultReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                          LPOVERLAPPED overlapped) {
  DWORD error = 0;
  if (Fails(Read, error)) {
    SetLastError(error);
    return FALSE;
  }
  return ReadFile(file, data, size, read, overlapped);
}

HANDLE WINAPI FaultGetStdHandle(DWORD which) {
  DWORD error = 0;
  if (Fails(StdHandle, error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return GetStdHandle(which);
}

DWORD WINAPI FaultGetFileType(HANDLE file) {
  DWORD error = 0;
  if (Fails(FileType, error)) {
    SetLastError(error);
    // A successful GetFileType can return this value too, and callers tell the two apart by the
    // last error. An entry without an error code therefore looks like a file of unknown type, not
    // a failure.
    return FILE_TYPE_UNKNOWN;
  }
  return GetFileType(file);
}

HANDLE WINAPI FaultGetProcessHeap() {
  DWORD error = 0;
  if (Fails(ProcessHeap, error)) {
    SetLastError(error);
    return nullptr;
  }
  return GetProcessHeap();
}

LPVOID WINAPI FaultHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  DWORD error = 0;
  // HeapAlloc reports failure by null alone and does not set the last error, so the entry's error
  // code has no effect here.
  return Fails(Allocate, error) ? nullptr : HeapAlloc(heap, flags, size);
}

LPVOID WINAPI FaultHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  DWORD error = 0;
  // On an injected failure `block` is not touched, so the caller still owns it at its old size, as
  // after a real failure.
  return Fails(Reallocate, error) ? nullptr : HeapReAlloc(heap, flags, block, size);
}

BOOL WINAPI FaultHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  DWORD error = 0;
  if (Fails(Free, error)) {
    SetLastError(error);
    return FALSE;
  }
  return HeapFree(heap, flags, block);
}

HMODULE WINAPI FaultGetModuleHandleA(LPCSTR name) {
  DWORD error = 0;
  if (Fails(ModuleHandle, error)) {
    SetLastError(error);
    return nullptr;
  }
  return GetModuleHandleA(name);
}

int WINAPI FaultGetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
  DWORD error = 0;
  if (Fails(LocaleInfo, error)) {
    SetLastError(error);
    return 0;
  }
  return GetLocaleInfoA(locale, type, data, size);
}

} // extern "C"
