// The walk-box script functions in a script state over a room whose camera stands at (0, 0, -5)
// looking along +Z: switching triangles and areas, validating and moving positions, setting a
// vertex, the click position under the cursor (compared with glm's ray-plane meet), and walk
// boxes, scenes, cameras and arguments that cannot be had.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtx/intersect.hpp>

#include "Movement/WalkBoxes.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Movement/WalkBoxTestSupport.h"
#include "tests/Scene/PickTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace {

using pick_test::PickFixture;

class WalkBoxScripts : public PickFixture {
protected:
    void SetUp() override {
        PickFixture::SetUp();
        // A 4 x 2 floor of unit cells at y = -1: triangles 2i and 2i + 1 in cell i of the first
        // row, 8 + 2i and 9 + 2i in the second.
        WalkBoxes floor;
        walkbox_test::AddGrid(floor, 4, 2, 1.0f, -1.0f);
        {
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\floor.wbox", MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&floor, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        ScriptManager::AddFunctionList(&GetWalkBoxScriptFunctions());
        StartScripts();
    }
    void TearDown() override {
        PickFixture::TearDown();
        ScriptManager::RemoveFunctionList(&GetWalkBoxScriptFunctions());
    }
    WalkBoxes &Floor() {
        mFloor = Handle<WalkBoxes>(mpCache->RetrieveObject(String("floor.wbox"), GetMetaClassDescription<WalkBoxes>()));
        return *mFloor.GetObject();
    }
    bool Disabled(int t) { return Floor().mTris[t].mFlags.Test(WalkBoxes::eTriDisabled); }
    std::string Text(const std::string &expression) {
        EXPECT_EQ(Run("result = tostring(" + expression + ")"), "");
        return script_test::GlobalText(ScriptManager::GetState(), "result");
    }
    // A pushed Vector3 as "x y z".
    Vector3 Vec(const std::string &expression) {
        const auto v = script_test::VectorFields(ScriptManager::GetState(), expression);
        return Vector3(v[0], v[1], v[2]);
    }
    int ScriptErrors(const std::string &text) {
        int n = 0;
        for (const auto &line : mLog.Get())
            if (line.channel == "ScriptError" && line.text.find(text) != std::string::npos)
                ++n;
        return n;
    }
    Handle<WalkBoxes> mFloor;
};

TEST_F(WalkBoxScripts, DisableTriSwitchesOneTriangleByItsTruncatedIndex) {
    ASSERT_EQ(Run("WalkBoxesDisableTri('floor', 2)"), "");
    EXPECT_TRUE(Disabled(2));
    ASSERT_EQ(Run("WalkBoxesDisableTri('floor', 2, false)"), "");
    EXPECT_FALSE(Disabled(2));
    ASSERT_EQ(Run("WalkBoxesDisableTri('floor.wbox', 2.9)"), "");
    EXPECT_TRUE(Disabled(2));
    EXPECT_FALSE(Disabled(3));
    // Out of range, hostile or missing: nothing changes, nothing is raised.
    for (const char *call : {"WalkBoxesDisableTri('floor', -1)", "WalkBoxesDisableTri('floor', 16)",
                             "WalkBoxesDisableTri('floor', 1e300)", "WalkBoxesDisableTri('floor', 0/0)",
                             "WalkBoxesDisableTri('floor', {})", "WalkBoxesDisableTri('nowhere', 3)",
                             "WalkBoxesDisableTri()"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Run(call), "");
    }
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(Disabled(t), t == 2 || t == 0) << t << ": a table and NaN read as index 0";
}

TEST_F(WalkBoxScripts, ValidatePositionFollowsTheTriangleHoldingIt) {
    // (1.2, y, 0.3) lies in triangle 2, (a, c, b) of cell 1.
    EXPECT_EQ(Text("WalkBoxesValidatePosition('floor', {x = 1.2, y = -1, z = 0.3})"), "true");
    ASSERT_EQ(Run("WalkBoxesDisableTri('floor', 2)"), "");
    EXPECT_EQ(Text("WalkBoxesValidatePosition('floor', {x = 1.2, y = -1, z = 0.3})"), "false");
    EXPECT_EQ(Text("WalkBoxesValidatePosition('floor', {x = 1.8, y = -1, z = 0.7})"), "true") << "triangle 3";
    ASSERT_EQ(Run("WalkBoxesEnableAll('floor')"), "");
    EXPECT_EQ(Text("WalkBoxesValidatePosition('floor', {x = 1.2, y = -1, z = 0.3})"), "true");
    EXPECT_EQ(Text("WalkBoxesValidatePosition('floor', {x = 9, y = -1, z = 9})"), "false");
    EXPECT_EQ(Text("WalkBoxesValidatePosition('nowhere', {x = 1, y = -1, z = 0.3})"), "false");
}

TEST_F(WalkBoxScripts, SetVertexPosMovesOneVertexAndRebuildsNothing) {
    WalkBoxes &wb = Floor();
    const int count = wb.mVerts.GetSize();
    const int normal = wb.mTris[0].mNormal;
    const Vector3 before = wb.mVerts[0].mPos;
    ASSERT_EQ(Run("WalkBoxesSetVertexPos('floor', " + std::to_string(count) + ", {x = 5, y = 5, z = 5})"), "");
    ASSERT_EQ(Run("WalkBoxesSetVertexPos('floor', -1, {x = 5, y = 5, z = 5})"), "");
    for (int v = 0; v < count; ++v)
        EXPECT_FALSE(wb.mVerts[v].mPos == Vector3(5, 5, 5)) << v;
    // Off the floor until its corner moves out there (the query before the move sets up what
    // the queries keep beside the mesh).
    EXPECT_EQ(Text("WalkBoxesValidatePosition('floor', {x = -0.1, y = -1, z = -0.1})"), "false");
    ASSERT_EQ(Run("WalkBoxesSetVertexPos('floor', 0.7, {x = -0.25, y = -1, z = -0.5})"), "");
    EXPECT_TRUE(wb.mVerts[0].mPos == Vector3(-0.25f, -1, -0.5f));
    EXPECT_EQ(wb.mTris[0].mNormal, normal);
    EXPECT_EQ(Text("WalkBoxesValidatePosition('floor', {x = -0.1, y = -1, z = -0.1})"), "true")
        << "triangle 0 reaches there now";
    // A position that is no finite number is refused with a line.
    ASSERT_EQ(Run("WalkBoxesSetVertexPos('floor', 0, {x = 0/0, y = 1, z = 1})"), "");
    EXPECT_TRUE(wb.mVerts[0].mPos == Vector3(-0.25f, -1, -0.5f));
    EXPECT_EQ(ScriptErrors("the vertex keeps its place"), 1);
    (void)before;
}

TEST_F(WalkBoxScripts, PosOnWalkBoxesFindsTheNearestWalkablePosition) {
    EXPECT_TRUE(Vec("WalkBoxesPosOnWalkBoxes({x = 1, y = 3, z = 1})") == Vector3(0, 0, 0)) << "no radius";
    Vector3 v = Vec("WalkBoxesPosOnWalkBoxes({x = 5, y = -1, z = 1}, 0.25, 'floor')");
    EXPECT_NEAR(v.x, 3.75f, 1e-5f);
    EXPECT_NEAR(v.y, -1.0f, 1e-5f);
    EXPECT_NEAR(v.z, 1.0f, 1e-5f);
    v = Vec("WalkBoxesPosOnWalkBoxes({x = 1.5, y = 0, z = 0.5}, 0, 'floor', 1.5)");
    EXPECT_NEAR(v.y, -1.0f, 1e-5f) << "the floor 1 below is within a window of 1.5";
    EXPECT_TRUE(Vec("WalkBoxesPosOnWalkBoxes({x = 1.5, y = 0, z = 0.5}, 0, 'floor', 0.5)") == Vector3(0, 0, 0));
    // With exactly two arguments: the first visible scene's walk boxes.
    EXPECT_TRUE(Vec("WalkBoxesPosOnWalkBoxes({x = 1.5, y = 0, z = 0.5}, 0)") == Vector3(0, 0, 0)) << "no scene";
    Floor();
    OpenThings({}, {Value<Handle<WalkBoxes>>("Walk Boxes", mFloor)});
    v = Vec("WalkBoxesPosOnWalkBoxes({x = 1.5, y = 0, z = 0.5}, 0)");
    EXPECT_NEAR(v.y, -1.0f, 1e-5f);
}

TEST_F(WalkBoxScripts, AreaSwitchingUsesTheSelectionBoxAndTheMargin) {
    // A selectable agent over cell 1 (box -0.5..0.5 around (1.5, -1, 0.5)).
    Scene *scene = OpenThings({{"barrel", Vector3(1.5f, -1.0f, 0.5f)}});
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(Run("WalkBoxesDisableAreaAroundAgent('floor', 'barrel', 0.6)"), "");
    // The box grown by 0.6 reaches x from 0.4 to 2.6 and z up to 1.6: cells 0, 1, 2 of both rows.
    for (int t = 0; t < 16; ++t) {
        const int cell = (t % 8) / 2;
        EXPECT_EQ(Disabled(t), cell <= 2) << t;
    }
    ASSERT_EQ(Run("WalkBoxesEnableAreaAroundAgent('floor', 'barrel', 5)"), "");
    // Without the margin the box (1..2 in x, up to 1 in z) meets the triangles of cell 1 of the
    // first row, those touching it in cells 0 and 2, and the second row's triangles on z = 1.
    int stillOff = 0;
    for (int t = 0; t < 16; ++t)
        stillOff += Disabled(t) ? 1 : 0;
    EXPECT_GT(stillOff, 0) << "what only the margin reached stays off";
    EXPECT_FALSE(Disabled(2));
    EXPECT_FALSE(Disabled(3));
    // A vector margin, and agents without a selectable module or missing altogether.
    ASSERT_EQ(Run("WalkBoxesEnableAll('floor')"), "");
    ASSERT_EQ(Run("WalkBoxesDisableAreaAroundAgent('floor', 'barrel', {x = 0, y = 0, z = 0})"), "");
    EXPECT_TRUE(Disabled(2));
    EXPECT_FALSE(Disabled(6)) << "cell 3 is a whole unit away";
    ASSERT_EQ(Run("WalkBoxesEnableAll('floor')"), "");
    ASSERT_EQ(Run("WalkBoxesDisableAreaAroundAgent('floor', 'cam', 2)"), "");
    ASSERT_EQ(Run("WalkBoxesDisableAreaAroundAgent('floor', 'nobody', 2)"), "");
    for (int t = 0; t < 16; ++t)
        EXPECT_FALSE(Disabled(t)) << t;
}

TEST_F(WalkBoxScripts, TheClickPositionIsWhereTheCursorsRayMeetsTheFloor) {
    OpenThings({}, {Value<Handle<WalkBoxes>>("Walk Boxes",
                                            Handle<WalkBoxes>(mpCache->RetrieveObject(
                                                String("floor.wbox"), GetMetaClassDescription<WalkBoxes>())))});
    Cursor *cursor = Cursor::Create();
    ASSERT_NE(cursor, nullptr);
    // A pixel the camera sees the floor at, below and right of the centre.
    int x = 0, y = 0;
    PixelOf(Vector3(1.7f, -1.0f, 1.2f), x, y);
    cursor->SetPos(x, y);
    const Vector3 hit = Vec("WalkBoxesGetClickPos()");
    // The same ray by hand: the camera's vertical angle is its "Field of View" over 4/3 (45
    // degrees), its focal length in pixels half the height over the tangent of half that; the
    // pixel's direction in the camera's frame (+X to the picture's left) is met with the plane
    // y = -1 by glm.
    const double pi = 3.14159265358979323846;
    const float f = static_cast<float>(300.0 / std::tan(60.0 / (4.0 / 3.0) * pi / 180.0 / 2.0));
    const glm::vec3 origin(0, 0, -5), dir = glm::normalize(glm::vec3(400.0f - float(x), 300.0f - float(y), f));
    float distance = 0.0f;
    ASSERT_TRUE(glm::intersectRayPlane(origin, dir, glm::vec3(0, -1, 0), glm::vec3(0, 1, 0), distance));
    const glm::vec3 expected = origin + dir * distance;
    EXPECT_NEAR(hit.x, expected.x, 1e-4f);
    EXPECT_NEAR(hit.y, expected.y, 1e-4f);
    EXPECT_NEAR(hit.z, expected.z, 1e-4f);
    // Given the walk boxes, or a scene as the second argument, the same.
    const Vector3 named = Vec("WalkBoxesGetClickPos('floor')");
    EXPECT_NEAR(named.x, expected.x, 1e-4f);
    const Vector3 viaScene = Vec("WalkBoxesGetClickPos(nil, 'room.scene')");
    EXPECT_NEAR(viaScene.z, expected.z, 1e-4f);
    EXPECT_EQ(ScriptErrors("failed execution."), 0);
}

TEST_F(WalkBoxScripts, ClickPositionsThatCannotBeHadAreNilWithALine) {
    // Walk boxes that do not exist.
    EXPECT_EQ(Text("WalkBoxesGetClickPos('nowhere')"), "nil");
    EXPECT_EQ(ScriptErrors(" failed execution."), 1);
    // No visible scene.
    EXPECT_EQ(Text("WalkBoxesGetClickPos()"), "nil");
    EXPECT_EQ(ScriptErrors(" failed execution."), 2);
    // A scene with walk boxes but no camera.
    WriteScene("bare.scene", [&](Scene &scene) {
        Scene::AgentInfo *own = scene.AddAgent(String("bare.scene"), mSceneModule);
        own->mAgentSceneProps.SetKeyValue<Handle<WalkBoxes>>(
            Symbol("Walk Boxes"),
            Handle<WalkBoxes>(mpCache->RetrieveObject(String("floor.wbox"), GetMetaClassDescription<WalkBoxes>())));
    });
    ASSERT_NE(Open("bare.scene"), nullptr);
    EXPECT_EQ(Text("WalkBoxesGetClickPos()"), "nil");
    EXPECT_EQ(ScriptErrors(" failed execution."), 3);
}

} // namespace
