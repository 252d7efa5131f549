// Collects the console lines written while a ConsoleCapture lives, so tests can check messages.
#pragma once

#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Containers/Function.h"

class ConsoleCapture {
public:
    ConsoleCapture() {
        Lines().clear();
        ConsoleOut().AddListener(new Function1<TextBuffer::Line>(&Collect));
    }
    ~ConsoleCapture() {
        Function1<TextBuffer::Line> same(&Collect);
        ConsoleOut().RemoveListener(same);
    }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // Finished lines, each with its '\n' removed by the console.
    const std::vector<std::string> &Get() const { return Lines(); }
    int Count(const std::string &text) const {
        int n = 0;
        for (const std::string &line : Lines())
            n += line == text ? 1 : 0;
        return n;
    }

private:
    static std::vector<std::string> &Lines() {
        static std::vector<std::string> sLines;
        return sLines;
    }
    static void Collect(const TextBuffer::Line &line) { Lines().emplace_back(line.GetText(), line.GetTextLength()); }
};
