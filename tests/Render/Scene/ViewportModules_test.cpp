// The viewport and after-effect agent modules: the viewport's rectangle on the back buffer
// (relative, absolute, letterboxed, and cut to the buffer whatever its keys hold), its keys bound
// to its agent, the camera it sees through (looked up at every preparation; none for a missing
// agent or an agent without camera), its second view of the scene's render objects, its type
// description and module file; the after-effect module's flag following "Selectable" from the
// moment it attaches, its global list and its module file.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Render/Device/RenderDevice.h"
#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Resource/Rules/GameLogic.h"
#include "tests/Scene/CameraTestSupport.h"

using namespace camera_test;

namespace {

// NaN makes every ordered comparison false, so a clamp can let it through depending on how it is
// written. The rectangle cases feed it in as origin and as size and expect 0 for both.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A render object that notes each view it is asked to add itself to.
class NotingObject : public RenderObjectInterface {
public:
    using RenderObjectInterface::RenderObjectInterface;
    // The context is stored by value, so a test can still look at it after Prepare has returned.
    // One entry is added per call, which makes the vector's size the number of preparations that
    // reached this object.
    void Render(const RenderObjectContext &context) override { mContexts.push_back(context); }
    // Render adds no instance to the manager it is given, so there is nothing to draw here.
    void DrawWithoutEffect(int32_t) override {}
    std::vector<RenderObjectContext> mContexts;
};

// Fixture that hooks both modules' attach functions in before a room is opened, so that opening
// one gives the agents inheriting a module set their viewport or after-effect object. The hooks,
// the aspect ratio switch and the back buffer size are static state that outlives a test, which is
// why TearDown puts them back.
class ViewportModules : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        SetAgentModuleAttach(AgentModule::eViewport, &RenderObject_Viewport::Attach);
        SetAgentModuleAttach(AgentModule::eAfterEffect, &AfterEffect::Attach);
        // Both module sets are created before InitModulePropertySets runs; the tests then fetch
        // them through GetModulePropertySet, as parents for agents and to read the defaults.
        ASSERT_TRUE(RenderObject_Viewport::CreateModulePropertySet(String("M:\\")));
        ASSERT_TRUE(AfterEffect::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        // The size is written straight into the device state, without a window. The expected
        // rectangles are worked out from 1280 x 720 unless a test sets another size.
        SetBackBuffer(1280, 720);
    }
    void TearDown() override {
        // Shutting the scenes down destroys the modules on their agents, so it comes first, while
        // the hooks and the base fixture are still in place.
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eViewport, nullptr);
        SetAgentModuleAttach(AgentModule::eAfterEffect, nullptr);
        // The letterbox test switches this on; left on, it would shift the relative rectangles of
        // whichever test runs next.
        RenderDevice::SetForceAspectRatio(false);
        SetBackBuffer(0, 0);
        CameraFixture::TearDown();
    }
    static void SetBackBuffer(int32_t width, int32_t height) {
        RenderDevice::GetState().mBackBufferWidth = width;
        RenderDevice::GetState().mBackBufferHeight = height;
    }
    // x, y, width, height of a free viewport's rectangle.
    static std::vector<int32_t> Rect(Vector2 origin, Vector2 size, bool relative) {
        // No scene is needed: the rectangle comes from the three fields set here and the static
        // device state.
        RenderObject_Viewport viewport(nullptr);
        viewport.mViewportOrigin = origin;
        viewport.mViewportSize = size;
        viewport.mbViewportRelative = relative;
        RenderViewport rect;
        // Both depths start at 0.5, which is neither expected value, so the checks below fail if
        // GetViewportRect leaves either one unwritten.
        rect.mMinZ = 0.5f;
        rect.mMaxZ = 0.5f;
        viewport.GetViewportRect(rect);
        EXPECT_EQ(rect.mMinZ, 0.0f);
        EXPECT_EQ(rect.mMaxZ, 1.0f);
        return {rect.mX, rect.mY, rect.mWidth, rect.mHeight};
    }
    // "room.scene" with two cameras, a plain agent, and agents inheriting the module sets with
    // keys of their own.
    Scene *OpenRoomWithModules(std::vector<Key> viewportKeys, std::vector<Key> effectKeys) {
        // The callback adds two agents whose parent is a module set and writes the given keys into
        // their own scene properties, where they override the module's values. A key not passed in
        // keeps the module's default, so empty lists test the defaults alone.
        WriteRoom({{"cam_a", Vector3(0, 0, -5)}, {"cam_b", Vector3(5, 0, 0)}}, {}, {"plain"}, [&](Scene &scene) {
            Handle<PropertySet> viewportModule = GetModulePropertySet(AgentModule::eViewport);
            Scene::AgentInfo *pip = scene.AddAgent(String("pip"), viewportModule);
            for (const Key &key : viewportKeys)
                key.mSet(pip->mAgentSceneProps, Symbol(key.mName));
            Handle<PropertySet> effectModule = GetModulePropertySet(AgentModule::eAfterEffect);
            Scene::AgentInfo *marked = scene.AddAgent(String("marked"), effectModule);
            for (const Key &key : effectKeys)
                key.mSet(marked->mAgentSceneProps, Symbol(key.mName));
        });
        return Open("room.scene");
    }
    // Passing false asks for an existing viewport without making one, so a null result means that
    // the agent is missing or that nothing was attached to it.
    static RenderObject_Viewport *ViewportOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<RenderObject_Viewport>(Symbol(), false) : nullptr;
    }
};

