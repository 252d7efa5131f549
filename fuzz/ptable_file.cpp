// Fuzz target for the "ptable" reader and for lip sync over what it read: arbitrary bytes become a
// phoneme table file "fuzz.ptable" in a memory-backed folder (FuzzStreamInput.h says how; the
// sample is a table our writer made, naming two mouth animations and a missing one) next to a
// scene whose agent inherits "module_lipsync.prop" and names the file as its "Phoneme Table".
// The scene is opened, so the agent's set-up attaches the lip-sync module, which loads the table
// through the object cache and prepares its phonemes; 20 keys follow (known, unknown and empty
// phonemes, zero, negative, NaN and huge times) over 50 ms frames. Whatever the input, nothing may
// crash, leak or read outside its memory; a table that loaded gives the module a current entry;
// every phoneme controller's contribution stays finite; closing the scene takes the module off the
// periodic list and the cache is left empty.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/LipSync/LipSync.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Containers/Periodic.h"
#include "Core/Timer.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

#include "FuzzSceneFiles.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzSceneFiles::Check;
using FuzzSceneFiles::ReleaseCache;
using FuzzSceneFiles::WriteFile;

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        FuzzSceneFiles::StartSceneWorld();
        SetAgentModuleAttach(AgentModule::eLipsync, &LipSync::Attach);
        {
            PropertySet module;
            module.SetKeyValue<PhonemeKey>(Symbol("Phoneme"), PhonemeKey());
            module.SetKeyValue<PhonemeKey>(Symbol("Phoneme Override"), PhonemeKey());
            module.SetKeyValue<Handle<PhonemeTable>>(Symbol("Phoneme Table"), Handle<PhonemeTable>());
            module.SetKeyValue<bool>(Symbol("Phoneme Enable"), true);
            WriteFile(LipSync::kModuleFileName, module);
        }
        Handle<PropertySet> module(cache.RetrieveObject(LipSync::kModuleFileName, nullptr));
        {
            PropertySet hero;
            hero.AddParent(module, false);
            hero.SetKeyValue<Handle<PhonemeTable>>(Symbol("Phoneme Table"), Handle<PhonemeTable>(String("fuzz.ptable")));
            WriteFile("hero.prop", hero);
        }
        Handle<PropertySet> hero(cache.RetrieveObject("hero.prop", nullptr));
        {
            Scene scene;
            scene.mName = "stage.scene";
            scene.AddAgent(String("hero"), hero);
            WriteFile("stage.scene", scene);
        }
        {
            PhonemeTable sample;
            sample.mName = "fuzz.ptable";
            sample.SetAnimation(Symbol("AA"), Handle<Animation>(String("fuzz_aa.anm")));
            sample.SetAnimation(Symbol("EE"), Handle<Animation>(String("fuzz_ee.anm")));
            sample.SetAnimation(Symbol("MM"), Handle<Animation>(String("missing_mm.anm")));
            sample.mAnimations[Symbol("EE")].mRelativePriority = 4;
            WriteFile("sample.ptable", sample);
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.ptable"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.ptable"));
        module.Clear();
        hero.Clear();
        ReleaseCache(cache);
    }

    // The mouth animations the sample names, filed in the cache (which owns them): a bone value
    // and a property value each.
    void FileMouths() {
        for (const char *name : {"fuzz_aa.anm", "fuzz_ee.anm"}) {
            auto *anim = new Animation();
            anim->mName = Symbol(name);
            anim->mLength = 0.5f;
            Transform pose;
            pose.mRot = Quaternion(Vector3(0, 0, 1), name[5] == 'a' ? 0.4f : -0.3f);
            auto *bone = new SingleValue<Transform>(pose);
            bone->mName = Symbol("jaw");
            bone->mFlags = 3u << 24;
            anim->mValues.Add(Ptr<AnimationValueInterfaceBase>(bone));
            auto *open = new SingleValue<float>(1.0f);
            open->mName = Symbol("Mouth Open");
            open->mFlags = 0x20;
            anim->mValues.Add(Ptr<AnimationValueInterfaceBase>(open));
            cache.AddCachedObject<Animation>(String(name), anim);
        }
    }
};

// 50 ms: the controllers, then the periodic objects.
void Frame() {
    FuzzWorld::gClockMs += 50;
    FrameTimer::Get().Update();
    const float dt = FrameTimer::Get().GetFrameTime();
    PlaybackController::UpdateAll(dt, dt);
    Periodic::UpdateAll();
}

bool LipSyncListed() {
    for (Periodic *p = Periodic::GetList().GetHead(); p != nullptr; p = Periodic::PeriodicList::Next(p))
        if (dynamic_cast<LipSync *>(p) != nullptr)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzSceneFiles::PutBesideScene(data, size, sWorld->classes, sWorld->sampleBody, sWorld->Dir(), "fuzz.ptable"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    InitModulePropertySets();
    sWorld->FileMouths();
    {
        Handle<Scene> handle(cache.RetrieveObject("stage.scene", GetMetaClassDescription<Scene>()));
        Scene *scene = handle.GetObject();
        Check(scene != nullptr);
        scene->Initialize();
        Agent *agent = Agent::FindAgent(Symbol("hero"));
        Check(agent != nullptr);
        LipSync *lipSync = agent->mpNode->GetObjData<LipSync>(Symbol(), false);
        Check(lipSync != nullptr);
        Handle<PhonemeTable> tableHandle(String("fuzz.ptable"));
        const bool loaded = tableHandle.GetObject() != nullptr;
        Check(!loaded || lipSync->GetCurrentTable() != nullptr);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const char *const phonemes[] = {"AA", "EE", "MM", "Default", "Neutral", "", "ZZ"};
        const float times[] = {0.0f, 0.05f, 0.1f, -1.0f, nan, 1.0e30f, 0.3f};
        PropertySet *props = agent->GetProperties();
        Check(props != nullptr);
        for (int k = 0; k < 20; ++k) {
            const PhonemeKey key(Symbol(phonemes[k % 7]), times[k % 7], times[(k + 2) % 7], times[(k + 4) % 7],
                                 k % 5 == 4 ? nan : 0.25f * float(k % 5));
            props->SetKeyValue<PhonemeKey>(Symbol(k % 3 == 2 ? "Phoneme Override" : "Phoneme"), key);
            if (k == 10)
                props->SetKeyValue<bool>(Symbol("Phoneme Enable"), false);
            if (k == 14)
                props->SetKeyValue<bool>(Symbol("Phoneme Enable"), true);
            PropertySet::ProcessModifiedSets();
            Frame();
            if (LipSync::TableEntry *entry = lipSync->GetCurrentTable())
                for (LipSync::ActivePhoneme *r = entry->GetActive().GetHead(); r != nullptr;
                     r = LipSync::PhonemeList::Next(r))
                    Check(std::isfinite(r->mpController->GetContribution()));
        }
        tableHandle.Clear();
        FuzzSceneFiles::CloseScenes();
        Check(!LipSyncListed());
    }
    ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    return 0;
}
