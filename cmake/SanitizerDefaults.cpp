// Default options of the sanitizer runtimes, built into every executable of the sanitized tree
// (the ENGINE_SANITIZE build) and of the fuzz tree; ASAN_OPTIONS and LSAN_OPTIONS still override
// each of them.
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
//
// The leak suppressions: Qt's platform plugins keep their screen objects until the process ends,
// Qt and QtWebKit keep fonts, the script engine's heaps and the network's caches, fontconfig and
// ICU their tables, and the D-Bus library (which Qt, and SDL's video asking for a session bus,
// load under an X display) its read buffers. Those are not the engine's leaks; one list serves
// every executable (the game, the tools, the tests, the benchmarks, the fuzz targets), since each
// of them may reach the launcher's page, a window or the fonts. A library the process never
// loads matches nothing. The C library's newlocale, when LOCPATH names folders of locales (the
// tests run the engine under players' locales made in the build tree), keeps the list of folders
// it made from it (argz_add_sep) at every call.
//
// A graphics driver stays loaded until the process ends: Mesa's driver ("swrast_dri.so", which
// brings LLVM) keeps heap blocks reachable only from its own globals, and when it is unloaded
// (Qt's check of GLX loads it and closes it again in a launcher that ends without a game window)
// the leak check finds those blocks unreachable and reports them from an unknown module, which no
// suppression can name. So a dlclose of a library whose file name ends in "_dri.so" does nothing;
// every other one goes to the runtime's own dlclose.
//
// exitcode=23: a process that a sanitizer stops, and one whose leak check at exit finds a leak,
// ends with 23 instead of the runtime's default 1, which is also the engine's ordinary exit code
// after a game run; so whoever runs an executable (the process tests, CI) tells a leak from a
// clean end by the status alone.
//
// quarantine_size_mb=64, in the fuzz tree only: freed blocks wait in the runtime's quarantine
// (so that a use after the free is caught) until it holds this many bytes, 256 MB by default. The
// sound decoders free thousands of small blocks per input, so over a long run the quarantine
// fills with millions of them, and their headers and redzones come on top of the bytes: the
// resident size of such a target rose past 512 MB with 52 MB in use. A quarter of the default
// still holds the blocks of the last several inputs.
//
// KRV_PLANT_LEAK=1 in the environment (for the tests of this check only) loses one block at the
// process's exit, after main has returned, so a test can see that the leak check runs at the end
// of an executable's life and sets the status.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#ifdef ENGINE_FUZZ_TREE
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0:quarantine_size_mb=64"; }
#else
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

extern "C" const char *__lsan_default_options() { return "exitcode=23"; }

extern "C" const char *__lsan_default_suppressions() {
    return "leak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\nleak:libqoffscreen.so\nleak:libqxcb.so\n"
           "leak:libQt5WebKit.so\nleak:libQt5WebKitWidgets.so\nleak:libQt5Network.so\nleak:libdbus-1.so\n"
           "leak:libfontconfig.so\nleak:libicuuc.so\nleak:argz_add_sep\n";
}

// The sanitizer runtime's dlclose, which the one below stands in front of.
extern "C" int __interceptor_dlclose(void *handle);

extern "C" int dlclose(void *handle) {
    link_map *library = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 && library != nullptr &&
        library->l_name != nullptr && std::string_view(library->l_name).ends_with("_dri.so"))
        return 0;
    return __interceptor_dlclose(handle);
}

namespace {

// The block is made on a thread of its own that ends before the leak check: no live thread's
// stack or registers can still hold its address, so nothing reaches it.
void LoseOneBlock() {
    std::thread([] {
        char *volatile block = static_cast<char *>(std::malloc(48));
        if (block != nullptr)
            std::memset(block, 0x5A, 48);
    }).join();
}

struct PlantedLeak {
    PlantedLeak() {
        const char *plant = std::getenv("KRV_PLANT_LEAK");
        // The runtime's own leak check was registered to run at exit before this ran, so this
        // handler runs before it.
        if (plant != nullptr && std::strcmp(plant, "1") == 0)
            std::atexit(&LoseOneBlock);
    }
};
const PlantedLeak gPlantedLeak;

} // namespace
