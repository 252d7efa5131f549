// Input codes: the 149-row name table, controller names, the controller table's 50 rows, the
// name suffixes it gives, and posting controller codes through it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/PlatformInputMapper.h"

namespace {

// Checks the code names, the controller table and the posting of controller codes against fixed
// expected rows. The platform mapper instance and the event queue are shared by the whole process,
// so the fixture clears both before and after each test, and a test body starts with no controller
// table and nothing queued. Tests that need the table call Init themselves, which lets the same
// name lookup be checked without and with controller suffixes. A posted controller code is looked
// up in the table, and each matching row puts an event into the InputMapper queue, which Queued
// reads back.
class InputCodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformInputMapper::Shutdown();
        InputMapper::DiscardQueuedEvents();
        // TearDown does not restore this setting, so it is set here and does not depend on what an
        // earlier test left.
        InputMapper::SetInputEnabled(true);
    }
    void TearDown() override {
        PlatformInputMapper::Shutdown();
        InputMapper::DiscardQueuedEvents();
    }

    // The queue as (code, kind) pairs.
    static std::vector<std::pair<int, int>> Queued() {
        // Reading leaves the events queued, so a test can compare the pairs first and then look at
        // single events in detail.
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < InputMapper::GetQueuedEventCount(); ++i)
            out.emplace_back(InputMapper::GetQueuedEvent(i)->mKey, InputMapper::GetQueuedEvent(i)->mType);
        return out;
    }
};

TEST_F(InputCodesTest, TheNameTableHas149RowsWithTheExactSpellings) {
    EXPECT_EQ(GetInputCodeNameCount(), 149);
    // Many of these rows are the two ends of a run, such as 48 and 57 for the digits or 65 and 90
    // for the letters. The row count above covers the names not listed.
    const std::pair<int, const char *> rows[] = {
        {0, "None"},
        {8, "Backspace"},
        {13, "Return"},
        {32, "Space Bar"},
        {42, "Print Screen"},
        {44, "Snapshot"},
        {47, "Delp"},
        {48, "0"},
        {57, "9"},
        {65, "A"},
        {90, "Z"},
        {93, "Application"},
        {96, "NumberPad 0"},
        {105, "NumberPad 9"},
        {106, "NumberPad *"},
        {111, "NumberPad /"},
        {112, "F1"},
        {123, "F12"},
        {165, "Right Menu"},
        {192, "Tilde"},
        {222, "Quote"},
        {256, "Enter"},
        {512, "Button 0"},
        {523, "Button 11"},
        {527, "D-Pad Left"},
        {772, "Mouse Double Left Button"},
        {784, "Mouse Move"},
        {800, "Mouse Rollover"},
        {802, "Mouse Wheel Down"},
        {1024, "Left stick move"},
        {1026, "Trigger move"},
        {1280, "Gesture 2-Touch Single Tap"},
        {1296, "Gesture 1-Touch Swipe Left"},
        {1303, "Gesture 2-Touches Swipe Down"},
    };
    // No controller table exists here, so names come back bare: 512 gives "Button 0", while after
    // Init it also lists its controller buttons.
    for (const auto &[code, name] : rows)
        EXPECT_EQ(GetInputCodeName(code), String(name)) << code;
}

TEST_F(InputCodesTest, EveryOtherCodeIsUnknownWithoutSuffix) {
    // With the table present a suffix would be possible. 0x1100 has rows in it as a controller
    // code, yet as an engine code it is still unknown.
    PlatformInputMapper::Init();
    // Many of these codes lie just outside a run, such as 58 after the digits and 64 before the
    // letters. The last two are the largest and smallest int.
    for (int code : {-5, -1, 1, 41, 43, 58, 64, 94, 95, 108, 124, 223, 255, 257, 511, 528, 767, 773, 785, 799, 803,
                     1023, 1027, 1279, 1282, 1295, 1304, 0x1100, 0x7FFFFFFF, int(0x80000000)})
        EXPECT_EQ(GetInputCodeName(code), String(" - UNKNOWN - ")) << code;
    // Exactly the 149 codes have names.
    int named = 0;
    // FindInputCodeName reports an unknown code as null, where GetInputCodeName would return the
    // placeholder text. The walk ends well above 1303, the highest engine code sampled above.
    for (int code = -16; code < 0x1500; ++code)
        named += FindInputCodeName(code) != nullptr ? 1 : 0;
    // As the table also has 149 rows, no two of them can share a code.
    EXPECT_EQ(named, 149);
}

