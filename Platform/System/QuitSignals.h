// SIGINT, SIGTERM and SIGHUP (the terminal the game was started from was closed) as a request to
// quit: Install blocks the three signals in the calling thread (call it first in main, before any
// other thread exists, so every thread inherits the mask; a process forked from the engine takes
// them back at once, so that it and a program it starts end on them like any process)
// and starts one thread that waits for them and calls the handler for the first one. A second
// SIGINT or SIGTERM after one of those two ends the process at once with 128 + its number, so a
// hung shutdown can still be stopped; SIGHUP never does (a closed terminal may send it more than
// once: the kernel and the shell each send one). The handler runs on that thread: it may only
// post (the window layer's Post is safe from any thread).
// Install also keeps the process alive when its output goes to a pipe whose reader has gone (a
// pager left early, `krv | head`): a write there fails with EPIPE, and the line is lost, instead
// of SIGPIPE ending the engine without its quit. SIGPIPE gets a handler that does nothing rather
// than being ignored, so that a program started from the engine begins with it at its default
// (an exec resets a handled signal, not an ignored one) and a pipeline of its own still ends.
// While the game starts, a quit waiting among its window's messages (a close, Alt+F4) counts as a
// signal: the window's owner sets a watch (SetWatch) that looks for one, and IsRequested asks it.
// Invariant: installed at most once per process; the waiting thread lives until the process ends.
// The request is one atomic flag, the only state shared with the waiting thread besides the handler.
#pragma once

namespace PlatformQuitSignals {

using Handler = void (*)(int signalNumber);
bool Install(Handler handler);

// Whether a quit signal came. Set on the waiting thread before the handler runs and never
// cleared by a signal; any thread may ask. The steps that can take long (a splash, a load, the
// picture, a script) ask between their pieces and stop early, so that the quit the handler posts
// reaches the application loop at once. Asked on the thread that set a watch, it also asks the
// watch (at most once per kWatchInterval milliseconds); a quit the watch finds counts as the
// request until the watch ends.
bool IsRequested();
// Sets or clears the request as a signal would (tests, and an embedding that quits by itself).
void SetRequested(bool requested);

// Answers whether a quit waits to be handled (a close of the game window, Alt+F4). It runs on the
// thread that set it, inside IsRequested, and must not ask IsRequested itself.
using Watch = bool (*)();
constexpr int kWatchInterval = 10;
// Sets the watch for the calling thread (null ends it). One watch at a time: a new one replaces it.
// Either way a quit the watch before found is forgotten (the owner ends the watch once it has
// handled the quit); a signal's request stays.
void SetWatch(Watch watch);

} // namespace PlatformQuitSignals