TEST_F(ViewportModules, TheRectangleOnTheBackBuffer) {
    // Relative values are multiplied by the buffer size, then everything is truncated and cut to
    // the buffer. A relative size of 2 would be 2560 wide, but from x 640 only 1280 - 640 = 640
    // remain. An origin of 2000 is pinned to 1280, which leaves a width of 0. Infinity and 1e30 do
    // not fit an int32_t, so the cut has to happen before the conversion to integer, which would
    // otherwise be undefined.
    struct Case {
        const char *what;
        Vector2 origin, size;
        bool relative;
        std::vector<int32_t> rect;
    } cases[] = {
        // 0.5 x 1280 = 640, 0.5 x 720 = 360, 0.2 x 1280 = 256, 0.2 x 720 = 144.
        {"relative", Vector2(0.5f, 0.5f), Vector2(0.2f, 0.2f), true, {640, 360, 256, 144}},
        {"the same numbers as pixels", Vector2(0.5f, 0.5f), Vector2(0.2f, 0.2f), false, {0, 0, 0, 0}},
        {"pixels truncated", Vector2(100.9f, 50.5f), Vector2(300.7f, 200.2f), false, {100, 50, 300, 200}},
        // 0.75 x 1280 = 960, 0.1 x 720 = 72; 0.25 x 1280 = 320, 0.25 x 720 = 180.
        {"a corner", Vector2(0.75f, 0.1f), Vector2(0.25f, 0.25f), true, {960, 72, 320, 180}},
        // Bad keys: the rectangle stays on the buffer.
        {"negative size", Vector2(0.5f, 0.5f), Vector2(-0.2f, -0.2f), true, {640, 360, 0, 0}},
        {"NaN origin", Vector2(kNaN, kNaN), Vector2(0.2f, 0.2f), true, {0, 0, 256, 144}},
        {"NaN size", Vector2(0.5f, 0.5f), Vector2(kNaN, kNaN), true, {640, 360, 0, 0}},
        {"past the right and bottom", Vector2(0.5f, 0.5f), Vector2(2.0f, 2.0f), true, {640, 360, 640, 360}},
        {"pixels past every edge", Vector2(-10.0f, -10.0f), Vector2(5000.0f, 5000.0f), false, {0, 0, 1280, 720}},
        {"origin past the buffer", Vector2(2000.0f, 900.0f), Vector2(10.0f, 10.0f), false, {1280, 720, 0, 0}},
        {"infinite", Vector2(0, 0), Vector2(std::numeric_limits<float>::infinity(), 1e30f), false, {0, 0, 1280, 720}},
    };
    for (const Case &c : cases) {
        // Names the case in a failure message; the checks are EXPECTs, so the remaining cases
        // still run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Rect(c.origin, c.size, c.relative), c.rect);
    }
}

