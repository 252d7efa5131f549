// The text object on real agents: the text module (who gets one, never two), both module files
// read back against the key tables, the key callbacks' edge cases (wrapping and shadow
// thresholds, dirty marks, alignment names, reveal fractions, pages), and the draw's batches on
// the submission-order pass: their order (panel, shadows, text), positions on the reference screen,
// colours, index runs and reveal counts; confinement, the stretched reference width, and a layout
// that runs once over unchanged frames.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Set.h"
#include "Core/ConsoleGlobal.h"
#include "Core/Heap.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Text/TextTestSupport.h"

using namespace text_test;

namespace {

class TextObject : public TextFixture {
protected:
    void SetUp() override {
        TextFixture::SetUp();
        SetAgentModuleAttach(AgentModule::eText, &RenderObject_Text::Attach);
        ASSERT_TRUE(RenderObject_Text::CreateModulePropertySet(String("M:\\")));
        ASSERT_TRUE(DialogModule::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        mpWindow->SetClientSize(800, 450);
    }
    void TearDown() override {
        mManager.ClearAll();
        RenderFrameHeap::Reset();
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eText, nullptr);
        TextFixture::TearDown();
    }

    // A room seen by "cam" from (0, 0, -10) with the text agent "title" at the origin (its set the
    // text module's) with `keys`, and the plain agent "plain"; `more` cameras after "cam".
    void OpenRoom(const std::vector<Key> &keys, const std::vector<CameraAgent> &more = {}) {
        std::vector<CameraAgent> cameras = {
            {"cam", Vector3(0, 0, -10), Quaternion::Identity(), {Value<bool>("Camera Push", true)}}};
        cameras.insert(cameras.end(), more.begin(), more.end());
        WriteRoom(cameras, {}, {"plain"}, [&](Scene &scene) {
            Scene::AgentInfo *title = scene.AddAgent(String("title"), GetModulePropertySet(AgentModule::eText));
            for (const Key &key : keys)
                key.mSet(title->mAgentSceneProps, Symbol(key.mName));
        });
        ASSERT_NE(Open("room.scene"), nullptr);
        PropertySet::ProcessModifiedSets();
        mpText = ObjectOf("title");
        ASSERT_NE(mpText, nullptr);
    }
    static RenderObject_Text *ObjectOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<RenderObject_Text>(Symbol(), false) : nullptr;
    }
    template <class T> void Put(const char *key, const T &value) { SetKey<T>("title", key, value); }

    // The text's batches of one frame, in the order they were submitted.
    std::vector<K7RenderInst *> Draw(uint32_t mask = 1u << 10) {
        mManager.ClearAll();
        RenderFrameHeap::Reset();
        const RenderObjectContext context{&mManager, mask, nullptr, nullptr, false};
        mpText->Render(context);
        return Batches(mManager);
    }
    static std::vector<K7RenderInst *> Batches(K7RenderInstManager &manager) {
        std::vector<K7RenderInst *> batches;
        for (K7RenderInst *i = manager.GetPassHead(K7RenderInstManager::kSubmissionOrderPass); i != nullptr;
             i = i->mpNext)
            batches.insert(batches.begin(), i);
        return batches;
    }
    static Vector3 Position(const K7RenderInst *inst) {
        const auto *m = static_cast<const K7EffectMatricesInterface *>(inst->mpParameters[K7EffectParameterInterface::eMatrices]);
        return Vector3(m->mWorldMatrix.m[3][0], m->mWorldMatrix.m[3][1], m->mWorldMatrix.m[3][2]);
    }
    static Color ColorOf(const K7RenderInst *inst) {
        return static_cast<const K7EffectMaterialInterface *>(inst->mpParameters[K7EffectParameterInterface::eMaterial])
            ->mDiffuseColor;
    }
    static K7Texture *TextureOf(const K7RenderInst *inst) {
        return static_cast<const K7EffectTexturesInterface *>(inst->mpParameters[K7EffectParameterInterface::eTextures])
            ->mpDiffuse;
    }

    // The box font on an 800 x 450 reference screen.
    static std::vector<Key> BoxKeys() {
        return {Value<Handle<Font>>("Text Font", Handle<Font>(String("box.font"))),
                Value<Vector2>("Text Reference Screen Size", Vector2(800.0f, 450.0f))};
    }

    K7RenderInstManager mManager;
    RenderObject_Text *mpText = nullptr;
};


// ---- The module --------------------------------------------------------------------------------------

TEST_F(TextObject, OnlyTextAgentsGetOneObjectWithTheModuleDefaultsAndSettingUpAgainMakesNoSecond) {
    OpenRoom({});
    EXPECT_EQ(ObjectOf("plain"), nullptr);
    EXPECT_EQ(ObjectOf("cam"), nullptr);
    Agent *title = FindAgent("title");
    EXPECT_EQ(mpText->GetAgent(), title);
    // The module's defaults replaced the object's own.
    EXPECT_EQ(mpText->miMaxLines, 0);
    EXPECT_EQ(mpText->mPlaybackSpeed, 5.0f);
    EXPECT_EQ(mpText->mExtrudeX, 2.0f);
    EXPECT_EQ(mpText->mShadowHeight, 1.0f);
    EXPECT_EQ(mpText->mFlags.mFlags, RenderObject_Text::eCentered | RenderObject_Text::eShadow);
    EXPECT_EQ(mpText->mReferenceScreenSize.y, 600.0f);
    EXPECT_EQ(mpText->mBackgroundColor.g, 114.0f / 255.0f);
    const int32_t records = title->mpNode->GetObjDataCount();
    AttachAgentModules(title);
    AttachAgentModules(title);
    EXPECT_EQ(title->mpNode->GetObjDataCount(), records) << "no second object";
    EXPECT_EQ(title->mpNode->GetObjData<RenderObject_Text>(Symbol(), false), mpText);
    // A module set handed straight to the attach: the set itself counts as the module.
    RenderObject_Text::Attach(title, GetModulePropertySet(AgentModule::eText));
    EXPECT_EQ(title->mpNode->GetObjData<RenderObject_Text>(Symbol(), false), mpText);
}

