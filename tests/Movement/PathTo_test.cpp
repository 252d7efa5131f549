// The path-to module: an agent whose set inherits "module_path_to.prop" two levels up gets the
// module with the file's defaults; later key changes reach its members, and a copy made through
// the type's object functions keeps the values but follows no key.
#include <memory>

#include "tests/Movement/MovementTestSupport.h"

using namespace movement_test;

namespace {

class PathToTest : public MovementFixture {
protected:
    PathTo *Module() { return mpHero->mpNode->GetObjData<PathTo>(Symbol(), false); }
};

TEST_F(PathToTest, AnAgentTwoLevelsBelowTheModuleSetGetsItsDefaults) {
    MakeProp("middle.prop", {}, {PathTo::kModuleFileName});
    ASSERT_NO_FATAL_FAILURE(OpenYard({}, {"module_skeleton.prop", "middle.prop"}));
    PathTo *module = Module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetAgent(), mpHero);
    EXPECT_TRUE(module->mEnablePathing);
    EXPECT_EQ(module->mDistanceTraveled, 0.0f);
    EXPECT_EQ(module->mMaxPathLength, 1000.0f);
    EXPECT_EQ(module->mRadius, 0.5f);
    EXPECT_EQ(module->mUseDir, Vector3(0, 0, 1));
    EXPECT_EQ(mpWalker, nullptr) << "the walk-animator module is not among its parents";
}

TEST_F(PathToTest, AnAgentOutsideTheModuleGetsNone) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({}, {"module_skeleton.prop"}));
    EXPECT_EQ(Module(), nullptr);
}

TEST_F(PathToTest, KeyChangesReachTheMembersAndACopysDoNot) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Radius", 0.75f)}));
    PathTo *module = Module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->mRadius, 0.75f) << "the agent's own value over the module's";

    MetaClassDescription *type = GetMetaClassDescription<PathTo>();
    ASSERT_NE(type->mpVTable, nullptr);
    ASSERT_NE(type->mpVTable->CopyConstruct, nullptr);
    alignas(PathTo) unsigned char storage[sizeof(PathTo)];
    type->mpVTable->CopyConstruct(storage, module);
    auto *copy = reinterpret_cast<PathTo *>(storage);
    EXPECT_EQ(copy->mRadius, 0.75f);
    EXPECT_EQ(copy->mMaxPathLength, 1000.0f);
    EXPECT_EQ(copy->GetAgent(), mpHero);

    SetHeroKey("Enable Pathing", false);
    SetHeroKey("Distance Traveled", 13.5f);
    SetHeroKey("Max Path Length", 25.0f);
    SetHeroKey("Walk Radius", 1.25f);
    SetHeroKey("Use Direction", Vector3(1, 0, 0));
    EXPECT_FALSE(module->mEnablePathing);
    EXPECT_EQ(module->mDistanceTraveled, 13.5f);
    EXPECT_EQ(module->mMaxPathLength, 25.0f);
    EXPECT_EQ(module->mRadius, 1.25f);
    EXPECT_EQ(module->mUseDir, Vector3(1, 0, 0));
    EXPECT_TRUE(copy->mEnablePathing) << "the copy follows no key";
    EXPECT_EQ(copy->mRadius, 0.75f);
    EXPECT_EQ(copy->mMaxPathLength, 1000.0f);

    // The copy's end removes nothing of the module's.
    type->mpVTable->Destroy(storage);
    SetHeroKey("Max Path Length", 30.0f);
    EXPECT_EQ(module->mMaxPathLength, 30.0f);
}

} // namespace