TEST_F(ViewportModules, RelativeRectanglesLieInTheLetterbox) {
    // 1280 x 1024 is taller than 16:9, so the bars lie above and below and the width stays whole.
    // In the half-size case the bottom edge is 512 + 360 = 872, the same as the letterbox's own,
    // 152 + 720.
    SetBackBuffer(1280, 1024);
    RenderDevice::SetForceAspectRatio(true);
    // 16:9 of 1280 is 720 high, (1024 - 720) / 2 = 152 from the top.
    EXPECT_EQ(Rect(Vector2(0, 0), Vector2(1, 1), true), (std::vector<int32_t>{0, 152, 1280, 720}));
    // Half way down the letterbox: 152 + 360 = 512.
    EXPECT_EQ(Rect(Vector2(0.5f, 0.5f), Vector2(0.5f, 0.5f), true), (std::vector<int32_t>{640, 512, 640, 360}));
    // Pixels are taken as they are.
    EXPECT_EQ(Rect(Vector2(0, 0), Vector2(1280, 1024), false), (std::vector<int32_t>{0, 0, 1280, 1024}));
}

TEST_F(ViewportModules, TheModuleFileHoldsTheDefaults) {
    PropertySet *set = GetModulePropertySet(AgentModule::eViewport).GetObject();
    ASSERT_NE(set, nullptr);
    // The variables checked against a definite default start at something else (9, 9 here, false
    // for relative, true for selectable below), so a read that reports success without writing is
    // caught.
    Vector2 origin(9, 9), size;
    String camera;
    bool relative = false;
    EXPECT_TRUE(set->GetKeyValue<Vector2>(Symbol("Viewport Origin"), origin, 1));
    EXPECT_TRUE(set->GetKeyValue<Vector2>(Symbol("Viewport Size"), size, 1));
    EXPECT_TRUE(set->GetKeyValue<String>(Symbol("Viewport Camera"), camera, 1));
    EXPECT_TRUE(set->GetKeyValue<bool>(Symbol("Viewport Relative"), relative, 1));
    EXPECT_EQ(origin, Vector2(0, 0));
    EXPECT_EQ(size, Vector2(0.2f, 0.2f));
    EXPECT_EQ(camera, String("cam_default"));
    EXPECT_TRUE(relative);
    // The exact count makes this test fail when a key is added to the module set without being
    // checked here.
    EXPECT_EQ(set->CountDefinedKeys(), 4);
    EXPECT_NE(set->mPropertyFlags.mFlags & 0x8000u, 0u);

    PropertySet *effect = GetModulePropertySet(AgentModule::eAfterEffect).GetObject();
    ASSERT_NE(effect, nullptr);
    bool selectable = true;
    EXPECT_TRUE(effect->GetKeyValue<bool>(Symbol("Selectable"), selectable, 1));
    EXPECT_FALSE(selectable);
    EXPECT_EQ(effect->CountDefinedKeys(), 1);
    EXPECT_NE(effect->mPropertyFlags.mFlags & 0x8000u, 0u);
}

TEST_F(ViewportModules, AnAgentOfTheModuleGetsOneViewportBoundToItsKeys) {
    // Origin and camera are given while size and relative are left out, so the checks below cover
    // both the agent's own keys and the inherited ones.
    Scene *scene = OpenRoomWithModules({Value<Vector2>("Viewport Origin", Vector2(0.5f, 0.5f)),
                                        Value<String>("Viewport Camera", String("cam_b"))},
                                       {});
    ASSERT_NE(scene, nullptr);
    RenderObject_Viewport *viewport = ViewportOf("pip");
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(ViewportOf("plain"), nullptr);
    EXPECT_EQ(ViewportOf("cam_a"), nullptr);
    EXPECT_EQ(scene->mViewports.GetHead(), viewport);
    EXPECT_EQ(viewport->GetScene(), scene);
    EXPECT_EQ(viewport->GetAgent(), FindAgent("pip"));
    // Its own keys over the module's defaults.
    EXPECT_EQ(viewport->mViewportOrigin, Vector2(0.5f, 0.5f));
    EXPECT_EQ(viewport->mViewportSize, Vector2(0.2f, 0.2f));
    EXPECT_TRUE(viewport->mbViewportRelative);
    EXPECT_EQ(viewport->mCamera, String("cam_b"));
    EXPECT_EQ(viewport->FindCamera(), CameraOf("cam_b"));
    // A second attach finds it and makes none.
    RenderObject_Viewport::Attach(FindAgent("pip"), GetModulePropertySet(AgentModule::eViewport));
    // Attach has to be repeatable: a second viewport on the same agent would also be listed in the
    // scene and counted here.
    EXPECT_EQ(scene->mViewports.GetCount(), 1);
    // Key changes reach it.
    SetKey("pip", "Viewport Size", Vector2(0.25f, 0.5f));
    SetKey("pip", "Viewport Relative", false);
    EXPECT_EQ(viewport->mViewportSize, Vector2(0.25f, 0.5f));
    EXPECT_FALSE(viewport->mbViewportRelative);
}

