// Default options of the address sanitizer's runtime, built into every executable of the
// sanitized tree (the ENGINE_SANITIZE build); ASAN_OPTIONS still overrides each of them.
//
// intercept_tls_get_addr=0: the runtime of GCC 12 (and of clang 14) records the dynamic TLS
// block of each library loaded with dlopen, the first time a thread reaches it, and guesses the
// block's extent: when the block happens to start 16 bytes past a page boundary it takes the 16
// bytes before it for the block header of an old C library, which with today's glibc are the
// allocator's own chunk header. The leak check at exit then scans from a wild address, and its
// tracer dies ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error"). Where
// a block lands depends on how many allocations came before it, so the failure comes and goes
// with timing (the graphics tests load Mesa, whose libraries keep thread-local data). Without
// the interception nothing is lost: glibc allocates those blocks with malloc and reaches them
// from the thread's vector of blocks, so the leak check finds them as heap memory and scans
// them all the same.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
