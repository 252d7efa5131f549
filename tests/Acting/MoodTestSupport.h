// Test support for characters in moods: the acting fixture (memory folder, live preferences, real
// type registration) with a yard scene of a skinned "hero" and a "keeper" that inherit the style
// module's set (written by Style's own filler), the idles tools/generators/anim_resources.py writes
// from tests/data/acting/idles/, a style guide "hero.style" made with our writer, and frames of
// 50 ms on the engine's frame timer with a clock the test moves, in the engine's order.
//
// The guide: class "calm" (default, alternate name "relaxed") with groups "Default" (idle_a.anm,
// talking idle talk.anm, fade 1.5 s), "alert" (idle_b.anm, no fade of its own) and "quick"
// (idle_b.anm, 0.25 s); class "plain" with its "Default" (idle_a.anm, no fade of its own) and
// "snap" (idle_b.anm, 0.0 s).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "Acting/ActingSubsystem.h"
#include "Acting/PaletteClassStatus.h"
#include "Acting/Style.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Containers/Periodic.h"
#include "Core/Timer.h"
#include "Dialog/Classic/DialogManager.h"
#include "GameApp/EngineSubsystems.h"
#include "Scene/Scene.h"
#include "tests/Acting/ActingTestSupport.h"
#include "tests/Animation/Skeletons/ThreeJointSkeleton.h"