TEST_F(TextObject, BothModuleFilesReadBackEqualToTheKeyTables) {
    Handle<PropertySet> text(mpCache->RetrieveObject(String("module_text.prop"), nullptr));
    PropertySet *set = text.GetObject();
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->mPropertyFlags.mFlags & kModulePropertySetFlag, 0u);
    Color c;
    ASSERT_TRUE(set->GetKeyValue<Color>(Symbol("Text Background Color"), c, 0));
    EXPECT_EQ(c.r, 70.0f / 255.0f);
    EXPECT_EQ(c.g, 114.0f / 255.0f);
    EXPECT_EQ(c.b, 215.0f / 255.0f);
    EXPECT_EQ(c.a, 1.0f);
    float f = 0.0f;
    const std::pair<const char *, float> floats[] = {
        {"Text Scale", 1.0f},         {"Text Kerning", 1.0f},    {"Text Leading", 1.0f},
        {"Text Shadow Height", 1.0f}, {"Text Width", 0.0f},      {"Text Min Width", 0.0f},
        {"Text Min Height", 0.0f},    {"Text Extrude X", 2.0f},  {"Text Extrude Y", 2.0f},
        {"Text Playback Speed", 5.0f}, {"Text Percent To Display", 1.0f}};
    for (const auto &[key, value] : floats) {
        ASSERT_TRUE(set->GetKeyValue<float>(Symbol(key), f, 0)) << key;
        EXPECT_EQ(f, value) << key;
    }
    TextAlignmentType a;
    ASSERT_TRUE(set->GetKeyValue<TextAlignmentType>(Symbol("Text Alignment Horizontal"), a, 0));
    EXPECT_EQ(a.mAlignmentType, 2);
    ASSERT_TRUE(set->GetKeyValue<TextAlignmentType>(Symbol("Text Alignment Vertical"), a, 0));
    EXPECT_EQ(a.mAlignmentType, 0);
    Vector2 reference;
    ASSERT_TRUE(set->GetKeyValue<Vector2>(Symbol("Text Reference Screen Size"), reference, 0));
    EXPECT_EQ(reference.x, 800.0f);
    EXPECT_EQ(reference.y, 600.0f);
    int32_t lines = -1;
    ASSERT_TRUE(set->GetKeyValue<int32_t>(Symbol("Text Max Lines To Display"), lines, 0));
    EXPECT_EQ(lines, 0);
    Handle<Font> font;
    ASSERT_TRUE(set->GetKeyValue<Handle<Font>>(Symbol("Text Font"), font, 0));
    EXPECT_TRUE(font.IsNull());
    for (const char *key : {"Text String", "Text Dialog Text Resource", "Text Dialog 2.0 Node Name",
                            "Text Key Agent Name", "Text Key Name", "Text Key Format String"}) {
        String s("x");
        ASSERT_TRUE(set->GetKeyValue<String>(Symbol(key), s, 0)) << key;
        EXPECT_TRUE(s.empty()) << key;
    }
    bool on = true;
    for (const char *key : {"Text Background", "Text Confine", "Text World Space Z"}) {
        ASSERT_TRUE(set->GetKeyValue<bool>(Symbol(key), on, 0)) << key;
        EXPECT_FALSE(on) << key;
    }
    Handle<Dlg> graph(String("x.dlog"));
    ASSERT_TRUE(set->GetKeyValue<Handle<Dlg>>(Symbol("Text Dialog 2.0 File"), graph, 0))
        << "the graph dialog is named by a dialog handle";
    EXPECT_TRUE(graph.IsNull());
    Set<Symbol> keys;
    set->GetKeys(keys, false);
    EXPECT_EQ(keys.GetSize(), 33);

    Handle<PropertySet> dialog(mpCache->RetrieveObject(String("module_dialog.prop"), nullptr));
    PropertySet *d = dialog.GetObject();
    ASSERT_NE(d, nullptr);
    String name;
    ASSERT_TRUE(d->GetKeyValue<String>(Symbol("Dialog Name"), name, 0));
    EXPECT_EQ(std::string(name.c_str()), "default");
    ASSERT_TRUE(d->GetKeyValue<String>(Symbol("Dialog Branch"), name, 0));
    EXPECT_TRUE(name.empty());
    Handle<DialogResource> resource;
    EXPECT_TRUE(d->GetKeyValue<Handle<DialogResource>>(Symbol("Dialog Resource"), resource, 0));
    Set<Symbol> dialogKeys;
    d->GetKeys(dialogKeys, false);
    EXPECT_EQ(dialogKeys.GetSize(), 3);
}

// ---- Keys --------------------------------------------------------------------------------------------

TEST_F(TextObject, KeyThresholdsAndDirtyMarks) {
    OpenRoom(BoxKeys());
    mpText->mbLayoutDirty = false;
    Put<float>("Text Width", 0.1f);
    EXPECT_EQ(mpText->mFlags.mFlags & RenderObject_Text::eWrap, 0u) << "10 leaves wrapping off";
    EXPECT_TRUE(mpText->mbLayoutDirty);
    Put<float>("Text Width", 0.11f);
    EXPECT_NE(mpText->mFlags.mFlags & RenderObject_Text::eWrap, 0u);
    mpText->mbLayoutDirty = false;
    mpText->SetWrapWidth(0.11f);
    EXPECT_TRUE(mpText->mbLayoutDirty) << "every width marks the layout, an unchanged one too";

    mpText->mbLayoutDirty = false;
    Put<float>("Text Shadow Height", 0.1f);
    EXPECT_NE(mpText->mFlags.mFlags & RenderObject_Text::eShadow, 0u);
    Put<float>("Text Shadow Height", 0.09f);
    EXPECT_EQ(mpText->mFlags.mFlags & RenderObject_Text::eShadow, 0u);
    EXPECT_FALSE(mpText->mbLayoutDirty) << "the shadow never marks the layout";

    Put<String>("Text String", String("abc"));
    mpText->Layout();
    mpText->miCurrentPage = 0;
    Put<String>("Text String", String("abc"));
    EXPECT_FALSE(mpText->mbLayoutDirty) << "the same text keeps the layout";

    // The value of "Top" given as the horizontal alignment: the horizontal bits go, 0x8 comes.
    TextAlignmentType top;
    top.mAlignmentType = TextAlignmentType::eTop;
    Put<TextAlignmentType>("Text Alignment Horizontal", top);
    EXPECT_EQ(mpText->mFlags.mFlags & 0x3F, RenderObject_Text::eTop);
    // An unknown alignment name is reported and leaves the value.
    TextAlignmentType named;
    named.mAlignmentType = TextAlignmentType::eLeftJustified;
    String lower("centered");
    PerformMetaOperation(&named, GetMetaClassDescription<TextAlignmentType>(), nullptr, eMetaOpFromString, &lower);
    EXPECT_EQ(named.mAlignmentType, TextAlignmentType::eLeftJustified);
    EXPECT_TRUE(Logged("Attempt to set unknown text alignment type \"centered\""));

    Put<float>("Text Extrude X", -5.0f);
    EXPECT_EQ(mpText->mExtrudeX, 0.0f);
    Put<float>("Text Percent To Display", 0.0f);
    EXPECT_FLOAT_EQ(mpText->GetDisplayFraction(), 0.000001f);
    Put<float>("Text Percent To Display", 0.5f);
    EXPECT_FLOAT_EQ(mpText->GetDisplayFraction(), 0.500001f);
}

