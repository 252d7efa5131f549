// Separate mice: the translation of input-device events into mouse records, the fall-back when
// no input device can be read, and the system mouse read from SDL2's event stream (synthetic
// events, no display).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <linux/input.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Input/RawMice.h"

namespace {

// Checks two ways of producing RawMouseInput records. The evdev tests build kernel events by hand
// and feed them to a translator that keeps its sums between calls, so one translator can carry
// state from one step of a test to the next. The SDL tests push events into SDL's process-wide
// queue and then read them back through the source under test. Between the two, the source
// factories are run on a temporary folder to show which kind of source they settle on.
input_event Event(uint16_t type, uint16_t code, int32_t value) {
    input_event event = {};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// Feeds the events; answers the records they closed.
std::vector<RawMouseInput> Translate(EvdevMouseTranslator &translator, const std::vector<input_event> &events) {
    std::vector<RawMouseInput> out;
    for (const input_event &event : events) {
        // A fresh record for each event: whatever Feed leaves in it is dropped unless Feed answers
        // true.
        RawMouseInput input;
        if (translator.Feed(event, input))
            out.push_back(input);
    }
    return out;
}

const input_event kReport = Event(EV_SYN, SYN_REPORT, 0);

// Motion is summed per axis, so X is 3 + 4 = 7. The right button's release is reported although no
// press came before it: the flag follows the event's value, not a remembered state.
TEST(EvdevMouseTranslator, MotionButtonsAndWheelAddUpUntilTheReport) {
    EvdevMouseTranslator translator(5);
    std::vector<RawMouseInput> out = Translate(
        translator, {Event(EV_REL, REL_X, 3), Event(EV_REL, REL_Y, -2), Event(EV_REL, REL_X, 4),
                     Event(EV_KEY, BTN_LEFT, 1), Event(EV_KEY, BTN_RIGHT, 0), kReport});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].mDevice, 5u);
    EXPECT_EQ(out[0].mType, 0u);
    EXPECT_EQ(out[0].mLastX, 7);
    EXPECT_EQ(out[0].mLastY, -2);
    EXPECT_EQ(out[0].mButtonFlags, kRawMouseLeftDown | kRawMouseRightUp);

    // All rows go through the translator used above, so each also shows that the previous report
    // cleared its flags, data and motion. Wheel steps count 120 each and add up before the report:
    // two steps of -1 give -240, held as 65296 in the unsigned field, while 1000 steps would give
    // 120000 and stop at 32767.
    const struct {
        std::vector<input_event> mEvents;
        uint16_t mFlags;
        uint16_t mData;
    } rows[] = {
        {{Event(EV_KEY, BTN_MIDDLE, 1)}, kRawMouseMiddleDown, 0},
        {{Event(EV_KEY, BTN_MIDDLE, 0)}, kRawMouseMiddleUp, 0},
        {{Event(EV_KEY, BTN_SIDE, 1)}, kRawMouseButton4Down, 0},
        {{Event(EV_KEY, BTN_EXTRA, 0)}, kRawMouseButton5Up, 0},
        {{Event(EV_REL, REL_WHEEL, 1)}, kRawMouseWheel, 120},
        {{Event(EV_REL, REL_WHEEL, -1), Event(EV_REL, REL_WHEEL, -1)}, kRawMouseWheel, uint16_t(-240)},
        {{Event(EV_REL, REL_WHEEL, 1000)}, kRawMouseWheel, 32767}, // bounded to the data's range
    };
    for (const auto &row : rows) {
        std::vector<input_event> events = row.mEvents;
        events.push_back(kReport);
        out = Translate(translator, events);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].mButtonFlags, row.mFlags);
        EXPECT_EQ(out[0].mButtonData, row.mData);
        EXPECT_EQ(out[0].mLastX, 0);
    }
}

TEST(EvdevMouseTranslator, ReportsWithoutChangesAndForeignEventsCloseNothing) {
    // One translator serves every check, so anything an ignored event left pending would surface
    // at a later report.
    EvdevMouseTranslator translator(1);
    EXPECT_TRUE(Translate(translator, {kReport}).empty());
    EXPECT_TRUE(Translate(translator, {Event(EV_KEY, BTN_LEFT, 2), kReport}).empty()); // a repeat
    EXPECT_TRUE(Translate(translator, {Event(EV_KEY, KEY_A, 1), kReport}).empty());
    EXPECT_TRUE(Translate(translator, {Event(EV_ABS, ABS_X, 10), Event(EV_MSC, MSC_SCAN, 4), kReport}).empty());
    EXPECT_TRUE(Translate(translator, {Event(EV_REL, REL_HWHEEL, 1), kReport}).empty());
    // SYN_DROPPED is not a report: the motion waits for the next one.
    std::vector<RawMouseInput> out =
        Translate(translator, {Event(EV_REL, REL_Y, 9), Event(EV_SYN, SYN_DROPPED, 0), kReport});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].mLastY, 9);
}

