// SIGINT and SIGTERM as a request to quit: Install blocks both signals in the calling thread
// (call it first in main, before any other thread exists, so every thread inherits the mask)
// and starts one thread that waits for them and calls the handler for the first one; a second
// signal ends the process at once with 128 + its number, so a hung shutdown can still be
// stopped. The handler runs on that thread: it may only post (the window layer's Post is safe
// from any thread).
// Invariant: installed at most once per process; the waiting thread lives until the process ends.
#pragma once

namespace PlatformQuitSignals {

using Handler = void (*)(int signalNumber);
bool Install(Handler handler);

} // namespace PlatformQuitSignals