TEST_F(TextObject, TheGraphDialogKeysSetTheirFieldsAndMarkTheLayoutOnlyWhenTheyChange) {
    OpenRoom(BoxKeys());
    struct Step {
        const char *dlg, *node;
        bool dirty;
    } steps[] = {
        {"a.dlog", "", true}, {"a.dlog", "", false}, {"a.dlog", "line", true},
        {"a.dlog", "line", false}, {"b.dlog", "line", true}, {"b.dlog", "other", true},
    };
    for (const Step &step : steps) {
        mpText->mbLayoutDirty = false;
        Put<Handle<Dlg>>("Text Dialog 2.0 File", Handle<Dlg>(String(step.dlg)));
        Put<String>("Text Dialog 2.0 Node Name", String(step.node));
        EXPECT_EQ(mpText->mbLayoutDirty, step.dirty) << step.dlg << " " << step.node;
        EXPECT_TRUE(mpText->mhDlg == Handle<Dlg>(String(step.dlg))) << step.dlg;
        EXPECT_EQ(std::string(mpText->mDlgNodeName.c_str()), step.node);
    }
}

TEST_F(TextObject, TheRevealFollowsAControllerAndAdvancingAPageMovesItsRoot) {
    OpenRoom(BoxKeys());
    Put<float>("Text Width", 0.3f);
    Put<int32_t>("Text Max Lines To Display", 1);
    Put<String>("Text String", String("aa bb cc dd"));
    EXPECT_EQ(mpText->GetNumPages(), 4);
    EXPECT_EQ(mpText->GetDisplayFraction(), 1.0f) << "no controller: everything";
    Ptr<PlaybackController> controller(PlaybackController::New());
    controller->SetLength(0.75f);
    mpText->SetPlaybackController(controller.get());
    EXPECT_EQ(mpText->GetDisplayFraction(), 1.0f) << "0.75 seconds or less reveal at once";
    controller->SetLength(4.75f);
    controller->SetTime(1.0f);
    EXPECT_FLOAT_EQ(mpText->GetDisplayFraction(), 0.25f);
    EXPECT_EQ(mpText->GetDisplayedPage(), 0) << "0.25 < 3/11";
    mpText->Layout();
    EXPECT_TRUE(mpText->AdvancePage());
    // The end of page 0 (3 of 11 characters) of the controller's 4.75 seconds.
    EXPECT_FLOAT_EQ(controller->GetTime(), 4.75f * 3.0f / 11.0f);
    EXPECT_NE(controller->GetFlags() & 0x2000000u, 0u);
    mpText->SetPlaybackController(nullptr);
    EXPECT_FALSE(mpText->AdvancePage());
}

// A chore's line track follows its chore's clock: its own time stays where it was set while its
// current time is the chore's. The reveal and the page advance read the current time, so a line
// played inside a chore reveals as the chore plays.
TEST_F(TextObject, TheRevealOfALineOnAChoreTrackFollowsTheChoresClock) {
    OpenRoom(BoxKeys());
    Put<float>("Text Width", 0.3f);
    Put<int32_t>("Text Max Lines To Display", 1);
    Put<String>("Text String", String("aa bb cc dd"));
    Ptr<PlaybackController> chore(PlaybackController::New());
    Ptr<PlaybackController> track(PlaybackController::New());
    chore->SetLength(10.0f);
    track->SetLength(4.75f);
    track->SetParent(chore.get());
    track->SetSyncToParentTime();
    chore->SetTime(2.0f);
    ASSERT_EQ(track->GetTime(), 0.0f) << "the track's own time is not the chore's";
    mpText->SetPlaybackController(track.get());
    // 2 of the 4.75 - 0.75 seconds over which the text is revealed.
    EXPECT_FLOAT_EQ(mpText->GetDisplayFraction(), 0.5f);
    EXPECT_EQ(mpText->GetDisplayedPage(), 1) << "3/11 <= 0.5 < 6/11";
    mpText->Layout();
    EXPECT_TRUE(mpText->AdvancePage());
    // The end of page 1 (6 of 11 characters) of the track: the chore moves on by what is left of it.
    EXPECT_FLOAT_EQ(chore->GetTime(), 2.0f + (4.75f * 6.0f / 11.0f - 2.0f));
    EXPECT_FLOAT_EQ(track->GetCurrentTime(), 4.75f * 6.0f / 11.0f);
    mpText->SetPlaybackController(nullptr);
    track->SetParent(nullptr);
}

// ---- Drawing ------------------------------------------------------------------------------------------

TEST_F(TextObject, ShadowsThenTextOneBatchPerPageAtTheProjectedAnchor) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 2.0f);
    Put<String>("Text String", String("ab\xe9"));
    const std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 4u);
    // The anchor (the origin) projects to the middle of the 800 x 450 reference screen.
    const Vector3 text(400.0f, 225.0f, 0.0f), shadow(402.0f, 223.0f, 0.0f);
    for (int i = 0; i < 4; ++i) {
        const bool isShadow = i < 2;
        const Vector3 p = Position(b[i]);
        EXPECT_FLOAT_EQ(p.x, isShadow ? shadow.x : text.x) << i;
        EXPECT_FLOAT_EQ(p.y, isShadow ? shadow.y : text.y) << i;
        EXPECT_EQ(p.z, 0.0f);
        const Color c = ColorOf(b[i]);
        EXPECT_EQ(c.r, isShadow ? 0.0f : 1.0f) << i;
        EXPECT_EQ(c.a, 1.0f) << i;
        EXPECT_EQ(TextureOf(b[i]), &mpFont->mTexturePages[i % 2]) << i;
        ASSERT_NE(b[i]->mpRanges, nullptr);
        EXPECT_EQ(b[i]->mpRanges->mStart, i % 2 == 0 ? 0u : 12u) << i;
        EXPECT_EQ(b[i]->mpRanges->mCount, i % 2 == 0 ? 4u : 2u) << i;
        EXPECT_EQ(b[i]->mpRanges->mPrimitiveType, 4);
        EXPECT_EQ(b[i]->mpIndexBuffer, &mpText->mTextIndices);
        EXPECT_EQ(b[i]->mMaxIndex, 11u);
        EXPECT_EQ(b[i]->mpVertexBuffers->mpBuffer, &mpText->mTextPositions);
        EXPECT_EQ(b[i]->mpVertexBuffers->mpNext->mpBuffer, &mpText->mTextUVs);
        EXPECT_EQ(b[i]->mpRenderObject, mpText);
    }
    // Without the text bit nothing is submitted.
    EXPECT_TRUE(Draw(1u << 3).empty());
}

