// The scene's keys: the 51 callbacks in their order with the hand-over each takes, their one run
// when the scene agent is set up, the field or engine-wide value each key sets (the background and
// contour intensities crossing), the flag bits, the time scale's controller mark, the audio values
// and their refusals (negative factors, reverb presets outside the table), the walk-box locks, the
// render objects a fog or specular change invalidates, refused NaN values, and the referenced
// scene's own agent that gets no scene module.
#include "tests/Scene/CameraTestSupport.h"

#include <cmath>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Movement/WalkBoxes.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Scene/SceneInstData.h"
#include "Sound/SoundReverbPreset.h"

using namespace camera_test;

namespace {

// A render object that counts its invalidations.
class CountingObject : public RenderObjectInterface {
public:
    // The object is tied to both a scene and an agent: the scene is where the invalidation starts,
    // and the agent's visibility decides whether this object is reached.
    CountingObject(Scene *scene, Agent *agent) : RenderObjectInterface(scene) { SetAgent(agent); }
    // Only the calls are counted and the base class is not called, so the number is exactly how
    // often the scene asked for it.
    void Invalidate() override { ++mInvalidated; }
    void DrawWithoutEffect(int32_t) override {}
    int mInvalidated = 0;
};

class SceneKeys : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
    }
    // The key is set on the running scene's own agent, so room.scene has to be open first. T must
    // be the type the callback takes: a value of another type under the same name is not passed
    // on.
    template <class T> void SetSceneKey(const char *key, const T &value) { SetKey<T>("room.scene", key, value); }
};

// The keys in their order with the hand-over of each (6 the value, 7 its address, 9 a reference).
struct ExpectedKey {
    const char *mName;
    // Compared with what GetCallKind returns for the registered callback.
    uint16_t mKind;
};
// The test compares this table with the registrations index by index, so a new key has to be
// inserted at its place and not just appended. The colours are not uniform: "FX Color Tint" and
// "Fog Color" take an address, while the ambient, shadow and glow colours take a reference.
const ExpectedKey kExpectedKeys[] = {
    {"Ambient Color", 9}, {"Shadow Color", 9}, {"Scene Enable Stop Motion", 6}, {"Active Camera", 9},
    {"Walk Boxes", 6}, {"Scene Render Priority", 6}, {"Exclude From Save Games", 6}, {"Scene Time Scale", 6},
    {"Scene Input Enabled", 6}, {"Scene Audio: Master", 6}, {"Scene Audio: Voice", 6}, {"Scene Audio: SFX", 6},
    {"Scene Audio: Music", 6}, {"Scene Audio: Ambient", 6}, {"Scene Audio Reverb", 6},
    {"Scene Audio Reverb Scale", 6}, {"Scene Preloadable", 9}, {"After Effects Enabled", 6},
    {"Glow Clear Color", 9}, {"2D Shadow Enabled", 6}, {"2D Shadow Size", 6},
    {"2D Shadow Background Intensity", 6}, {"2D Shadow Contour Intensity", 6}, {"2D Shadow Min Z", 6},
    {"2D Shadow Max Z", 6}, {"FX Color Enabled", 6}, {"FX Color Tint", 7}, {"FX Color Opacity", 6},
    {"FX Levels Enabled", 6}, {"FX Levels Black Point", 6}, {"FX Levels White Point", 6},
    {"FX Levels Intensity", 6}, {"FX Levels Saturation R", 6}, {"FX Levels Saturation G", 6},
    {"FX Levels Saturation B", 6}, {"FX Levels Saturation RGB", 6}, {"Fog Enabled", 6}, {"Fog Color", 7},
    {"Fog Near Plane", 6}, {"Fog Far Plane", 6}, {"FX Cartoon Enabled", 6}, {"FX Cartoon Size", 6},
    {"FX Cartoon Color Size", 6}, {"Frame Buffer Scale Override", 6}, {"Frame Buffer Scale Factor", 6},
    {"Specular Multiplier Enabled", 6}, {"Specular Color Multiplier", 6}, {"Specular Intensity Multiplier", 6},
    {"Specular Exponent Multiplier", 6}, {"HDR lightmaps Enabled", 6}, {"HDR lightmaps Intensity", 6},
};

