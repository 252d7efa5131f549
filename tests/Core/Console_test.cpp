// The console: line delivery to listeners with the level and channel of the line's end, the
// debug-output threshold, the enabled switch, listener removal (also from inside a listener),
// writes from listeners, the global console, and the line ring: recent lines kept in write
// order, lines moved to the block start whole, and lines longer than the block delivered whole
// with nothing written outside the block (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Containers/Function.h"
#include "Core/Symbol.h"
#include "Core/ConsoleGlobal.h"
#include "Platform/Debug/DebugOutput.h"

namespace {

struct Received {
    std::string text;
    int32_t level;
    std::string channel;
};

class Recorder {
public:
    void OnLine(const TextBuffer::Line &line) {
        EXPECT_EQ(std::strlen(line.GetText()), line.GetTextLength());
        lines.push_back({line.GetText(), line.GetLevel(), line.GetChannel() ? line.GetChannel() : "<none>"});
    }
    std::vector<Received> lines;
};

using RecorderCallback = Method1<Recorder, TextBuffer::Line>;

// Captures the platform's debug output for the life of the object.
class DebugCapture {
public:
    DebugCapture() { PlatformDebugOutput::SetSink(&Sink, this, &mPrevSink, &mPrevContext); }
    ~DebugCapture() { PlatformDebugOutput::SetSink(mPrevSink, mPrevContext); }
    std::string text;

private:
    static void Sink(const char *t, void *self) { static_cast<DebugCapture *>(self)->text += t; }
    PlatformDebugOutput::Sink mPrevSink = nullptr;
    void *mPrevContext = nullptr;
};

std::vector<std::string> RingLines(const ConsoleBase &console) {
    std::vector<std::string> out;
    console.GetTextBuffer().ForEachLine([&](const TextBuffer::Line &line) { out.emplace_back(line.GetText()); });
    return out;
}

// Keeps the debug output of every test's lines out of the test log.
class ConsoleTest : public ::testing::Test {
protected:
    DebugCapture mQuiet;
};

} // namespace

TEST_F(ConsoleTest, LineReachesListenersOnlyAtNewlineWithItsEndingLevelAndChannel) {
    ConsoleBase console;
    Recorder rec;
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    console.Message(3, "Render") << "partial " << 42;
    EXPECT_TRUE(rec.lines.empty());
    console.Message(1, "Cache") << " end\n";
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].text, "partial 42 end");
    EXPECT_EQ(rec.lines[0].level, 1);
    EXPECT_EQ(rec.lines[0].channel, "Cache");
    console.Message(0) << "a\nb\n\n";
    ASSERT_EQ(rec.lines.size(), 4u);
    EXPECT_EQ(rec.lines[1].text, "a");
    EXPECT_EQ(rec.lines[2].text, "b");
    EXPECT_EQ(rec.lines[3].text, "");
    EXPECT_EQ(rec.lines[3].channel, "<none>");
}

TEST_F(ConsoleTest, EveryListenerInOrder) {
    ConsoleBase console;
    std::vector<int> order;
    struct Tagged {
        std::vector<int> *order;
        int tag;
        void OnLine(const TextBuffer::Line &) { order->push_back(tag); }
    } first{&order, 1}, second{&order, 2};
    console.AddListener(new Method1<Tagged, TextBuffer::Line>(&first, &Tagged::OnLine));
    console.AddListener(new Method1<Tagged, TextBuffer::Line>(&second, &Tagged::OnLine));
    console << "x\n" << "y\n";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(ConsoleTest, DebugOutputOnlyAtOrBelowThreshold) {
    DebugCapture capture;
    ConsoleBase console;
    console.Message(0) << "shown\n";
    console.Message(1) << "hidden\n";
    console.Message(-1) << "negative\n";
    EXPECT_EQ(capture.text, "shown\nnegative\n");
    console.SetThreshold(2);
    capture.text.clear();
    console.Message(2) << "now shown\n";
    console.Message(3) << "still hidden\n";
    EXPECT_EQ(capture.text, "now shown\n");
}

// Lines shown on the debug output are formatted in a buffer the thread keeps: once a line of a
// length has been shown, another as long takes nothing from the engine heap (the game prints
// lines from its scripts during play).
TEST_F(ConsoleTest, ALineShownAgainTakesNothingFromTheHeap) {
    struct Counted {
        static void Sink(const char *text, void *self) { *static_cast<size_t *>(self) += std::strlen(text); }
    };
    size_t written = 0;
    PlatformDebugOutput::Sink previous = nullptr;
    void *previousContext = nullptr;
    PlatformDebugOutput::SetSink(&Counted::Sink, &written, &previous, &previousContext);
    ConsoleBase console;
    const std::string longLine = "parrot says: " + std::string(300, 'x');
    console.Message(0) << longLine.c_str() << "\n";
    const size_t once = written;
    const uint64_t before = Heap::GetThreadCallCount();
    console.Message(0) << longLine.c_str() << "\n";
    console.Message(0) << "choice " << 2 << ": " << longLine.c_str() + 100 << "\n";
    const uint64_t calls = Heap::GetThreadCallCount() - before;
    PlatformDebugOutput::SetSink(previous, previousContext);
    EXPECT_EQ(once, longLine.size() + 1);
    EXPECT_EQ(written, once * 2 + std::string("choice 2: ").size() + longLine.size() - 100 + 1) << "every line shown";
    EXPECT_EQ(calls, 0u);
}

TEST_F(ConsoleTest, DisabledConsoleBuffersAndDeliversNothing) {
    ConsoleBase console;
    Recorder rec;
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    console << "before ";
    console.SetEnabled(false);
    console << "dropped " << 12 << 1.5f << String("s") << '\n';
    // The inherited stream operators are dropped as well, not kept for the next line.
    static_cast<std::ostream &>(console) << 2.5L << static_cast<const void *>(&console) << std::endl;
    console.SetEnabled(true);
    console << "after\n";
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].text, "before after");
}

