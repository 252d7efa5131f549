// Test support: collects the memory layer's messages while an object of this class lives, so
// tests can assert on refusals instead of letting them reach the debug output.
#pragma once

#include "Core/Heap.h"

#include <string>
#include <vector>

class MemoryMessageCapture {
public:
    MemoryMessageCapture() : mPrevious(SetMemoryMessageSink(&Record)) { Lines().clear(); }
    ~MemoryMessageCapture() { SetMemoryMessageSink(mPrevious); }
    MemoryMessageCapture(const MemoryMessageCapture &) = delete;
    MemoryMessageCapture &operator=(const MemoryMessageCapture &) = delete;

    // Each line as "level:text".
    static std::vector<std::string> &Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void Record(int level, const char *text) { Lines().push_back(std::to_string(level) + ":" + text); }
    MemoryMessageSink mPrevious;
};
