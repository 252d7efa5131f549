// Fuzz target for characters in moods: the input sets a test agent's mood keys and gives the style
// guide they name, then 40 frames of 50 ms run the acting statuses and the Style module.
// Input: the mood text, a 0 byte, then the guide file as the resource targets take theirs
// (FuzzStreamInput.h, always in the full form; the sample is a guide our writer made, its classes
// playing animations and chores filed in the cache). The mood text is lines: the "Style Guide" value (the guide file is
// that name plus ".style" when the name is "hero", otherwise the name names nothing), the "Style
// Idle" value, then up to five "User Idle" values; a last line of one character switches:
// bit 0 persistent behaviour, bit 1 manual control, bit 2 "Style Idles On" on at the start.
// Everything the input reaches must neither crash nor leak, the scene closing at the end deletes
// every status, and the cache is left empty for the next input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Acting/ActingPaletteClass.h"
#include "Acting/ActingSubsystem.h"
#include "Acting/PaletteClassStatus.h"
#include "Acting/Style.h"
#include "Acting/StyleGuide.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Periodic.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"

#include "FuzzActing.h"
#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"

namespace {

using FuzzSceneFiles::WriteFile;

// A failed check says which one before it stops the run.
void MoodCheck(bool ok, int line) {
    if (!ok)
        fprintf(stderr, "style_moods: check at line %d failed\n", line);
    FuzzActing::Check(ok);
}
#define Check(condition) MoodCheck((condition), __LINE__)

const char *const kMoodKeys[] = {"Style Guide", "Style Idle",  "User Idle 1", "User Idle 2",
                                 "User Idle 3", "User Idle 4", "User Idle 5"};

void MakeMoodSample(StyleGuide &guide) {
    ActingPaletteClass *calm = guide.CreatePaletteClass(true);
    calm->mName = "calm";
    calm->mAlternateNames.Add(String("relaxed"));
    calm->GetGroup(0)->mIdle.SetByName(String("breathe.anm"));
    calm->GetGroup(0)->mTalkingIdle.SetByName(String("talk.anm"));
    ActingPaletteGroup *alert = calm->AddPaletteGroup(String("alert"));
    alert->mIdle.SetByName(String("sway.chore"));
    alert->mIdleTransitionTimeOverride = 0.25f;
    // A palette of gestures, so the class table holds every type a demo guide stores.
    ActingPalette *palette = calm->CreatePalette();
    palette->mName = "gestures";
    palette->AddResource(String("talk.anm"))->SetPriority(7);
    palette->AddResource(String("sway.chore"));
    palette->SetFadeTime(0.125f);
    ActingPaletteClass *angry = guide.CreatePaletteClass(false);
    angry->mName = "angry";
    angry->GetGroup(0)->mIdle.SetByName(String("sway.chore"));
    angry->GetGroup(0)->mIdleTransitionTimeOverride = 0.0f;
}

// The idles the sample names, filed in the cache for one input.
void FileMoodIdles(ObjCacheMgr &cache) {
    for (const char *name : {"breathe.anm", "talk.anm"}) {
        auto *animation = new Animation();
        animation->mName = Symbol(name);
        animation->mLength = 2.0f;
        cache.AddCachedObject<Animation>(String(name), animation);
    }
    auto *chore = new Chore();
    chore->mName = "sway.chore";
    chore->mLength = 3.0f;
    cache.AddCachedObject<Chore>(String("sway.chore"), chore);
}

struct MoodWorld : FuzzActing::World {
    MoodWorld() {
        InstallSceneSubsystem();
        InstallActingSubsystem();
        {
            PropertySet module;
            Style::FillDefaultModuleProperties(module);
            WriteFile("module_style.prop", module);
            PropertySet sceneModule;
            WriteFile("module_scene.prop", sceneModule);
        }
        InitModulePropertySets();
        {
            PropertySet hero;
            hero.AddParent(Handle<PropertySet>(cache.RetrieveObject(String("module_style.prop"), nullptr)), false);
            AnimOrChore base;
            base.SetByName(String("breathe.anm"));
            hero.SetKeyValue<AnimOrChore>(Symbol("Style Base Idle"), base);
            WriteFile("hero.prop", hero);
            PropertySet own;
            own.AddParent(Handle<PropertySet>(cache.RetrieveObject(String("module_scene.prop"), nullptr)), false);
            WriteFile("yard_own.prop", own);
        }
        {
            Scene yard;
            yard.mName = "yard.scene";
            yard.AddAgent(String("yard"), Handle<PropertySet>(cache.RetrieveObject(String("yard_own.prop"), nullptr)));
            yard.AddAgent(String("hero"), Handle<PropertySet>(cache.RetrieveObject(String("hero.prop"), nullptr)));
            WriteFile("yard.scene", yard);
        }
        {
            StyleGuide sample;
            MakeMoodSample(sample);
            TakeSample(sample, "sample.style");
        }
        FuzzSceneFiles::ReleaseCache(cache);
    }
};

void MoodFrame() {
    PlaybackController::UpdateAll(0.05f, 0.05f);
    PropertySet::ProcessModifiedSets();
    ChoreInst::UpdateAll();
    AnimationManager::UpdateAll(-2);
    PropertySet::ProcessModifiedSets();
    Periodic::UpdateAll();
    PropertySet::ProcessModifiedSets();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MoodWorld *sWorld = new MoodWorld();
    const uint8_t *zero = static_cast<const uint8_t *>(memchr(data, 0, size));
    if (zero == nullptr)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size_t(zero - data));
    const size_t rest = size - size_t(zero - data) - 1;
    // The folder's stripped forms (bits 2 and 3 of the guide's first byte) would apply to the
    // scene and sets of the world as well: the guide is always given in the full form.
    std::vector<uint8_t> guide(zero + 1, zero + 1 + rest);
    if (!guide.empty())
        guide[0] &= 3;
    if (!FuzzStreamInput::Put(guide.data(), guide.size(), sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory,
                              "hero.style"))
        return 0;
    std::vector<std::string> lines;
    for (size_t at = 0; at <= text.size() && lines.size() < 8;) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const int switches = lines.size() == 8 && !lines[7].empty() ? lines[7][0] : 1;
    Style::SetPersistentBehavior((switches & 1) != 0);
    Style::SetManualControl((switches & 2) != 0);