TEST_F(ConsoleTest, NumberAndSymbolFormats) {
    ConsoleBase console;
    Recorder rec;
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    console << -5 << ' ' << 4294967295u << ' ' << 2.5f << ' ' << 1e20 << ' ' << 0.1 << ' ' << int64_t(-1) << ' '
            << Symbol("name") << '|' << String("str") << '\n';
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].text, "-5 4294967295 2.5 1e+020 0.1 -1 |str");
}

TEST_F(ConsoleTest, RemovingAListenerAddedTwiceRemovesBoth) {
    ConsoleBase console;
    Recorder rec, other;
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    console.AddListener(new RecorderCallback(&other, &Recorder::OnLine));
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    EXPECT_EQ(console.GetListenerCount(), 3);
    RecorderCallback probe(&rec, &Recorder::OnLine);
    console.RemoveListener(probe);
    EXPECT_EQ(console.GetListenerCount(), 1);
    console << "line\n";
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_EQ(other.lines.size(), 1u);
}

TEST_F(ConsoleTest, ListenerThatRemovesItselfAndWrites) {
    ConsoleBase console;
    struct SelfRemover {
        ConsoleBase *console;
        int calls = 0;
        void OnLine(const TextBuffer::Line &) {
            ++calls;
            *console << "echo\n"; // written while lines are being delivered
            Method1<SelfRemover, TextBuffer::Line> probe(this, &SelfRemover::OnLine);
            console->RemoveListener(probe);
        }
    } remover{&console};
    Recorder rec;
    console.AddListener(new Method1<SelfRemover, TextBuffer::Line>(&remover, &SelfRemover::OnLine));
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    console << "first\n";
    console << "second\n";
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(console.GetListenerCount(), 1);
    ASSERT_EQ(rec.lines.size(), 3u);
    EXPECT_EQ(rec.lines[0].text, "first");
    EXPECT_EQ(rec.lines[1].text, "echo");
    EXPECT_EQ(rec.lines[2].text, "second");
}

TEST_F(ConsoleTest, ListenerThatAnswersEveryLineStops) {
    ConsoleBase console;
    struct Chatty {
        ConsoleBase *console;
        int calls = 0;
        void OnLine(const TextBuffer::Line &) {
            ++calls;
            *console << "again\n";
        }
    } chatty{&console};
    console.AddListener(new Method1<Chatty, TextBuffer::Line>(&chatty, &Chatty::OnLine));
    console << "go\n";
    EXPECT_GT(chatty.calls, 1);
    EXPECT_LT(chatty.calls, 20);
}

TEST_F(ConsoleTest, RingKeepsTheMostRecentLinesInOrder) {
    ConsoleBase console;
    std::vector<std::string> written;
    for (int i = 0; i < 500; ++i) {
        std::string line = "line number " + std::to_string(i);
        written.push_back(line);
        console << line.c_str() << "\n";
    }
    std::vector<std::string> kept = RingLines(console);
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), written.size());
    // A contiguous run that ends with the last line written.
    const size_t first = written.size() - kept.size();
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], written[first + i]) << i;
    size_t bytes = 0;
    for (const std::string &k : kept)
        bytes += TextBuffer::kHeaderSize + k.size() + 1;
    EXPECT_LE(bytes, TextBuffer::kDefaultBlockSize);
    // Nearly the whole block is in use: lines of ~40 bytes, at most a few lost to the seams.
    EXPECT_GE(bytes + 3 * 64, TextBuffer::kDefaultBlockSize);
}