TEST_F(ViewportModules, TheCameraIsLookedUpAtEveryPreparation) {
    Scene *scene = OpenRoomWithModules({Value<String>("Viewport Camera", String("cam_a"))}, {});
    ASSERT_NE(scene, nullptr);
    RenderObject_Viewport *viewport = ViewportOf("pip");
    ASSERT_NE(viewport, nullptr);
    NotingObject shown(scene), hidden(scene);
    shown.SetAgent(FindAgent("plain"));
    // This object sits on the agent that also carries the second camera. Hiding that agent drops
    // its render objects from the view, yet its camera can still be looked through, as the second
    // preparation below shows.
    hidden.SetAgent(FindAgent("cam_b"));
    FindAgent("cam_b")->mbHidden = true;

    viewport->Prepare(0x3u);
    ASSERT_EQ(shown.mContexts.size(), 1u);
    EXPECT_TRUE(hidden.mContexts.empty()) << "hidden agents' objects are not shown";
    // This reference points into the vector, which may reallocate when the next Prepare adds an
    // entry, so it must not be used after that call.
    const RenderObjectContext &first = shown.mContexts[0];
    // The viewport hands out its own instance manager, which keeps its view apart from others, and
    // passes the pass mask on unchanged.
    EXPECT_EQ(first.mpManager, &viewport->GetManager());
    EXPECT_EQ(first.mPassMask, 0x3u);
    EXPECT_EQ(first.mpCamera, CameraOf("cam_a"));
    EXPECT_NE(first.mpCullingMode, nullptr);
    EXPECT_TRUE(first.mbViewport);

    // A new camera is seen through from the next preparation on.
    SetKey("pip", "Viewport Camera", String("cam_b"));
    EXPECT_EQ(shown.mContexts.size(), 1u) << "nothing is drawn again when the key changes";
    viewport->Prepare(0x1u);
    ASSERT_EQ(shown.mContexts.size(), 2u);
    EXPECT_EQ(shown.mContexts[1].mpCamera, CameraOf("cam_b"));

    // No agent of that name, or an agent without camera: nothing is added, the rectangle stays.
    for (const char *name : {"nobody", "plain", ""}) {
        SCOPED_TRACE(name);
        SetKey("pip", "Viewport Camera", String(name));
        EXPECT_EQ(viewport->FindCamera(), nullptr);
        viewport->Prepare(0x1u);
        // The count stays at 2 because a failed lookup skips the render objects altogether; the
        // previously found camera is not reused.
        EXPECT_EQ(shown.mContexts.size(), 2u);
    }
    // The rectangle does not depend on the camera. With no origin or size key on the agent it is
    // the module's default, 0.2 of 1280 x 720.
    RenderViewport rect;
    viewport->GetViewportRect(rect);
    EXPECT_EQ((std::vector<int32_t>{rect.mX, rect.mY, rect.mWidth, rect.mHeight}),
              (std::vector<int32_t>{0, 0, 256, 144}));
    // Both objects are locals that end with this function, while the scene and its agents live
    // until TearDown, so they are detached from the agents first.
    shown.SetAgent(nullptr);
    hidden.SetAgent(nullptr);
}

