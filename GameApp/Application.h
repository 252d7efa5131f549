// The application layer and its loop: one pass runs one engine frame (unless the engine is
// paused), lets the platform and the hardware exits act, matches the system cursor to the game
// window's wish, then yields while the game or its window is active and blocks until a window
// message arrives otherwise (an inactive game costs no processor time), pumps the pending window
// messages and runs the idle handlers. There is no throttling sleep.
//
// Quitting: the pass that meets WM_QUIT ends the loop. A frame that reports no visible window or
// a restart request posts it; closing the game window sets the quit flag itself; SIGINT and
// SIGTERM (see RequestQuitFromSignal) close the game window as the user would.
//
// Invariants: main thread only (RequestQuitFromSignal excepted); Init runs its steps once until
// Exit; Exit runs once per Init.
#pragma once

namespace Application {

// Prepares the application layer; false when the platform refuses access.
bool Init();
void Exit();
bool IsInitialised();
// Runs passes until WM_QUIT was pumped.
void Run();
// One pass of the loop.
void RunOnce();
// Dispatches every pending window message (see MessagePump.h).
void PumpMessages();

// The private message that asks the main thread to close the game window (or, without one, to
// quit); safe to post from any thread.
constexpr unsigned kQuitRequestMessage = 0x8000 + 0x51;
// Posts that message (what SIGINT, SIGTERM and SIGHUP do).
void RequestQuitFromSignal();
// Installs the message filter that handles it (once per process).
void InstallQuitRequestFilter();

} // namespace Application