TEST_F(SceneKeys, TheFiftyOneCallbacksRegisterInOrderWithTheirHandOver) {
    Scene *scene = OpenRoom({});
    ASSERT_NE(scene, nullptr);
    PropertySet *props = FindAgent("room.scene")->GetProperties();
    ASSERT_NE(props, nullptr);
    // Without the scene module there would be no callbacks to look at, so its absence stops the
    // test here. The false makes this a plain query that gives null when there is no module.
    ASSERT_NE(FindAgent("room.scene")->mpNode->GetObjData<SceneInstData>(Symbol(), false), nullptr);
    std::vector<const PropertySet::KeyCallbacks *> entries;
    for (const PropertySet::KeyCallbacks *e = props->mKeyCallbacks.GetHead(); e != nullptr;
         e = LinkedList<PropertySet::KeyCallbacks, 0>::Next(const_cast<PropertySet::KeyCallbacks *>(e))) {
        // Others may listen to the same property set, so an entry counts only if one of its
        // callbacks has this scene as its object. The order of the list is kept.
        bool ours = false;
        for (FunctionBase *f = e->mCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f))
            ours = ours || f->GetObject() == scene;
        if (ours)
            entries.push_back(e);
    }
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists and would otherwise run past the end of the table.
    ASSERT_EQ(entries.size(), std::size(kExpectedKeys));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(kExpectedKeys[i].mName);
        EXPECT_EQ(entries[i]->mKey, Symbol(kExpectedKeys[i].mName));
        // One callback per key, from any listener. This is an assertion because the next line uses
        // the head of the list, which is null when the list is empty.
        ASSERT_EQ(entries[i]->mCallbacks.GetCount(), 1);
        EXPECT_EQ(entries[i]->mCallbacks.GetHead()->GetCallKind(), kExpectedKeys[i].mKind);
    }
    // The module goes with the agent and takes its callbacks along.
    Agent *own = FindAgent("room.scene");
    // Only the module is removed; the agent and its properties stay, so the lists can be walked
    // again afterwards. A key's entry may remain, but no callback in it may still point to the
    // scene, or a later change of the key would call into it.
    own->mpNode->RemoveObjData<SceneInstData>(Symbol());
    for (const PropertySet::KeyCallbacks *e = props->mKeyCallbacks.GetHead(); e != nullptr;
         e = LinkedList<PropertySet::KeyCallbacks, 0>::Next(const_cast<PropertySet::KeyCallbacks *>(e)))
        for (FunctionBase *f = e->mCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f))
            EXPECT_NE(f->GetObject(), scene);
}

TEST_F(SceneKeys, TheCallbacksRunOnceAtSetUpWithTheKeysTheAgentHasOrInherits) {
    // The module holds the time scale; the scene agent's entry the size; the file the Z range.
    mSceneModule = MakeProp("module_scene.prop", {Value<float>("Scene Time Scale", 2.0f)});
    WriteRoom({}, {Value<float>("2D Shadow Size", 3.5f)}, {}, [](Scene &scene) { scene.m2DShadowZMax = 9.0f; });
    Scene *scene = Open("room.scene");
    ASSERT_NE(scene, nullptr);
    // This value is inherited from the module, the size below is the agent's own, and the Z range
    // has no key at all. Callbacks run for the first two and leave the third alone, so having no
    // key never resets a field to a default.
    EXPECT_EQ(scene->mTimeScale, 2.0f);
    EXPECT_EQ(scene->m2DShadowSize, 3.5f);
    EXPECT_EQ(scene->m2DShadowZMax, 9.0f) << "no key: the file's value stays";
    // No audio key is present anywhere, so the engine-wide factor is untouched too.
    EXPECT_EQ(SceneAudio::GetFactor(SceneAudio::eMaster), 1.0f);
}