// A viewport shows the text where its own camera sees the anchor; the scene's view of the same
// frame keeps the text where the scene's camera sees it.
TEST_F(TextObject, ThroughAViewportTheTextIsPlacedByTheViewportsCamera) {
    OpenRoom(BoxKeys(), {{"side", Vector3(3, 1, -10), Quaternion::Identity(), {}}});
    Put<float>("Text Shadow Height", 2.0f);
    Put<String>("Text String", String("ab"));
    Camera *side = CameraOf("side");
    ASSERT_NE(side, nullptr);
    ASSERT_NE(side, FindAgent("title")->GetCamera());
    // Where the side camera sees the anchor (the origin), on the 800 x 450 reference screen.
    const Vector3 seen = side->WorldToScreenPos(Vector3(0, 0, 0));
    const float x = 800.0f * seen.x, y = 450.0f * (1.0f - seen.y);
    ASSERT_GT(std::fabs(x - 400.0f), 20.0f) << "the side camera sees the anchor away from the middle";
    ASSERT_GT(std::fabs(y - 225.0f), 5.0f);

    mManager.ClearAll();
    RenderFrameHeap::Reset();
    const RenderObjectContext own{&mManager, 1u << 10, FindAgent("title")->GetCamera(), nullptr, false};
    mpText->Render(own);
    K7RenderInstManager viewportManager;
    const RenderObjectContext through{&viewportManager, 1u << 10, side, nullptr, true};
    mpText->Render(through);
    const std::vector<K7RenderInst *> mine = Batches(mManager), viewed = Batches(viewportManager);
    ASSERT_EQ(mine.size(), 2u);
    ASSERT_EQ(viewed.size(), 2u);
    // Shadow first, 2 right and 2 down of the text.
    EXPECT_FLOAT_EQ(Position(viewed[1]).x, x);
    EXPECT_FLOAT_EQ(Position(viewed[1]).y, y);
    EXPECT_FLOAT_EQ(Position(viewed[0]).x, x + 2.0f);
    EXPECT_FLOAT_EQ(Position(viewed[0]).y, y - 2.0f);
    EXPECT_FLOAT_EQ(Position(mine[1]).x, 400.0f);
    EXPECT_FLOAT_EQ(Position(mine[1]).y, 225.0f);
    EXPECT_FLOAT_EQ(Position(mine[0]).x, 402.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(mine[i]->mpParameters[K7EffectParameterInterface::eMatrices],
                  viewed[i]->mpParameters[K7EffectParameterInterface::eMatrices]);
        EXPECT_EQ(ColorOf(viewed[i]).r, ColorOf(mine[i]).r);
    }
    viewportManager.ClearAll();
}

// The bytes a vertex buffer holds, read back through a read-only lock.
std::vector<uint8_t> BufferBytes(K7VertexBuffer &buffer) {
    std::vector<uint8_t> bytes;
    if (buffer.Lock(true)) {
        const auto *data = static_cast<const uint8_t *>(buffer.mpLockedData);
        bytes.assign(data, data + static_cast<size_t>(buffer.mNumVerts) * static_cast<size_t>(buffer.mVertSize));
        buffer.Unlock();
    }
    return bytes;
}

// A line of the same length as the one shown, and the text's panel, are laid out in the device
// buffers the text has: once the text was laid out before, the change takes nothing from the
// engine heap, and the buffers hold what the first layout of that line wrote.
TEST_F(TextObject, ALineOfTheSameLengthIsLaidOutInTheBuffersTheTextHas) {
    OpenRoom(BoxKeys());
    Put<bool>("Text Background", true);
    Put<String>("Text String", String("ca b"));
    const size_t batches = Draw().size();
    ASSERT_GT(batches, 1u) << "the panel and the text";
    const std::vector<uint8_t> first = BufferBytes(mpText->mTextPositions);
    const std::vector<uint8_t> firstUVs = BufferBytes(mpText->mTextUVs);
    ASSERT_EQ(first.size(), 4u * 4u * 12u) << "four quads of three floats a corner";
    Put<String>("Text String", String("ab c"));
    ASSERT_EQ(Draw().size(), batches);
    ASSERT_NE(BufferBytes(mpText->mTextUVs), firstUVs) << "another line, other glyphs";

    const int64_t layouts = RenderObject_Text::GetCounters().mLayouts;
    Put<String>("Text String", String("ca b"));
    // The object's own work alone: the fixture's call recorder and console recorder keep their
    // lines as strings (this room has no text effect, and says so each time it draws).
    IDirect3DDevice9 *device = RenderDevice::GetState().mpDevice;
    ASSERT_NE(device, nullptr);
    D3D9CallRecorder *recorder = device->Recorder();
    device->SetRecorder(nullptr);
    ConsoleBase quiet;
    quiet.SetThreshold(-1);
    ConsoleBase *console = GetGlobalConsole();
    SetGlobalConsole(&quiet);
    mManager.ClearAll();
    RenderFrameHeap::Reset();
    const RenderObjectContext context{&mManager, 1u << 10, nullptr, nullptr, false};
    const uint64_t before = Heap::GetThreadCallCount();
    mpText->Render(context);
    const uint64_t calls = Heap::GetThreadCallCount() - before;
    SetGlobalConsole(console);
    device->SetRecorder(recorder);
    EXPECT_EQ(RenderObject_Text::GetCounters().mLayouts - layouts, 1) << "laid out again";
    EXPECT_EQ(Batches(mManager).size(), batches);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(BufferBytes(mpText->mTextPositions), first);
    EXPECT_EQ(BufferBytes(mpText->mTextUVs), firstUVs);
}