TEST_F(InputCodesTest, ControllerCodesHaveTheirFamilyNames) {
    // Each family starts at its own multiple of 0x100 and ends at its own last button: 0x110F is
    // still an Xbox name, while 0x120D is already past the Wii names.
    const std::pair<int, const char *> rows[] = {
        {0x1100, "Xbox A"},      {0x1106, "Xbox Left Trigger"}, {0x1109, "Xbox Back"},   {0x110F, "Xbox Down"},
        {0x1200, "Wii A"},       {0x1204, "Wii +"},             {0x120C, "Wii Z"},       {0x1300, "PS3 Square"},
        {0x1303, "PS3 Cross"},   {0x130B, "PS3 Select"},        {0x130F, "PS3 Down"},    {0x1400, "IPhone Double Tap"},
        {0x1110, " - UNKNOWN - "}, {0x120D, " - UNKNOWN - "},   {0x1210, " - UNKNOWN - "}, {0x1310, " - UNKNOWN - "},
        {0x1401, " - UNKNOWN - "}, {0x10FF, " - UNKNOWN - "},   {0, " - UNKNOWN - "},      {-1, " - UNKNOWN - "},
    };
    // These names are found without Init, so they do not depend on the controller table.
    for (const auto &[code, name] : rows)
        EXPECT_EQ(GetPlatformInputCodeName(code), String(name)) << std::hex << code;
}

TEST_F(InputCodesTest, NamesCarryTheControllerButtonsOnceTheTableExists) {
    EXPECT_EQ(GetInputCodeName(768), String("Mouse Left Button"));
    PlatformInputMapper::Init();
    // The suffix follows table order. For 768 the rows with 0x1100, 0x1200 and 0x1303 give "Xbox
    // A, Wii A, PS3 Cross". A named code without rows, such as 65, gets no brackets.
    const std::pair<int, const char *> rows[] = {
        {768, "Mouse Left Button (Xbox A, Wii A, PS3 Cross)"},
        {769, "Mouse Right Button (Xbox B, Wii B, PS3 Circle)"},
        {512, "Button 0 (Xbox A, PS3 Cross)"},
        {514, "Button 2 (Xbox X, Wii 1, PS3 Square)"},
        {518, "Button 6 (Xbox Back, Wii Home, PS3 Select)"},
        {519, "Button 7 (Xbox Start, PS3 Start)"},
        {524, "D-Pad Up (Xbox Up, Wii Up, PS3 Up)"},
        {527, "D-Pad Left (Xbox Left, Wii Left, PS3 Left)"},
        {772, "Mouse Double Left Button (IPhone Double Tap)"},
        {65, "A"},
        {770, "Mouse Middle Button"},
        {41, " - UNKNOWN - "},
    };
    for (const auto &[code, name] : rows)
        EXPECT_EQ(GetInputCodeName(code), String(name)) << code;
}