TEST_F(SceneKeys, EachKeySetsItsField) {
    Scene *scene = OpenRoom({});
    ASSERT_NE(scene, nullptr);
    struct FloatCase {
        const char *key;
        // A pointer to the member lets one loop check all the fields, and a new float key needs
        // just one more row.
        float Scene::*field;
    };
    const FloatCase floats[] = {
        {"2D Shadow Size", &Scene::m2DShadowSize},
        {"2D Shadow Background Intensity", &Scene::m2DShadowBIntensity},
        {"2D Shadow Contour Intensity", &Scene::m2DShadowCIntensity},
        {"2D Shadow Min Z", &Scene::m2DShadowZMin},
        {"2D Shadow Max Z", &Scene::m2DShadowZMax},
        {"FX Color Opacity", &Scene::mFXColorOpacity},
        {"FX Levels Black Point", &Scene::mFXLevelsBlack},
        {"FX Levels White Point", &Scene::mFXLevelsWhite},
        {"FX Levels Intensity", &Scene::mFXLevelsIntensity},
        {"FX Levels Saturation R", &Scene::mFXLevelsSaturationR},
        {"FX Levels Saturation G", &Scene::mFXLevelsSaturationG},
        {"FX Levels Saturation B", &Scene::mFXLevelsSaturationB},
        {"FX Levels Saturation RGB", &Scene::mFXLevelsSaturationRGB},
        {"Fog Near Plane", &Scene::mFogNearPlane},
        {"Fog Far Plane", &Scene::mFogFarPlane},
        {"FX Cartoon Size", &Scene::mCartoonSize},
        {"FX Cartoon Color Size", &Scene::mCartoonColorSize},
        {"Frame Buffer Scale Factor", &Scene::mFrameBufferScaleFactor},
        {"Specular Color Multiplier", &Scene::mSpecularColorMultiplier},
        {"Specular Intensity Multiplier", &Scene::mSpecularIntensityMultiplier},
        {"Specular Exponent Multiplier", &Scene::mSpecularExponentMultiplier},
        {"HDR lightmaps Intensity", &Scene::mHDRLightmapsIntensity},
        {"Scene Time Scale", &Scene::mTimeScale},
    };
    // Each key gets a value of its own: 0.125 for the first, 0.625 for the second and so on up to
    // 11.125 for the time scale. These are all exact in binary, so they can be compared for
    // equality.
    float value = 0.125f;
    for (const FloatCase &c : floats) {
        SCOPED_TRACE(c.key);
        SetSceneKey<float>(c.key, value);
        EXPECT_EQ(scene->*(c.field), value);
        value += 0.5f;
    }
    // The two intensities cross: background is B, contour is C.
    SetSceneKey<float>("2D Shadow Background Intensity", 0.25f);
    SetSceneKey<float>("2D Shadow Contour Intensity", 0.75f);
    EXPECT_EQ(scene->m2DShadowBIntensity, 0.25f);
    EXPECT_EQ(scene->m2DShadowCIntensity, 0.75f);
    struct BoolCase {
        const char *key;
        bool Scene::*field;
    };
    const BoolCase bools[] = {
        {"Scene Input Enabled", &Scene::mbInputEnabled},
        {"Scene Preloadable", &Scene::mbPreloadable},
        {"After Effects Enabled", &Scene::mbAfterEffectEnabled},
        {"2D Shadow Enabled", &Scene::mb2DShadowEnabled},
        {"FX Color Enabled", &Scene::mFXColorActive},
        {"FX Levels Enabled", &Scene::mFXLevelsActive},
        {"Fog Enabled", &Scene::mbFogEnabled},
        {"FX Cartoon Enabled", &Scene::mbCartoonEnabled},
        {"Frame Buffer Scale Override", &Scene::mbFrameBufferScaleOverride},
        {"Specular Multiplier Enabled", &Scene::mbSpecularMultiplierEnabled},
        {"HDR lightmaps Enabled", &Scene::mbHDRLightmapsEnabled},
    };
    for (const BoolCase &c : bools) {
        SCOPED_TRACE(c.key);
        // The start value is read and not assumed, then flipped and put back, so a callback that
        // always stored the same value would fail in one of the two directions.
        const bool before = scene->*(c.field);
        SetSceneKey<bool>(c.key, !before);
        EXPECT_EQ(scene->*(c.field), !before);
        SetSceneKey<bool>(c.key, before);
        EXPECT_EQ(scene->*(c.field), before);
    }
    struct ColorCase {
        const char *key;
        Color Scene::*field;
    };
    const ColorCase colors[] = {{"Ambient Color", &Scene::mAmbientColor},
                                {"Shadow Color", &Scene::mShadowColor},
                                {"Glow Clear Color", &Scene::mGlowClearColor},
                                {"FX Color Tint", &Scene::mFXColor},
                                {"Fog Color", &Scene::mFogColor}};
    // The red part grows by 0.2 from one colour to the next, so no two keys get the same colour.
    // The sum is rounded, but both sides of the comparison use the same float.
    float red = 0.1f;
    for (const ColorCase &c : colors) {
        SCOPED_TRACE(c.key);
        SetSceneKey<Color>(c.key, Color(red, 0.5f, 0.25f, 0.75f));
        EXPECT_EQ(scene->*(c.field), Color(red, 0.5f, 0.25f, 0.75f));
        red += 0.2f;
    }
    // Flag bits.
    SetSceneKey<bool>("Scene Enable Stop Motion", true);
    EXPECT_EQ(scene->GetFlags(), 0x2u);
    SetSceneKey<bool>("Exclude From Save Games", true);
    EXPECT_EQ(scene->GetFlags(), 0x3u);
    SetSceneKey<bool>("Scene Enable Stop Motion", false);
    EXPECT_EQ(scene->GetFlags(), 0x1u);
    // The render priority moves the open scene.
    WriteScene("other.scene", [](Scene &) {});
    Scene *other = Open("other.scene");
    ASSERT_NE(other, nullptr);
    // The room was opened first and is still the head with the priorities untouched. Raising it to
    // 5 puts the other scene in front, so the list of open scenes runs from low to high priority.
    EXPECT_EQ(Scene::GetOpenScenes().GetHead(), scene);
    SetSceneKey<int>("Scene Render Priority", 5);
    EXPECT_EQ(scene->GetRenderPriority(), 5);
    EXPECT_EQ(Scene::GetOpenScenes().GetHead(), other);
}