TEST_F(ConsoleTest, LineCrossingTheBlockEndMovesWhole) {
    ConsoleBase console;
    Recorder rec;
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    // Fill most of the block, then write a line that cannot finish before the block end.
    for (int i = 0; i < 10; ++i)
        console << std::string(150, char('a' + i)).c_str() << "\n";
    const std::string big(600, 'Z');
    console << big.c_str() << "\n";
    ASSERT_EQ(rec.lines.back().text, big);
    std::vector<std::string> kept = RingLines(console);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), big);
    for (const std::string &k : kept)
        EXPECT_TRUE(k.size() == 150 || k == big) << k.size();
}

TEST_F(ConsoleTest, LineLongerThanTheBlockReachesListenersWhole) {
    ConsoleBase console;
    Recorder rec;
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    console << "short\n";
    std::string huge;
    for (int i = 0; i < 10000; ++i)
        huge.push_back(char('a' + i % 26));
    console.Message(2, "ScriptOutput") << huge.c_str() << "\n";
    console.Message(0) << "after\n";
    ASSERT_EQ(rec.lines.size(), 3u);
    EXPECT_EQ(rec.lines[1].text, huge);
    EXPECT_EQ(rec.lines[1].level, 2);
    EXPECT_EQ(rec.lines[1].channel, "ScriptOutput");
    EXPECT_EQ(rec.lines[2].text, "after");
    EXPECT_EQ(RingLines(console).back(), "after");
}

TEST_F(ConsoleTest, RandomLineLengthsAreDeliveredExactly) {
    ConsoleBase console;
    Recorder rec;
    console.AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
    std::mt19937 rng(1234);
    std::vector<std::string> written;
    for (int i = 0; i < 400; ++i) {
        size_t len = rng() % 8 == 0 ? rng() % 5000 : rng() % 120;
        std::string line;
        for (size_t k = 0; k < len; ++k)
            line.push_back(char('!' + rng() % 90));
        written.push_back(line);
        // Written in pieces of random sizes, as callers do.
        size_t at = 0;
        while (at < line.size()) {
            size_t piece = 1 + rng() % 300;
            console << line.substr(at, piece).c_str();
            at += piece;
        }
        console << "\n";
        // The ring always holds a contiguous, ordered run ending at the newest line, whose
        // texts are the written lines (or, for lines too long for the block, their starts).
        std::vector<std::string> kept = RingLines(console);
        ASSERT_FALSE(kept.empty()) << "line " << i << " of " << line.size() << " prev " << (i > 0 ? written[i - 1].size() : 0);
        ASSERT_LE(kept.size(), written.size());
        const size_t first = written.size() - kept.size();
        for (size_t k = 0; k < kept.size(); ++k) {
            const std::string &w = written[first + k];
            ASSERT_TRUE(kept[k] == w || (w.size() > kept[k].size() && w.compare(0, kept[k].size(), kept[k]) == 0))
                << "line " << i << " entry " << k;
        }
    }
    ASSERT_EQ(rec.lines.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(rec.lines[i].text, written[i]) << i;
}

TEST_F(ConsoleTest, GlobalConsoleAndFallback) {
    ConsoleBase *saved = GetGlobalConsole();
    SetGlobalConsole(nullptr);
    ConsoleBase &fallback = ConsoleOut(0);
    EXPECT_EQ(&ConsoleOut(1), &fallback);
    EXPECT_EQ(fallback.GetLevel(), 1);
    {
        auto *app = new ConsoleBase();
        SetGlobalConsole(app);
        Recorder rec;
        app->AddListener(new RecorderCallback(&rec, &Recorder::OnLine));
        ConsoleOut(0, "FileSystem") << "to the application\n";
        ASSERT_EQ(rec.lines.size(), 1u);
        EXPECT_EQ(rec.lines[0].channel, "FileSystem");
        // A console made earlier follows the global console when it changes.
        fallback << "redirected\n";
        ASSERT_EQ(rec.lines.size(), 2u);
        EXPECT_EQ(rec.lines[1].text, "redirected");
        delete app; // clears the global pointer
        EXPECT_EQ(GetGlobalConsole(), nullptr);
    }
    // With the global gone, the console writes to itself again.
    Recorder mine;
    fallback.AddListener(new RecorderCallback(&mine, &Recorder::OnLine));
    fallback << "home\n";
    ASSERT_EQ(mine.lines.size(), 1u);
    RecorderCallback probe(&mine, &Recorder::OnLine);
    fallback.RemoveListener(probe);
    SetGlobalConsole(saved);
}

TEST_F(ConsoleTest, NameAndDefaults) {
    ConsoleBase console;
    EXPECT_EQ(console.GetName(), String("Unnamed console"));
    EXPECT_EQ(console.GetThreshold(), 0);
    EXPECT_EQ(console.GetLevel(), 0);
    EXPECT_EQ(console.GetChannel(), nullptr);
    EXPECT_TRUE(console.IsEnabled());
    EXPECT_EQ(console.GetListenerCount(), 0);
    EXPECT_TRUE(RingLines(console).empty());
}
