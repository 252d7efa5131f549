// Where reflection messages go: the engine console at level 0 without a channel.
// Invariant: a message is written whole, exactly as given.
#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"

void MetaWriteConsole(const char *text) {
    if (text != nullptr)
        ConsoleOut(0, nullptr) << text;
}