TEST_F(InputCodesTest, TheTableHasItsFiftyRowsInOrder) {
    EXPECT_FALSE(GetPlatformInputMapper());
    PlatformInputMapper::Init();
    Ptr<PlatformInputMapper> mapper = GetPlatformInputMapper();
    ASSERT_TRUE(mapper);
    const DCArray<PlatformInputMapper::EventMapping> &rows = mapper->mEventMappings;
    ASSERT_EQ(rows.GetSize(), 50);
    auto row = [&](int i) { return std::make_pair(rows[i].mPlatformInputCode, rows[i].mInputCode); };
    // Rows 0 and 1 share a controller code, so one button can yield two engine codes. The later
    // checks sit where one family gives way to the next, so an inserted or dropped row shifts
    // them.
    EXPECT_EQ(row(0), std::make_pair(0x1100, 512));
    EXPECT_EQ(row(1), std::make_pair(0x1100, 768));
    EXPECT_EQ(row(8), std::make_pair(0x1109, 518));
    EXPECT_EQ(row(17), std::make_pair(0x110F, 525));
    EXPECT_EQ(row(18), std::make_pair(0x1200, 768));
    EXPECT_EQ(row(30), std::make_pair(0x120C, 521));
    EXPECT_EQ(row(31), std::make_pair(0x1303, 512));
    EXPECT_EQ(row(48), std::make_pair(0x130F, 525));
    EXPECT_EQ(row(49), std::make_pair(0x1400, 772));
    EXPECT_TRUE(mapper->mName.empty());

    DCArray<int> codes;
    codes.Add(99); // emptied first
    // The reverse lookup: all controller codes that yield 768, in table order.
    mapper->GetPlatformInputCodes(768, codes);
    ASSERT_EQ(codes.GetSize(), 3);
    EXPECT_EQ(codes[0], 0x1100);
    EXPECT_EQ(codes[1], 0x1200);
    EXPECT_EQ(codes[2], 0x1303);
    // The array still holds three codes here, and a code without rows must leave it empty.
    mapper->GetPlatformInputCodes(65, codes);
    EXPECT_EQ(codes.GetSize(), 0);
}

TEST_F(InputCodesTest, PostingAControllerCodeQueuesEveryEngineCodeItYields) {
    PlatformInputMapper::PostEvent(0x1100, 0, 0.5f, 0.25f, nullptr, -1, nullptr);
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0); // no table yet: nothing

    PlatformInputMapper::Init();
    InputMapper filter;
    // 0x1100 matches two rows, 512 and 768, so this one call queues two events with the same kind,
    // position, controller and filter.
    PlatformInputMapper::PostEvent(0x1100, 1, 0.5f, 0.25f, nullptr, 3, &filter);
    PlatformInputMapper::PostEvent(0x1400, 1, 0.0f, 0.0f, nullptr, -1, nullptr);
    // This code and the next, 0x1110, have no row and must queue nothing.
    PlatformInputMapper::PostEvent(0x1210, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    PlatformInputMapper::PostEvent(0x1100 + 16, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    EXPECT_EQ(Queued(), (std::vector<std::pair<int, int>>{{512, 1}, {768, 1}, {772, 1}}));
    // Only the first two events come from the post with a filter; the third was posted without
    // one.
    for (int i = 0; i < 2; ++i) {
        const InputMapper::RawEvent *event = InputMapper::GetQueuedEvent(i);
        EXPECT_EQ(event->mX, 0.5f);
        EXPECT_EQ(event->mY, 0.25f);
        EXPECT_EQ(event->mController, 3);
        ASSERT_EQ(event->mIMAPFilter.mSize, 1);
        EXPECT_EQ(event->mIMAPFilter[0], &filter);
    }
    // The queued events hold the address of the local filter, so they are dropped before it goes
    // out of scope; TearDown runs only after that.
    InputMapper::DiscardQueuedEvents();
}

TEST_F(InputCodesTest, ASecondInitLeavesOneInstanceAndTheOldLivesWhileHeld) {
    PlatformInputMapper::Init();
    Ptr<PlatformInputMapper> old = GetPlatformInputMapper();
    EXPECT_EQ(old->mRefCount, 2); // the instance pointer and this copy
    // Replaces the instance and gives up its count on the old one, which then lives on through the
    // local pointer alone.
    PlatformInputMapper::Init();
    Ptr<PlatformInputMapper> current = GetPlatformInputMapper();
    EXPECT_NE(old.get(), current.get());
    EXPECT_EQ(old->mRefCount, 1); // only this copy holds it now
    EXPECT_EQ(old->mEventMappings.GetSize(), 50);
    EXPECT_EQ(current->mRefCount, 2);
    old = nullptr; // the last holder: the old table goes (the leak checker sees it otherwise)
    // Releasing the old mapper must not touch the count of the new one.
    EXPECT_EQ(current->mRefCount, 2);
}

} // namespace