TEST_F(SceneKeys, TheTimeScaleMarksTheControllersOnlyWhenItChanges) {
    Scene *scene = OpenRoom({});
    ASSERT_NE(scene, nullptr);
    using PC = PlaybackController;
    Ptr<PC> scaled(PC::New());
    // Only this controller takes its time from the scene. The other one has no owner and shows
    // that a change does not reach every controller.
    scaled->SetTimeScaleOwner(scene);
    Ptr<PC> other(PC::New());
    auto marked = [](const Ptr<PC> &c) { return c->TestFlags(PC::eTimeSetByScript); };
    // The cases that must not mark come first, because nothing here takes the mark off again. Once
    // the scale has really changed, these checks could no longer fail for the right reason.
    SetSceneKey<float>("Scene Time Scale", 1.0f);
    EXPECT_FALSE(marked(scaled)) << "the current value";
    // NaN differs from every number, itself included, so a test for a changed value alone would
    // let it through; it has to be refused separately.
    SetSceneKey<float>("Scene Time Scale", NAN);
    EXPECT_EQ(scene->mTimeScale, 1.0f);
    EXPECT_FALSE(marked(scaled)) << "a value that is not a number is refused";
    SetSceneKey<float>("Scene Time Scale", 0.5f);
    EXPECT_EQ(scene->mTimeScale, 0.5f);
    EXPECT_TRUE(marked(scaled));
    EXPECT_FALSE(marked(other)) << "only the controllers this scene scales";
    scaled->Kill();
    other->Kill();
}