TEST_F(TextObject, WithAlphaZeroAndThePanelEveryBatchIsStillSubmittedShadowsFirst) {
    OpenRoom(BoxKeys());
    Put<String>("Text String", String("ab\xe9"));
    Put<Color>("Text Color", Color(1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_TRUE(Draw().empty()) << "invisible text without a panel draws nothing";
    Put<bool>("Text Background", true);
    const std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0]->mpIndexBuffer, &mpText->mBackgroundIndices);
    EXPECT_EQ(TextureOf(b[0]), GetStaticWhiteTexture());
    EXPECT_EQ(b[0]->mpRanges->mCount, 14u);
    EXPECT_EQ(b[0]->mMaxIndex, 11u);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(ColorOf(b[i]).a, 0.0f) << "the shadow's alpha is the product of both";
        EXPECT_EQ(ColorOf(b[i]).r, i < 3 ? 0.0f : 1.0f) << i;
    }
}

TEST_F(TextObject, TheRevealDrawsTheFirstQuadsOfEachRun) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 0.0f);
    Put<String>("Text String", String("abcd"));
    Put<float>("Text Percent To Display", 0.5f);
    Put<float>("Text Playback Speed", 5.0f);
    std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->mpRanges->mCount, 8u) << "speed 5 at one half: t = 2.5, every box";
    Put<float>("Text Playback Speed", 1.0f);
    b = Draw();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->mpRanges->mCount, 4u) << "speed 1: the first half";
    Put<float>("Text Playback Speed", 0.0f);
    EXPECT_TRUE(Draw().empty()) << "speed 0: nothing of a partly revealed page";
}

TEST_F(TextObject, TheReferenceWidthFollowsTheWindowAndConfinedTextStaysOnTheScreen) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 0.0f);
    Put<String>("Text String", String("abcd"));
    mpWindow->SetClientSize(1280, 1024);
    std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 1u);
    // 800 x ((1280 / 1024) / (800 / 450)) = 562.5, the anchor in its middle.
    EXPECT_FLOAT_EQ(Position(b[0]).x, 562.5f * 0.5f);
    mpWindow->SetClientSize(800, 450);
    TextAlignmentType left;
    left.mAlignmentType = TextAlignmentType::eLeftJustified;
    Put<TextAlignmentType>("Text Alignment Horizontal", left);
    Put<bool>("Text Confine", true);
    // An offset far beyond the right edge (whichever way the camera's x runs).
    Camera *camera = FindAgent("title")->GetCamera();
    ASSERT_NE(camera, nullptr);
    const float side = camera->WorldToScreenPos(Vector3(100.0f, 0.0f, 0.0f)).x > 0.5f ? 100.0f : -100.0f;
    Put<Vector3>("Text Offset", Vector3(side, 0.0f, 0.0f));
    b = Draw();
    ASSERT_EQ(b.size(), 1u);
    // The 40 units of "abcd" count 0.04 of the screen: the line ends 0.025 before the edge.
    EXPECT_FLOAT_EQ(Position(b[0]).x, 800.0f * (0.975f - 0.04f));
}

// A confined text is kept on the screen by its first line's width and its height. They are measured
// once and kept while nothing they come from changes; each change (string, kerning, font, wrap
// width, line count) reaches the very next draw, where the text stops at the edge by its new
// measure. Expected widths are the generator's glyph widths added up.
TEST_F(TextObject, AConfinedTextsMeasuresFollowEachOfTheirInputsToTheNextDraw) {
    OpenRoom(BoxKeys());
    // A second font: the box font with every glyph three times as wide and a taller line.
    Font *wide = MakeBoxFont(mGenerated, true);
    for (int32_t g = 0; g < wide->mGlyphInfo.GetSize(); ++g)
        wide->mGlyphInfo[g].mWidth *= 3.0f;
    wide->mHeight = 50.0f;
    mpCache->AddCachedObject(String("wide.font"), wide);
    auto width = [&](const std::string &text) {
        float units = 0.0f;
        for (unsigned char c : text)
            units += mGenerated.mGlyphs[c].mInfo.mWidth;
        return units;
    };
    Put<float>("Text Shadow Height", 0.0f);
    TextAlignmentType left;
    left.mAlignmentType = TextAlignmentType::eLeftJustified;
    Put<TextAlignmentType>("Text Alignment Horizontal", left);
    Put<bool>("Text Confine", true);
    Put<int>("Text Max Lines To Display", 0);
    // Far beyond the right edge and beyond the top or the bottom.
    Camera *camera = FindAgent("title")->GetCamera();
    ASSERT_NE(camera, nullptr);
    const float side = camera->WorldToScreenPos(Vector3(100.0f, 0.0f, 0.0f)).x > 0.5f ? 100.0f : -100.0f;
    const bool aboveIsLow = camera->WorldToScreenPos(Vector3(0.0f, 100.0f, 0.0f)).y > 0.5f;
    Put<Vector3>("Text Offset", Vector3(side, 100.0f, 0.0f));
    // Where the text stops: its line ends 0.025 before the right edge; its middle stays half its
    // height (in thousandths) plus 0.025 within the top or the bottom edge.
    auto expectStop = [&](float lineUnits, float heightUnits, const char *what) {
        const std::vector<K7RenderInst *> b = Draw();
        ASSERT_EQ(b.size(), 1u) << what;
        EXPECT_FLOAT_EQ(Position(b[0]).x, 800.0f * (0.975f - lineUnits * 0.001f)) << what;
        const float h = heightUnits * 0.001f * 0.5f;
        // The screen's y runs down from the top: the anchor's screen y is 1 - the camera's.
        const float sy = aboveIsLow ? h + 0.025f : 0.975f - h;
        EXPECT_FLOAT_EQ(Position(b[0]).y, 450.0f * sy) << what;
    };
    const RenderObject_Text::Counters &counters = RenderObject_Text::GetCounters();

    // One line: no break, so the height is one line less than none, -20.
    Put<String>("Text String", String("abcd"));
    expectStop(width("abcd"), -20.0f, "first draw");
    const int64_t measured = counters.mMeasures;
    for (int frame = 0; frame < 3; ++frame) {
        mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
        expectStop(width("abcd"), -20.0f, "steady");
    }
    EXPECT_EQ(counters.mMeasures, measured) << "a steady text measures nothing";

    Put<String>("Text String", String("abcdef"));
    expectStop(width("abcdef"), -20.0f, "string");
    Put<float>("Text Kerning", 2.0f);
    expectStop(2.0f * width("abcdef"), -20.0f, "kerning");
    Put<float>("Text Kerning", 1.0f);
    Put<Handle<Font>>("Text Font", Handle<Font>(String("wide.font")));
    expectStop(3.0f * width("abcdef"), -50.0f, "font");
    Put<Handle<Font>>("Text Font", Handle<Font>(String("box.font")));
    // Wrapped just past "ab": the first line ends there, and the second line adds a line.
    Put<String>("Text String", String("ab cd"));
    expectStop(width("ab cd"), -20.0f, "unwrapped");
    Put<float>("Text Width", (width("ab") + 1.0f) / 100.0f);
    expectStop(width("ab"), 0.0f, "wrap width");
    // Three lines: two breaks make 20 units; with at most two lines, one break counts, 0 units.
    Put<float>("Text Width", 0.0f);
    Put<String>("Text String", String("ab\ncd\nef"));
    expectStop(width("ab"), 20.0f, "three lines");
    Put<int>("Text Max Lines To Display", 2);
    expectStop(width("ab"), 0.0f, "line count");
    EXPECT_EQ(counters.mMeasures, measured + 7) << "one measure per draw after a change";
}

