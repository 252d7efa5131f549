// The process-wide console pointer: the application state's console, published at start-up
// and cleared at shutdown. Invariant: it is null or points at a live ConsoleBase (a console
// clears it when destroyed while published).
#pragma once

class ConsoleBase;

ConsoleBase *GetGlobalConsole();
void SetGlobalConsole(ConsoleBase *console);