TEST_F(SceneKeys, AudioKeysSetTheEngineWideValuesAndRefuseWhatTheSoundSystemCannotUse) {
    Scene *scene = OpenRoom({});
    ASSERT_NE(scene, nullptr);
    struct FactorCase {
        const char *key;
        SceneAudio::Group group;
    };
    const FactorCase factors[] = {{"Scene Audio: Master", SceneAudio::eMaster},
                                  {"Scene Audio: Voice", SceneAudio::eVoice},
                                  {"Scene Audio: SFX", SceneAudio::eSFX},
                                  {"Scene Audio: Music", SceneAudio::eMusic},
                                  {"Scene Audio: Ambient", SceneAudio::eAmbient}};
    for (const FactorCase &c : factors) {
        SCOPED_TRACE(c.key);
        // A good value is set first so that each refusal has something to keep: after -1 and NaN
        // the factor is still 0.5. Zero is accepted, which makes it the lower end of the range.
        SetSceneKey<float>(c.key, 0.5f);
        EXPECT_EQ(SceneAudio::GetFactor(c.group), 0.5f);
        SetSceneKey<float>(c.key, -1.0f);
        EXPECT_EQ(SceneAudio::GetFactor(c.group), 0.5f);
        SetSceneKey<float>(c.key, NAN);
        EXPECT_EQ(SceneAudio::GetFactor(c.group), 0.5f);
        SetSceneKey<float>(c.key, 0.0f);
        EXPECT_EQ(SceneAudio::GetFactor(c.group), 0.0f);
    }
    // 26 is the last preset in the table, so this is the upper limit, and the next value up is the
    // first one refused with a message.
    SetSceneKey<SoundReverbPreset>("Scene Audio Reverb", SoundReverbPreset(26));
    EXPECT_EQ(SceneAudio::GetReverbPreset(), 26);
    // The log has to be empty here and be looked at before 27 is tried, since that value does
    // write a line.
    mLog.Clear();
    SetSceneKey<SoundReverbPreset>("Scene Audio Reverb", SoundReverbPreset(-1));
    EXPECT_EQ(SceneAudio::GetReverbPreset(), 26);
    EXPECT_TRUE(mLog.Get().empty()) << "a negative preset is ignored quietly";
    SetSceneKey<SoundReverbPreset>("Scene Audio Reverb", SoundReverbPreset(27));
    EXPECT_EQ(SceneAudio::GetReverbPreset(), 26);
    EXPECT_EQ(CountLines("Scene Audio Reverb: there is no reverb preset 27 (0 to 26); the preset stays 26.", 0), 1);
    SetSceneKey<float>("Scene Audio Reverb Scale", 0.25f);
    EXPECT_EQ(SceneAudio::GetReverbScale(), 0.25f);
    SetSceneKey<float>("Scene Audio Reverb Scale", -2.0f);
    EXPECT_EQ(SceneAudio::GetReverbScale(), 0.25f);
    // An int key of that name is not a preset: the callback does not take it.
    SetSceneKey<int>("Scene Audio Reverb", 3);
    EXPECT_EQ(SceneAudio::GetReverbPreset(), 26);
}

TEST_F(SceneKeys, TheLastSceneAgentSetUpDecidesTheAudioFactors) {
    // The second list holds the keys of the scene agent's own entry, so the factor is set while
    // the room opens, without any later change of the key.
    OpenRoom({}, {Value<float>("Scene Audio: Master", 0.2f)});
    EXPECT_EQ(SceneAudio::GetFactor(SceneAudio::eMaster), 0.2f);
    WriteScene("other.scene", [&](Scene &scene) {
        // The agent carries the scene's own name and has the scene module's property set as its
        // parent; that is what makes it a scene agent with callbacks. Both scenes are open at the
        // end, yet there is one factor per group for the whole engine, so 0.7 replaces 0.2.
        scene.AddAgent(String("other.scene"), mSceneModule)->mAgentSceneProps.SetKeyValue<float>(
            Symbol("Scene Audio: Master"), 0.7f);
    });
    ASSERT_NE(Open("other.scene"), nullptr);
    EXPECT_EQ(SceneAudio::GetFactor(SceneAudio::eMaster), 0.7f);
}

TEST_F(SceneKeys, WalkBoxesAreLockedWhileHeldAndTheOldOnesLetGo) {
    Scene *scene = OpenRoom({});
    ASSERT_NE(scene, nullptr);
    Handle<WalkBoxes> first(mpCache->RetrieveObject(String("first.wbox"), GetMetaClassDescription<WalkBoxes>()));
    Handle<WalkBoxes> second(mpCache->RetrieveObject(String("second.wbox"), GetMetaClassDescription<WalkBoxes>()));
    // The count is noted before the scene takes the boxes, and the checks on the first set are
    // made relative to it, so locks taken elsewhere do not matter.
    const int32_t firstLocks = first.GetHandleObjectInfo()->mLockCount;
    SetSceneKey<Handle<WalkBoxes>>("Walk Boxes", first);
    EXPECT_EQ(scene->mhWalkBoxes.GetHandleObjectInfo(), first.GetHandleObjectInfo());
    EXPECT_EQ(first.GetHandleObjectInfo()->mLockCount, firstLocks + 1);
    // Changing the key must release the old boxes as well as lock the new ones. Otherwise each
    // change would leave a lock behind.
    SetSceneKey<Handle<WalkBoxes>>("Walk Boxes", second);
    EXPECT_EQ(first.GetHandleObjectInfo()->mLockCount, firstLocks);
    EXPECT_EQ(second.GetHandleObjectInfo()->mLockCount, 1);
    SetSceneKey<Handle<WalkBoxes>>("Walk Boxes", Handle<WalkBoxes>());
    EXPECT_TRUE(scene->mhWalkBoxes.IsNull());
    // The local handle still refers to the boxes while their count is 0: a plain Handle does not
    // lock, and the lock counted before was the scene's.
    EXPECT_EQ(second.GetHandleObjectInfo()->mLockCount, 0);
}

