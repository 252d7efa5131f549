// The render step's guard: a second Enter before Leave is refused, and Leave opens it again.
#include <gtest/gtest.h>

#include "GameApp/RenderFrameGuard.h"

namespace {

TEST(RenderFrameGuard, OnlyOneFrameRendersAtATime) {
    ASSERT_FALSE(RenderFrameGuard::IsRendering());
    EXPECT_TRUE(RenderFrameGuard::Enter());
    EXPECT_TRUE(RenderFrameGuard::IsRendering());
    EXPECT_FALSE(RenderFrameGuard::Enter());
    EXPECT_FALSE(RenderFrameGuard::Enter());
    RenderFrameGuard::Leave();
    EXPECT_FALSE(RenderFrameGuard::IsRendering());
    EXPECT_TRUE(RenderFrameGuard::Enter());
    RenderFrameGuard::Leave();
}

} // namespace