    sWorld->Prefs();
    InitModulePropertySets();
    FileMoodIdles(sWorld->cache);
    {
        Handle<Scene> yard(sWorld->cache.RetrieveObject(String("yard.scene"), GetMetaClassDescription<Scene>()));
        Check(yard.GetObject() != nullptr);
        yard->Initialize();
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        Check(hero != nullptr && hero->GetProperties() != nullptr);
        PropertySet *props = hero->GetProperties();
        PropertySet::ProcessModifiedSets();
        props->SetKeyValue<bool>(Symbol("Style Idles On"), (switches & 4) != 0);
        for (size_t i = 0; i < lines.size() && i < 7; ++i)
            props->SetKeyValue<String>(Symbol(kMoodKeys[i]), String(lines[i].c_str()));
        for (int frame = 0; frame < 40; ++frame) {
            MoodFrame();
            // Halfway, the idles are switched over and the mood is asked for again.
            if (frame == 20 && (hero = Agent::FindAgent(Symbol("hero"))) != nullptr) {
                props = hero->GetProperties();
                bool on = false;
                props->GetKeyValue<bool>(Symbol("Style Idles On"), on, 1);
                props->SetKeyValue<bool>(Symbol("Style Idles On"), !on);
                if (Style *style = hero->mpNode->GetObjData<Style>(Symbol(), false))
                    style->ProcessCurrentIdle();
            }
        }
        ActingPaletteClass::PaletteClassStatus *last = nullptr;
        if (ActingPaletteClass::GetLastStatus(String("hero"), last))
            Check(last->mState >= 1 && last->mState <= 5 && last->mPriority >= -600);
        Scene::ShutdownAll();
        Check(!ActingPaletteClass::GetLastStatus(String("hero"), last));
    }
    PlaybackController::KillAll();
    Style::SetPersistentBehavior(false);
    Style::SetManualControl(false);
    sWorld->Release();
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
