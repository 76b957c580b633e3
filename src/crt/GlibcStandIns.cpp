// What Debian's GCC runtime, built against glibc, takes from glibc and musl lacks, for the
// portable program alone (cmake/Musl.cmake): libsupc++ on ARM asks __libc_single_threaded
// whether its counts need atomic operations. The unwinder's lookup, which libgcc asks of glibc's
// loader, is the program's own (src/crt/UnwinderLookup.cpp), and so is the memory of a failure,
// whose pool libstdc++ would size from the environment (src/crt/CxxRuntime.cpp).

// glibc's name; the program has one thread. musl has none to link back in: without it, the link
// fails on ARM.
extern "C" {
char __libc_single_threaded = 1; // NOLINT(readability-identifier-naming)
}
