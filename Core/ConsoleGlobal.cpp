// Storage of the process-wide console pointer.
#include "Core/ConsoleGlobal.h"

namespace {
ConsoleBase *gpConsole = nullptr;
}

ConsoleBase *GetGlobalConsole() { return gpConsole; }

void SetGlobalConsole(ConsoleBase *console) { gpConsole = console; }
