// Storage of the process-wide console pointer.
#include "GameApp/ConsoleGlobal.h"

namespace {
ConsoleBase *gpConsole = nullptr;
}

ConsoleBase *GetGlobalConsole() { return gpConsole; }

void SetGlobalConsole(ConsoleBase *console) { gpConsole = console; }