TEST_F(SceneKeys, FogAndSpecularChangesInvalidateTheRenderObjectsOfVisibleAgentsOnly) {
    Scene *scene = OpenRoom({}, {}, {"shown", "hidden"});
    ASSERT_NE(scene, nullptr);
    // The agent is hidden before the first key changes, so its object should miss every
    // invalidation and stay at 0.
    FindAgent("hidden")->SetVisible(false);
    CountingObject shown(scene, FindAgent("shown")), hidden(scene, FindAgent("hidden"));
    // Eight keys are changed, four for fog and four for specular, and each must invalidate exactly
    // once, which gives the 8 expected below.
    SetSceneKey<bool>("Fog Enabled", true);
    SetSceneKey<Color>("Fog Color", Color(1, 1, 1, 1));
    SetSceneKey<float>("Fog Near Plane", 2.0f);
    SetSceneKey<float>("Fog Far Plane", 20.0f);
    SetSceneKey<bool>("Specular Multiplier Enabled", true);
    SetSceneKey<float>("Specular Color Multiplier", 2.0f);
    SetSceneKey<float>("Specular Intensity Multiplier", 2.0f);
    SetSceneKey<float>("Specular Exponent Multiplier", 2.0f);
    EXPECT_EQ(shown.mInvalidated, 8);
    EXPECT_EQ(hidden.mInvalidated, 0);
    // Other keys invalidate nothing.
    SetSceneKey<float>("FX Cartoon Size", 2.0f);
    SetSceneKey<Color>("FX Color Tint", Color(1, 1, 1, 1));
    SetSceneKey<bool>("HDR lightmaps Enabled", true);
    EXPECT_EQ(shown.mInvalidated, 8);
    // NaN is refused by every float key and invalidates nothing.
    SetSceneKey<float>("Fog Far Plane", NAN);
    EXPECT_EQ(scene->mFogFarPlane, 20.0f);
    // Infinity is refused like NaN: the size keeps the 0 it had, since this test never gave it a
    // valid value.
    SetSceneKey<float>("2D Shadow Size", INFINITY);
    EXPECT_EQ(scene->m2DShadowSize, 0.0f);
    EXPECT_EQ(shown.mInvalidated, 8);
}

TEST_F(SceneKeys, AReferencedScenesOwnAgentGetsNoSceneModule) {
    WriteScene("cast.scene", [&](Scene &scene) {
        // The cast's agent has the same parent and the same kind of key as a real scene agent, so
        // only its being referenced can be the reason that no module is made for it.
        scene.AddAgent(String("cast.scene"), mSceneModule)
            ->mAgentSceneProps.SetKeyValue<float>(Symbol("2D Shadow Size"), 4.0f);
        scene.AddAgent(String("keeper"), Handle<PropertySet>());
    });
    // The room has its own size of 1, so a callback of the cast's agent that reached the room
    // would show as 4.
    WriteRoom({}, {Value<float>("2D Shadow Size", 1.0f)}, {}, [&](Scene &scene) {
        scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("cast.scene")));
    });
    Scene *room = Open("room.scene");
    ASSERT_NE(room, nullptr);
    Agent *castAgent = FindAgent("cast.scene");
    ASSERT_NE(castAgent, nullptr);
    EXPECT_TRUE(castAgent->mbReferenced);
    EXPECT_EQ(castAgent->mpNode->GetObjData<SceneInstData>(Symbol(), false), nullptr);
    EXPECT_NE(FindAgent("room.scene")->mpNode->GetObjData<SceneInstData>(Symbol(), false), nullptr);
    EXPECT_EQ(room->m2DShadowSize, 1.0f);
    // The cast's scene object keeps the 0 from its file: the 4 in its agent's entry is an ordinary
    // property there, with no callback to carry it into the field.
    EXPECT_EQ(Load("cast.scene")->m2DShadowSize, 0.0f);
    // The change is made while everything is running, to show that the callbacks are really
    // missing and were not just skipped at set-up. Neither the room nor the cast may take the 8.
    SetKey<float>("cast.scene", "2D Shadow Size", 8.0f);
    EXPECT_EQ(room->m2DShadowSize, 1.0f);
    EXPECT_EQ(Load("cast.scene")->m2DShadowSize, 0.0f);
}

} // namespace