TEST_F(TextObject, UnchangedFramesLayOutOnceAndWriteNoBuffer) {
    OpenRoom(BoxKeys());
    Put<String>("Text String", String("subtitle line"));
    Draw();
    const RenderObject_Text::Counters before = RenderObject_Text::GetCounters();
    for (int frame = 0; frame < 100; ++frame) {
        mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
        EXPECT_EQ(Draw().size(), 2u);
    }
    const RenderObject_Text::Counters &after = RenderObject_Text::GetCounters();
    EXPECT_EQ(after.mLayouts, before.mLayouts);
    EXPECT_EQ(after.mBufferWrites, before.mBufferWrites);
    // A refresh frame newer than the last layout lays out once more.
    gTextRefreshFrame = mApp.GetFrameIndex();
    Draw();
    Draw();
    EXPECT_EQ(RenderObject_Text::GetCounters().mLayouts, before.mLayouts + 1);
}

TEST_F(TextObject, WorldSpaceDepthPassesTheAnchorsDepthThrough) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 0.0f);
    Put<String>("Text String", String("ab"));
    Put<bool>("Text World Space Z", true);
    const std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 1u);
    // The anchor's depth in the camera's projection, less 1; the screen camera keeps z as it is.
    Camera *camera = FindAgent("title")->GetCamera();
    ASSERT_NE(camera, nullptr);
    const Matrix4 &view = camera->GetViewMatrix();
    const Matrix4 &proj = camera->GetProjectionMatrix();
    float v[4], p[4];
    for (int c = 0; c < 4; ++c)
        v[c] = view.m[3][c];
    for (int c = 0; c < 4; ++c)
        p[c] = v[0] * proj.m[0][c] + v[1] * proj.m[1][c] + v[2] * proj.m[2][c] + v[3] * proj.m[3][c];
    EXPECT_FLOAT_EQ(Position(b[0]).z, p[2] / p[3] - 1.0f);
    const auto *m = static_cast<const K7EffectMatricesInterface *>(b[0]->mpParameters[K7EffectParameterInterface::eMatrices]);
    ASSERT_NE(m->mpCamera, nullptr);
    EXPECT_EQ(m->mpCamera->GetProjectionMatrix().m[2][2], 1.0f);
    EXPECT_EQ(m->mpCamera->GetProjectionMatrix().m[3][2], 0.0f);
}

TEST_F(TextObject, APageBeyondShortIndicesIsDrawnWholeWithItsRunsWhereTheyLie) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 0.0f);
    Put<String>("Text String", String((std::string(16500, 'a') + std::string(600, '\xe9')).c_str()));
    const std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(mpText->mTextIndices.mFormat, K7IndexBuffer::kFormat32);
    EXPECT_EQ(b[0]->mpRanges->mStart, 0u);
    EXPECT_EQ(b[0]->mpRanges->mCount, 2u * 16500);
    EXPECT_EQ(b[1]->mpRanges->mStart, 6u * 16500) << "the second page's run starts beyond 65535";
    EXPECT_EQ(b[1]->mpRanges->mCount, 2u * 600);
    EXPECT_EQ(b[1]->mMaxIndex, 4u * 17100 - 1);
}

// ---- What the draw keeps between frames ----------------------------------------------------------

const K7EffectMatricesInterface *MatricesOf(const K7RenderInst *inst) {
    return static_cast<const K7EffectMatricesInterface *>(inst->mpParameters[K7EffectParameterInterface::eMatrices]);
}
const K7EffectParameterInterface *BlockOf(const K7RenderInst *inst, int kind) { return inst->mpParameters[kind]; }

// The hashes freshly filled blocks would have: a world transform at `position` with `scale` seen
// by `camera`, a diffuse colour, a diffuse texture.
uint32_t FreshMatricesHash(const Vector3 &position, const Vector3 &scale, Camera *camera) {
    K7EffectMatricesInterface block;
    block.SetWorldTransform(position, Quaternion(), scale);
    block.mpCamera = camera;
    return block.ComputeStateHash();
}
uint32_t FreshMaterialHash(const Color &color) {
    K7EffectMaterialInterface block;
    block.mDiffuseColor = color;
    return block.ComputeStateHash();
}
uint32_t FreshTexturesHash(K7Texture *texture) {
    K7EffectTexturesInterface block;
    block.SetTexture(texture);
    return block.ComputeStateHash();
}