namespace mood_test {

inline uint32_t &MoodClockMs() {
    static uint32_t ms = 0;
    return ms;
}
inline uint32_t MoodReadClock() { return MoodClockMs(); }
inline bool MoodNotSuspended() { return false; }

inline std::string MoodReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Status = ActingPaletteClass::PaletteClassStatus;

class MoodFixture : public acting_test::ActingFixture {
protected:
    void SetUp() override {
        ActingFixture::SetUp();
        InstallActingSubsystem();
        SetAgentModuleAttach(AgentModule::eSkeleton, &SkeletonInstance::Attach);
        Style::SetPersistentBehavior(false);
        Style::SetManualControl(false);
        DialogManager::Get().SetCurrentID(-1);
        GameEngine::SetGameName("");
        MoodClockMs() = 1000;
        FrameTimer::Get() = FrameTimer(&MoodReadClock, &MoodNotSuspended);
        FrameTimer::Get().Start();
        PlaybackController::KillAll();
        for (const char *name : {"idle_a.anm", "idle_b.anm", "talk.anm", "wave.anm", "base.anm"}) {
            const std::string body = MoodReadFile(std::string(ACTING_IDLES_DIR) + "/" + name + ".body");
            ASSERT_FALSE(body.empty()) << name;
            mFs.mDirectory.Put(name, chore_body::WrapBody(body, chore_body::AnimationTypes()));
        }
        skeleton_test::WriteThreeJointSkeleton(String("M:\\hero.skl"));
        MakeProp("module_skeleton.prop", {});
        MakeProp("module_scene.prop", {});
        {
            PropertySet set;
            Style::FillDefaultModuleProperties(set);
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String("M:\\module_style.prop"), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        WriteGuide();
        mLog.Clear();
    }
    void TearDown() override {
        ActingPaletteClass::DeleteAllStatuses();
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        Style::SetPersistentBehavior(false);
        Style::SetManualControl(false);
        DialogManager::Get().SetCurrentID(-1);
        GameEngine::SetGameName("");
        SetAgentModuleAttach(AgentModule::eSkeleton, nullptr);
        SetAgentModuleAttach(AgentModule::eStyle, nullptr);
        EngineSubsystems::Get().mpActingPaletteDeleteAllStatuses = nullptr;
        FrameTimer::Get() = FrameTimer();
        ActingFixture::TearDown();
    }

    static ActingPaletteGroup *Group(ActingPaletteClass *c, const char *name, const char *idle, float fade) {
        ActingPaletteGroup *g = std::string(name) == "Default" ? c->GetDefaultPaletteGroup() : c->CreatePaletteGroup(String(name));
        g->mIdle.SetByName(String(idle));
        g->mIdleTransitionTimeOverride = fade;
        return g;
    }

    void WriteGuide() {
        StyleGuide guide;
        ActingPaletteClass *calm = guide.CreatePaletteClass(true);
        calm->mName = "calm";
        calm->mAlternateNames.Add(String("relaxed"));
        Group(calm, "Default", "idle_a.anm", 1.5f)->mTalkingIdle.SetByName(String("talk.anm"));
        Group(calm, "alert", "idle_b.anm", -1.0f);
        Group(calm, "quick", "idle_b.anm", 0.25f);
        ActingPaletteClass *plain = guide.CreatePaletteClass(false);
        plain->mName = "plain";
        Group(plain, "Default", "idle_a.anm", -1.0f);
        Group(plain, "snap", "idle_b.anm", 0.0f);
        PutFile("hero.style", WriteBody(guide, "guide.tmp"));
    }

    // The yard: "hero" (skinned) and "keeper", both with the style module, and the scene's own
    // agent. `heroKeys` go into the hero's set.
    void OpenYard(const std::function<void(PropertySet &)> &heroKeys = nullptr) {
        {
            PropertySet set;
            set.AddParent(Handle<PropertySet>(mpCache->RetrieveObject(String("module_style.prop"), nullptr)), false);
            set.AddParent(Handle<PropertySet>(mpCache->RetrieveObject(String("module_skeleton.prop"), nullptr)), false);
            set.SetKeyValue<Handle<Skeleton>>(Symbol("Skeleton File"), Handle<Skeleton>(mpCache->RetrieveObject(
                                                                         String("hero.skl"), GetMetaClassDescription<Skeleton>())));
            if (heroKeys)
                heroKeys(set);
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String("M:\\hero.prop"), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        Handle<PropertySet> hero(mpCache->RetrieveObject(String("hero.prop"), nullptr));
        Handle<PropertySet> keeper = MakeProp("keeper.prop", {}, {"module_style.prop"});
        Handle<PropertySet> yard = MakeProp("yard_own.prop", {}, {"module_scene.prop"});
        WriteScene("yard.scene", [&](Scene &scene) {
            scene.AddAgent(String("yard"), yard);
            scene.AddAgent(String("hero"), hero);
            scene.AddAgent(String("keeper"), keeper);
        });
        ASSERT_NE(Open("yard.scene"), nullptr);
        mpHero = FindAgent("hero");
        mpKeeper = FindAgent("keeper");
        ASSERT_NE(mpHero, nullptr);
        ASSERT_NE(mpKeeper, nullptr);
        PropertySet::ProcessModifiedSets();
        mLog.Clear();
    }

    Style *HeroStyle() const { return mpHero->mpNode->GetObjData<Style>(Symbol(), false); }
    PropertySet *HeroProps() const { return mpHero->GetProperties(); }

    Handle<StyleGuide> Guide() { return Handle<StyleGuide>(String("hero.style")); }
    ActingPaletteClass *Class(const char *name) { return Guide().GetObject()->FindPaletteClass(String(name)); }
    int32_t GroupID(const char *cls, const char *group) {
        return Class(cls)->FindPaletteGroupByName(String(group))->GetUniqueID();
    }

    static Status *Last(const char *agent) {
        Status *s = nullptr;
        ActingPaletteClass::GetLastStatus(String(agent), s);
        return s;
    }

    // One 50 ms frame in the engine's order.
    static void Frame() {
        MoodClockMs() += 50;
        FrameTimer &timer = FrameTimer::Get();
        timer.Update();
        EXPECT_EQ(timer.GetFrameTime(), 0.05f);
        PlaybackController::UpdateAll(timer.GetFrameTime(), timer.GetRawFrameTime());
        PropertySet::ProcessModifiedSets();
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(-2);
        PropertySet::ProcessModifiedSets();
        Periodic::UpdateAll();
        PropertySet::ProcessModifiedSets();
    }
    // Frames until the predicate holds (at most `limit`); answers the frames run.
    template <class P> static int FramesUntil(P done, int limit = 200) {
        for (int n = 1; n <= limit; ++n) {
            Frame();
            if (done())
                return n;
        }
        return -1;
    }

    // The agent's style keys.
    void SetHero(const char *key, const String &value) { HeroProps()->SetKeyValue<String>(Symbol(key), value); }
    void SetHeroOn(bool on) { HeroProps()->SetKeyValue<bool>(Symbol("Style Idles On"), on); }
    String HeroText(const char *key) {
        String value;
        HeroProps()->GetKeyValue<String>(Symbol(key), value, 1);
        return value;
    }
    bool HeroOn() {
        bool on = false;
        HeroProps()->GetKeyValue<bool>(Symbol("Style Idles On"), on, 1);
        return on;
    }

    Agent *mpHero = nullptr;
    Agent *mpKeeper = nullptr;
};

} // namespace mood_test
