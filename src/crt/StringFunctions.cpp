// The two string functions that the C++ runtime's failure support calls (the unwinder and the
// type comparisons of catch clauses), the program's own: the exe has no C library to take them
// from, and the dynamic Linux program binds every function it imports from the C library at each
// start, at a cost doc/performance.md gives. They replace the C library's: package.Exe fails when
// the exe imports from a C runtime DLL, package.Debian when the dynamic program binds either. The
// build links this file as an object, ahead of the libraries that call them, and without the
// compiler's built-in C functions, so that its loops stay loops.
#include <cstddef>
#include <cstring>

extern "C" {

std::size_t strlen(const char *text) {
  std::size_t size = 0;
  while (text[size] != '\0') {
    ++size;
  }
  return size;
}

int strcmp(const char *left, const char *right) {
  for (; *left != '\0' && *left == *right; ++left, ++right) {
  }
  return static_cast<unsigned char>(*left) - static_cast<unsigned char>(*right);
}

} // extern "C"