TEST_F(TextObject, SteadyFramesReuseTheScreenCameraAndBlocksWithTheHashesFreshBlocksWouldHave) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 2.0f);
    Put<String>("Text String", String("ab\xe9"));
    std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 4u);
    const RenderObject_Text::Counters before = RenderObject_Text::GetCounters();
    std::vector<const K7EffectParameterInterface *> first;
    for (K7RenderInst *inst : b)
        for (int kind : {K7EffectParameterInterface::eMatrices, K7EffectParameterInterface::eMaterial,
                         K7EffectParameterInterface::eTextures})
            first.push_back(BlockOf(inst, kind));
    for (int frame = 0; frame < 10; ++frame) {
        mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
        b = Draw();
        ASSERT_EQ(b.size(), 4u);
    }
    const RenderObject_Text::Counters &after = RenderObject_Text::GetCounters();
    // (The effect is kept only once found: this fixture has none, so every frame asks for it; the
    // effect's own test below counts its lookups.)
    EXPECT_EQ(after.mScreenRefreshes, before.mScreenRefreshes);
    EXPECT_EQ(after.mBlockHashes, before.mBlockHashes);
    size_t at = 0;
    for (K7RenderInst *inst : b)
        for (int kind : {K7EffectParameterInterface::eMatrices, K7EffectParameterInterface::eMaterial,
                         K7EffectParameterInterface::eTextures})
            EXPECT_EQ(BlockOf(inst, kind), first[at++]) << "the same kept block every frame";
    // The shadow and the text of one page share its textures block; the pages of one pass share
    // the matrices and material blocks.
    EXPECT_EQ(BlockOf(b[0], K7EffectParameterInterface::eTextures), BlockOf(b[2], K7EffectParameterInterface::eTextures));
    EXPECT_EQ(BlockOf(b[1], K7EffectParameterInterface::eTextures), BlockOf(b[3], K7EffectParameterInterface::eTextures));
    EXPECT_EQ(BlockOf(b[0], K7EffectParameterInterface::eMatrices), BlockOf(b[1], K7EffectParameterInterface::eMatrices));
    EXPECT_EQ(BlockOf(b[2], K7EffectParameterInterface::eMaterial), BlockOf(b[3], K7EffectParameterInterface::eMaterial));
    // Kept hashes are what fresh blocks of the same values hash to.
    Camera *screen = MatricesOf(b[0])->mpCamera;
    ASSERT_NE(screen, nullptr);
    for (int i = 0; i < 4; ++i) {
        const bool isShadow = i < 2;
        const Vector3 position = isShadow ? Vector3(402.0f, 223.0f, 0.0f) : Vector3(400.0f, 225.0f, 0.0f);
        EXPECT_EQ(BlockOf(b[i], K7EffectParameterInterface::eMatrices)->GetStateHash(),
                  FreshMatricesHash(position, Vector3(1.0f, 1.0f, 1.0f), screen)) << i;
        EXPECT_EQ(BlockOf(b[i], K7EffectParameterInterface::eMaterial)->GetStateHash(),
                  FreshMaterialHash(isShadow ? Color(0.0f, 0.0f, 0.0f, 1.0f) : Color(1.0f, 1.0f, 1.0f, 1.0f))) << i;
        EXPECT_EQ(BlockOf(b[i], K7EffectParameterInterface::eTextures)->GetStateHash(),
                  FreshTexturesHash(&mpFont->mTexturePages[i % 2])) << i;
    }
}

// The screen camera is the fixed camera of the reference screen's projection: a window of another
// aspect, or another reference size, makes it again; a window of the same aspect finds the first.
TEST_F(TextObject, TheScreenCameraFollowsTheWindowAndTheReferenceSize) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 0.0f);
    Put<String>("Text String", String("abcd"));
    const RenderObject_Text::Counters &counters = RenderObject_Text::GetCounters();
    struct Step {
        int width, height;
        Vector2 reference;
        float screenWidth, screenHeight; // the stretched reference screen
    };
    const Step steps[] = {
        {800, 450, Vector2(800.0f, 450.0f), 800.0f, 450.0f},
        {1280, 1024, Vector2(800.0f, 450.0f), 562.5f, 450.0f},   // 800 x (1.25 / (16 / 9))
        {1600, 900, Vector2(800.0f, 450.0f), 800.0f, 450.0f},    // the first aspect again
        {1600, 900, Vector2(640.0f, 480.0f), 640.0f * (16.0f / 9.0f) / (4.0f / 3.0f), 480.0f},
        {1600, 900, Vector2(640.0f, 360.0f), 640.0f, 360.0f},
    };
    Camera *firstCamera = nullptr;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step &step = steps[i];
        mpWindow->SetClientSize(step.width, step.height);
        Put<Vector2>("Text Reference Screen Size", step.reference);
        const int64_t refreshes = counters.mScreenRefreshes;
        std::vector<K7RenderInst *> b = Draw();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(counters.mScreenRefreshes, refreshes + 1) << "each step changes the projection";
        Camera *camera = MatricesOf(b[0])->mpCamera;
        ASSERT_NE(camera, nullptr);
        const Matrix4 &projection = camera->GetProjectionMatrix();
        EXPECT_FLOAT_EQ(projection.m[0][0], 2.0f / step.screenWidth);
        EXPECT_FLOAT_EQ(projection.m[1][1], 2.0f / step.screenHeight);
        EXPECT_FLOAT_EQ(projection.m[3][0], -1.0f);
        EXPECT_FLOAT_EQ(Position(b[0]).x, step.screenWidth * 0.5f);
        EXPECT_FLOAT_EQ(Position(b[0]).y, step.screenHeight * 0.5f);
        EXPECT_EQ(MatricesOf(b[0])->GetStateHash(), FreshMatricesHash(Position(b[0]), Vector3(1.0f, 1.0f, 1.0f), camera));
        if (i == 0)
            firstCamera = camera;
        if (i == 2) {
            EXPECT_EQ(camera, firstCamera) << "one fixed camera per projection";
        }
        // A second frame keeps it.
        b = Draw();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(MatricesOf(b[0])->mpCamera, camera);
    }
    // Fixed cameras deleted meanwhile: the next draw makes its camera again.
    Camera::DeleteFixedCameras();
    const int64_t refreshes = counters.mScreenRefreshes;
    const std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(counters.mScreenRefreshes, refreshes + 1);
    ASSERT_NE(MatricesOf(b[0])->mpCamera, nullptr);
    EXPECT_FLOAT_EQ(MatricesOf(b[0])->mpCamera->GetProjectionMatrix().m[1][1], 2.0f / 360.0f);
}

