// The application's message pump: what one pass of the application loop does with window
// messages. PumpMessages hands every pending message to the message filters (newest first) and,
// when none consumes it, to its window; an auto-repeated key-down is dropped before anything sees
// it, so a held key gives one key-down; WM_QUIT sets the quit flag and ends the pass. Wait blocks
// until a message arrives (an inactive game costs no processor time); Yield gives up the rest of
// the time slice. The flags the window's messages set (quit received, application active) live
// here for the loop to read.
// Invariants: main thread only; filters and idle handlers may add or remove entries while they
// are walked (the count is read again after every call).
#pragma once

#include "Platform/Window/WindowMessages.h"

namespace MessagePump {

void SetQuitReceived(bool received);
bool IsQuitReceived();
void SetApplicationActive(bool active);
bool IsApplicationActive();

// A filter answers true when it consumed the message.
using MessageFilter = bool (*)(WindowMessage &message, void *context);
void AddMessageFilter(MessageFilter filter, void *context);
void RemoveMessageFilter(MessageFilter filter, void *context);
bool PreTranslateMessage(WindowMessage &message);

using IdleHandler = void (*)(void *context);
void AddIdleHandler(IdleHandler handler, void *context);
void RemoveIdleHandler(IdleHandler handler, void *context);
void RunIdleHandlers();

// Dispatches every pending message; true when WM_QUIT was met (the quit flag is then set).
bool PumpMessages();
// Blocks until a message is waiting.
void WaitMessage();
// Gives the processor to other threads for the rest of the time slice.
void Yield();
void PostQuitMessage(int exitCode);

} // namespace MessagePump