TEST_F(ViewportModules, TheViewportDescription) {
    MetaClassDescription *desc = GetMetaClassDescription<RenderObject_Viewport>();
    std::vector<std::string> names;
    // Walks the linked list of members in order; the comparison below therefore fixes their order
    // as well as their names.
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.emplace_back(m->mpName);
    EXPECT_EQ(names,
              (std::vector<std::string>{"mViewportOrigin", "mViewportSize", "mbViewportRelative", "mCamera"}));
    EXPECT_EQ(desc->New(), nullptr) << "a viewport is always made for a scene";
    // A viewport built directly has size 0, 0, unlike the 0.2, 0.2 in the module set: the visible
    // default comes from the property keys and not from the constructor.
    RenderObject_Viewport fresh(nullptr);
    EXPECT_EQ(fresh.mViewportOrigin, Vector2(0, 0));
    EXPECT_EQ(fresh.mViewportSize, Vector2(0, 0));
    EXPECT_TRUE(fresh.mbViewportRelative);
    EXPECT_TRUE(fresh.mCamera.empty());
}

TEST_F(ViewportModules, TheAfterEffectModuleFollowsSelectableFromTheStart) {
    // The list is global and may already hold entries, so the test compares against this starting
    // count rather than against absolute numbers.
    const int32_t before = AfterEffect::GetList().GetCount();
    ASSERT_NE(OpenRoomWithModules({}, {Value<bool>("Selectable", true)}), nullptr);
    AfterEffect *module = AfterEffect::Find(FindAgent("marked"));
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->mSelectable) << "no change notification needed";
    EXPECT_EQ(module->GetAgent(), FindAgent("marked"));
    EXPECT_EQ(AfterEffect::Find(FindAgent("plain")), nullptr);
    EXPECT_EQ(AfterEffect::GetList().GetCount(), before + 1);
    // New modules join at the end of the list.
    EXPECT_EQ(AfterEffect::GetList().GetTail(), module);
    SetKey("marked", "Selectable", false);
    EXPECT_FALSE(module->mSelectable);
    // A copy made through the description joins the list and keeps the flag.
    SetKey("marked", "Selectable", true);
    MetaClassDescription *desc = GetMetaClassDescription<AfterEffect>();
    // CopyConstruct builds the object in memory supplied by the caller, so raw storage of the
    // right size is allocated without running a constructor.
    void *copy = ::operator new(sizeof(AfterEffect));
    desc->CopyConstruct(copy, module);
    EXPECT_TRUE(static_cast<AfterEffect *>(copy)->mSelectable);
    EXPECT_EQ(AfterEffect::GetList().GetCount(), before + 2);
    // Destroy ends the object's life and takes it off the global list but leaves the memory to the
    // caller. Freeing the storage first would leave the list pointing at released memory.
    desc->Destroy(copy);
    ::operator delete(copy);
    EXPECT_EQ(AfterEffect::GetList().GetCount(), before + 1);
    // Done here, ahead of TearDown, so the count can be checked afterwards. The module pointer is
    // dangling from this point on.
    Scene::ShutdownAll();
    EXPECT_EQ(AfterEffect::GetList().GetCount(), before) << "the module went with its agent";
}

TEST_F(ViewportModules, TheModulesDefaultWhenTheAgentSaysNothing) {
    ASSERT_NE(OpenRoomWithModules({}, {}), nullptr);
    AfterEffect *module = AfterEffect::Find(FindAgent("marked"));
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->mSelectable);
    RenderObject_Viewport *viewport = ViewportOf("pip");
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->mCamera, String("cam_default"));
    // The room has cam_a and cam_b but no agent called cam_default, so the viewport exists without
    // a camera to see through.
    EXPECT_EQ(viewport->FindCamera(), nullptr);
    // Hiding the agent takes the viewport out of the scene's count of shown ones.
    EXPECT_EQ(viewport->GetScene()->CountVisibleViewports(), 1);
    // The flag is set directly on the agent and the next call already reflects it, so the count is
    // taken from the agents' current state. The viewport counted as shown before this although it
    // had no camera.
    FindAgent("pip")->mbHidden = true;
    EXPECT_EQ(viewport->GetScene()->CountVisibleViewports(), 0);
}

} // namespace