TEST_F(TextObject, ANewColourRefillsOnlyItsMaterialBlocks) {
    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 2.0f);
    Put<String>("Text String", String("ab"));
    Draw();
    const RenderObject_Text::Counters &counters = RenderObject_Text::GetCounters();
    struct Step {
        const char *key;
        Color color;
        Color shadow, text; // the materials expected
        int64_t refills;    // blocks rehashed
    };
    const Step steps[] = {
        {"Text Color", Color(1.0f, 0.0f, 0.0f, 1.0f), Color(0, 0, 0, 1), Color(1, 0, 0, 1), 1},
        // The shadow's alpha is the product of both: a new text alpha refills both.
        {"Text Color", Color(1.0f, 0.0f, 0.0f, 0.5f), Color(0, 0, 0, 0.5f), Color(1, 0, 0, 0.5f), 2},
        {"Text Shadow Color", Color(0.0f, 0.0f, 1.0f, 0.5f), Color(0, 0, 1, 0.25f), Color(1, 0, 0, 0.5f), 1},
        {"Text Shadow Color", Color(0.0f, 0.0f, 1.0f, 0.5f), Color(0, 0, 1, 0.25f), Color(1, 0, 0, 0.5f), 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step &step = steps[i];
        Put<Color>(step.key, step.color);
        const int64_t hashes = counters.mBlockHashes;
        const std::vector<K7RenderInst *> b = Draw();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(counters.mBlockHashes, hashes + step.refills);
        for (int k = 0; k < 2; ++k) {
            const Color expected = k == 0 ? step.shadow : step.text;
            const Color c = ColorOf(b[k]);
            EXPECT_EQ(c.r, expected.r) << k;
            EXPECT_EQ(c.g, expected.g) << k;
            EXPECT_EQ(c.b, expected.b) << k;
            EXPECT_EQ(c.a, expected.a) << k;
            EXPECT_EQ(BlockOf(b[k], K7EffectParameterInterface::eMaterial)->GetStateHash(), FreshMaterialHash(expected)) << k;
        }
    }
    // A panel colour refills the panel's material alone.
    Put<bool>("Text Background", true);
    Draw();
    const int64_t hashes = counters.mBlockHashes;
    Put<Color>("Text Background Color", Color(0.0f, 1.0f, 0.0f, 1.0f));
    const std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(counters.mBlockHashes, hashes + 1);
    EXPECT_EQ(ColorOf(b[0]).g, 1.0f);
    EXPECT_EQ(BlockOf(b[0], K7EffectParameterInterface::eMaterial)->GetStateHash(),
              FreshMaterialHash(Color(0.0f, 1.0f, 0.0f, 1.0f)));
}

// A loader whose answer for the text effect depends on the quality level: after the manager
// forgets its answers (a new quality level), the text must ask again to find the other binary.
struct QualityTextLoader final : K7EffectManagerImpl {
    Handle<K7EffectBinary> GetEffectBinary(int32_t type, uint32_t, uint32_t) override {
        if (type != 6)
            return {};
        return Handle<K7EffectBinary>(String(K7EffectManager::GetQualityLevel() >= 9 ? "text_fine.k7fxb" : "text_plain.k7fxb"));
    }
};
K7EffectManagerImpl *MakeQualityTextLoader() { return new QualityTextLoader(); }

TEST_F(TextObject, TheKeptEffectIsAskedAgainWhenTheEffectManagerForgets) {
    // The loader first: a manager's shutdown flushes the effect binaries only the cache holds.
    struct Loader {
        Loader() {
            K7EffectManager::Shutdown();
            K7EffectManager::ResetProcessDefaults();
            K7EffectManager::SetLoaderFactory(&MakeQualityTextLoader);
            K7EffectManager::Create();
        }
        ~Loader() {
            K7EffectManager::Shutdown();
            K7EffectManager::SetLoaderFactory(nullptr);
            K7EffectManager::ResetProcessDefaults();
            K7EffectManager::Create();
        }
    } loader;
    ASSERT_EQ(K7EffectManager::GetQualityLevel(), 9);
    const std::string manifest = "effect Text features 0 variance 0\ntechnique 0\n" + effect_test::TexturedPass(3);
    std::unique_ptr<K7EffectBinary> fine = effect_test::PackOne(manifest), plain = effect_test::PackOne(manifest);
    ASSERT_TRUE(fine && plain);
    K7EffectBinary *fineBinary = fine.get(), *plainBinary = plain.get();
    mpCache->AddCachedObject(String("text_fine.k7fxb"), fine.release());
    mpCache->AddCachedObject(String("text_plain.k7fxb"), plain.release());

    OpenRoom(BoxKeys());
    Put<float>("Text Shadow Height", 0.0f);
    Put<String>("Text String", String("ab"));
    const RenderObject_Text::Counters &counters = RenderObject_Text::GetCounters();
    std::vector<K7RenderInst *> b = Draw();
    ASSERT_EQ(b.size(), 1u);
    K7Effect *fineEffect = fineBinary->GetEffect();
    ASSERT_NE(fineEffect, nullptr);
    EXPECT_EQ(b[0]->mpEffect, fineEffect);
    HandleObjectInfo *fineRecord = Handle<K7EffectBinary>(String("text_fine.k7fxb")).GetHandleObjectInfo();
    ASSERT_NE(fineRecord, nullptr);
    const int64_t lookups = counters.mEffectLookups;
    for (int frame = 20; frame < 23; ++frame) {
        mApp.SetFrameIndex(frame);
        mApp.SetRenderFrameIndex(frame + 100);
        b = Draw();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0]->mpEffect, fineEffect);
        // Kept, the binary is still stamped used and drawn every frame.
        EXPECT_EQ(fineRecord->mLastUsedFrame, frame);
        EXPECT_EQ(fineRecord->mLastRenderedFrame, frame + 100);
    }
    EXPECT_EQ(counters.mEffectLookups, lookups) << "steady frames ask the manager nothing";

    K7EffectManager::SetQualityLevel(5);
    b = Draw();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_NE(plainBinary->GetEffect(), nullptr);
    EXPECT_EQ(b[0]->mpEffect, plainBinary->GetEffect()) << "the manager forgot: the text asks again";
    EXPECT_EQ(counters.mEffectLookups, lookups + 1);

    // Without a manager there is no effect (the binaries went with it); made again, the text asks
    // again and draws with what the manager answers now.
    K7EffectManager::Shutdown();
    b = Draw();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->mpEffect, nullptr);
    EXPECT_EQ(counters.mEffectLookups, lookups + 2);
    K7EffectManager::Create();
    b = Draw();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(counters.mEffectLookups, lookups + 3);
    K7EffectBinary *answer = K7EffectManager::GetEffectVariant(6, 0, 0).GetObject();
    EXPECT_EQ(b[0]->mpEffect, answer != nullptr ? answer->GetEffect() : nullptr);
}

} // namespace