// A temporary folder of fake device files, removed with its contents when the object goes out of
// scope.
class MiceDeviceFolder {
public:
    MiceDeviceFolder() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/rawmice.XXXXXX";
        mPath = mkdtemp(pattern);
    }
    ~MiceDeviceFolder() {
        // The files go first, because rmdir removes only an empty folder.
        for (const std::string &name : mNames)
            std::remove((mPath + "/" + name).c_str());
        rmdir(mPath.c_str());
    }
    void Write(const std::string &name, const std::string &bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a source looks at it.
        std::ofstream(mPath + "/" + name, std::ios::binary) << bytes;
        mNames.push_back(name);
    }
    const std::string &Path() const { return mPath; }

private:
    std::string mPath;
    std::vector<std::string> mNames;
};

TEST(RawMouseSources, WithoutReadableInputDevicesTheSystemMouseIsUsed) {
    // A missing folder gives null, the same answer as a folder without a usable device.
    EXPECT_EQ(CreateEvdevMouseSource("/nonexistent/input"), nullptr);
    MiceDeviceFolder folder;
    folder.Write("event0", std::string(64, '\x7F')); // not a device
    folder.Write("event1", "");
    folder.Write("mice", "x");
    EXPECT_EQ(CreateEvdevMouseSource(folder.Path()), nullptr);
    std::string note;
    std::unique_ptr<RawMouseSource> source = CreateRawMouseSource(folder.Path(), note);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->GetKind(), "sdl");
    EXPECT_EQ(note, "Separate mice: no input device of " + folder.Path() + " can be read; using the system mouse\n");
}

class SdlMouseTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSource = CreateSdlMouseSource();
        ASSERT_NE(mSource, nullptr);
    }
    void TearDown() override {
        mSource.reset();
        // The queue outlives the fixture, so events left unread here could otherwise turn up in
        // the next test.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // A failed assertion leaves only Push, and the calling test goes on. A result of 0, an event
    // dropped by a filter, passes.
    static void Push(SDL_Event event) { ASSERT_GE(SDL_PushEvent(&event), 0) << SDL_GetError(); }
    static SDL_Event Motion(int x, int y, int dx, int dy, Uint32 which = 0) {
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_MOUSEMOTION;
        event.motion.which = which;
        event.motion.x = x;
        event.motion.y = y;
        event.motion.xrel = dx;
        event.motion.yrel = dy;
        return event;
    }
    // The state field stays zero even for a press, so the press or release is told by the event
    // type alone.
    static SDL_Event Button(Uint32 type, Uint8 button) {
        SDL_Event event;
        SDL_zero(event);
        event.type = type;
        event.button.button = button;
        return event;
    }
    static SDL_Event Wheel(int y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = y;
        event.wheel.direction = direction;
        return event;
    }
    std::vector<RawMouseInput> Read() {
        std::vector<RawMouseInput> out;
        mSource->Read(out);
        return out;
    }
    std::unique_ptr<RawMouseSource> mSource;
};

// Each event gives its own record, with no summing as in the evdev translator: eight are pushed
// and seven come back, the touch motion being left out.
TEST_F(SdlMouseTest, TheSystemMouseReportsMotionButtonsAndWheelAsDeviceZero) {
    Push(Motion(10, 10, 4, -3));
    Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    Push(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT));
    Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1));
    Push(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_X2));
    Push(Wheel(1));
    Push(Wheel(1, SDL_MOUSEWHEEL_FLIPPED));
    Push(Motion(10, 10, 50, 50, SDL_TOUCH_MOUSEID)); // a finger, not the mouse
    std::vector<RawMouseInput> out = Read();
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0].mLastX, 4);
    EXPECT_EQ(out[0].mLastY, -3);
    EXPECT_EQ(out[0].mButtonFlags, 0);
    const uint16_t flags[] = {kRawMouseLeftDown, kRawMouseRightUp, kRawMouseButton4Down, kRawMouseButton5Up,
                              kRawMouseWheel, kRawMouseWheel};
    // Record 0 is the motion, so record i pairs with flags[i - 1].
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_EQ(out[i].mButtonFlags, flags[i - 1]) << i;
        EXPECT_EQ(out[i].mDevice, 0u);
    }
    EXPECT_EQ(out[5].mButtonData, 120);
    // A flipped wheel reverses the sign: y = 1 becomes -120, held as 65416.
    EXPECT_EQ(out[6].mButtonData, uint16_t(-120));
    // The first read took everything, so a second one finds nothing.
    EXPECT_TRUE(Read().empty());
}

TEST_F(SdlMouseTest, TheMotionOfTheEnginesOwnPointerMoveIsNotTheUsers) {
    // The target is announced before its motion is read. The first motion at exactly (400, 300) is
    // swallowed whatever its deltas, and that uses up the announcement, so the next motion at the
    // same place counts.
    mSource->OnPointerWarped(400, 300);
    Push(Motion(395, 300, 2, 0));     // the user, before the move arrived
    Push(Motion(400, 300, 200, 100)); // the move itself
    Push(Motion(400, 300, 0, 1));     // the user again, at the same place
    std::vector<RawMouseInput> out = Read();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].mLastX, 2);
    EXPECT_EQ(out[1].mLastY, 1);
}

} // namespace
