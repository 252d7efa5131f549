// Holding playback controllers where PlaybackController is only declared, as the language files
// that include Subtitle.h alone do: a count taken or given in such a file must reach the
// controller like one anywhere else. If it did not, which copy of Ptr<PlaybackController> the
// linker kept would decide whether a subtitle's controller is counted. This file is compiled on
// its own (not in a batch with the other test files), and checks below that it never sees the
// class.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "Language/Subtitle.h"

// Made, read and let go of in a file that sees the class (DeclaredOnlySupport.cpp).
PlaybackController *NewDeclaredOnlyTestController();
int32_t DeclaredOnlyTestControllerCount(PlaybackController *controller);
void KillDeclaredOnlyTestControllers();

namespace {

template <class T, class = void> struct IsComplete : std::false_type {};
template <class T> struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};
static_assert(!IsComplete<PlaybackController>::value, "this file must see PlaybackController only declared");

} // namespace

TEST(SubtitleControllerDeclaredOnly, CountsTakenAndGivenHereReachTheController) {
    PlaybackController *controller = NewDeclaredOnlyTestController();
    const int32_t before = DeclaredOnlyTestControllerCount(controller);
    // What a copy of the pointer in this file does.
    PtrModifyRefCount(controller, 1);
    EXPECT_EQ(DeclaredOnlyTestControllerCount(controller), before + 1);
    {
        Ptr<PlaybackController> held(controller);
        Ptr<PlaybackController> copy = held;
        EXPECT_EQ(DeclaredOnlyTestControllerCount(controller), before + 3);
    }
    EXPECT_EQ(DeclaredOnlyTestControllerCount(controller), before + 1);
    PtrModifyRefCount(controller, -1);
    EXPECT_EQ(DeclaredOnlyTestControllerCount(controller), before);
    KillDeclaredOnlyTestControllers();
}
