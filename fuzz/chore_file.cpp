// Fuzz target for the "chore" reader: the input becomes "fuzz.chore" in a folder on disk
// (fuzz/FuzzDisk.h) and is loaded by name through the object cache, as the game loads chores:
// the dependency list loads what it names, embedded objects (chores inside chores included) get
// records of their own. A chore handed out gets SetLength(0), is written by our writer and read
// back, and the two must agree on their counts; afterwards the cache is flushed and the unheld
// records freed, so no record of the chore or of its embedded objects is left.
// A chore that loads is then played on a scene of three agents in the memory folder ("hero",
// skinned, "guard" and "visitor"; the seeds' roles name them): its instance is built with the
// global remap, the controller runs 40 frames of 125 ms with the chore and animation steps and
// the skeleton's pose, and is stopped and let go; the scene is closed. The chore then walks: it
// is the forward, idle and eye chore of a walk animator's hero on a stage of its own for 20
// frames in which the hero moves (fuzz/FuzzWalkStage.h). Every memory pool then holds what it
// held before the input, and the object cache holds nothing.
//
// Input: [0] bit 0: the rest is a chore body behind a header whose class table lists the types a
// chore is read through (tools/demo-pack/ChoreBody.h), else the rest is the whole file. Seeds:
// tools/generators/anim_resources.py chore-seeds (the generator's chores and the demo's).
//
// Whatever the input: no crash, leak or access out of bounds; a loaded chore's counts equal its
// lists, every agent index names a resource, what our writer writes reads back, and playing it
// leaves the pools and the cache as they were.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Core/MemoryPool.h"
#include "Core/Timer.h"
#include "FuzzSceneFiles.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "FuzzDisk.h"
#include "FuzzWalkStage.h"
#include "Movement/MovementSubsystem.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/demo-pack/ChoreBody.h"
#include "Types/TypeRegistration.h"
#include "FuzzWorld.h"

namespace {

using FuzzSceneFiles::Check;

uint32_t sClockMs = 0;
uint32_t Clock() { return sClockMs; }
bool NotSuspended() { return false; }

struct World {
    metastream_test::MemoryFileSystem memory;
    DirectoryWin32 disk;
    ObjCacheMgr cache;
    World() : disk(String(FuzzDisk::Folder().c_str()), false) {
        FuzzWorld::QuietConsole();
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        memory.mFileSystem.AddDirectory(&disk, false);
        WriteStage();
        FuzzWalkStage::Write(cache);
    }

    // The stage the chore plays on: three agents, the hero with a two-joint skeleton.
    void WriteStage() {
        {
            PropertySet module;
            FuzzSceneFiles::WriteFile("module_skeleton.prop", module);
        }
        {
            Skeleton skeleton;
            Skeleton::Entry root{Symbol("root")};
            root.mLocalPos = Vector3(0, 1, 0);
            skeleton.mEntries.Add(root);
            Skeleton::Entry arm{Symbol("arm")};
            arm.mParentIndex = 0;
            arm.mLocalPos = Vector3(0.5f, 0.25f, 0);
            arm.mResourceGroupMembership[String("arms")] = 1.0f;
            skeleton.mEntries.Add(arm);
            FuzzSceneFiles::WriteFile("stage.skl", skeleton);
        }
        Handle<PropertySet> module(cache.RetrieveObject("module_skeleton.prop", nullptr));
        {
            PropertySet hero;
            hero.AddParent(module, false);
            hero.SetKeyValue<Handle<Skeleton>>(Symbol("Skeleton File"), Handle<Skeleton>(String("stage.skl")));
            FuzzSceneFiles::WriteFile("stage_hero.prop", hero);
        }
        Handle<PropertySet> hero(cache.RetrieveObject("stage_hero.prop", nullptr));
        {
            Scene scene;
            scene.mName = "stage.scene";
            scene.AddAgent(String("hero"), hero);
            scene.AddAgent(String("guard"), Handle<PropertySet>());
            scene.AddAgent(String("visitor"), Handle<PropertySet>());
            FuzzSceneFiles::WriteFile("stage.scene", scene);
        }
        module.Clear();
        hero.Clear();
        FuzzSceneFiles::ReleaseCache(cache);
    }
};

// Every pool's bytes in use, by name (pools holding nothing left out).
std::map<std::string, size_t> PoolUse() {
    std::map<std::string, size_t> use;
    for (MemoryPool *p = MemoryPool::GetFirstPool(); p != nullptr; p = p->GetNextPool())
        if (p->GetBytesInUse() != 0)
            use[p->GetName()] += p->GetBytesInUse();
    return use;
}

// Plays the chore on the stage for 40 frames of 125 ms and stops it; closes the stage.
void PlayOnStage(World &world, Chore &chore) {
    Handle<Scene> stage(world.cache.RetrieveObject("stage.scene", GetMetaClassDescription<Scene>()));
    Scene *scene = stage.GetObject();
    Check(scene != nullptr);
    scene->Initialize();
    Agent::SetupPendingAgents();
    Check(Agent::FindAgent(Symbol("hero")) != nullptr);
    {
        Ptr<PlaybackController> controller(PlaybackController::New());
        Check(controller != nullptr);
        chore.CreateInstance(100, nullptr, controller);
        controller->Play();
        controller->ClearFlags(PlaybackController::eLooping);
        SkeletonInstance *skeleton = SkeletonInstance::Find(Agent::FindAgent(Symbol("hero")));
        for (int frame = 0; frame < 40; ++frame) {
            sClockMs += 125;
            FrameTimer::Get().Update();
            PlaybackController::UpdateAll(0.125f, 0.125f);
            ChoreInst::UpdateAll();
            AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
            if (skeleton != nullptr)
                skeleton->Update();
        }
        controller->Stop();
        controller->Kill();
    }
    PlaybackController::UpdateAllNoTime();
    AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    Scene::ShutdownAll();
    Check(Agent::GetAgentList().IsEmpty());
    PlaybackController::UpdateAllNoTime();
    Check(ChoreInst::GetCount() == 0);
}

void CheckWhole(const Chore &chore) {
    Check(chore.mNumResources == chore.GetNumResources());
    Check(chore.mNumAgents == chore.GetNumAgents());
    for (int a = 0; a < chore.GetNumAgents(); ++a) {
        const ChoreAgent &agent = *chore.GetChoreAgent(a);
        Check(agent.GetChore() == &chore);
        for (int i = 0; i < agent.GetNumResources(); ++i)
            Check(agent.GetResourceIndex(i) >= 0 && agent.GetResourceIndex(i) < chore.GetNumResources());
    }
    for (int r = 0; r < chore.GetNumResources(); ++r)
        Check(chore.GetResource(r)->GetChore() == &chore);
}

// A property set whose stored flags mark it not serializable is skipped by the writer ("Cannot
// serialize"), so a chore holding one writes a file that does not read back; the round trip is
// asked only of chores whose sets and embedded objects can all be written.
bool Writable(const PropertySet &set) { return (set.mPropertyFlags.mFlags & PropertySet::eNotSerializable) == 0; }

bool Writable(const Chore &chore) {
    if (!Writable(chore.mEditorProps))
        return false;
    for (int r = 0; r < chore.GetNumResources(); ++r) {
        const ChoreResource &resource = *chore.GetResource(r);
        if (!Writable(resource.mResourceProperties))
            return false;
        if (resource.mbEmbedded && resource.mhObject.GetHandleObjectInfo() != nullptr) {
            const HandleObjectInfo *record = resource.mhObject.GetHandleObjectInfo();
            if (record->mpObject != nullptr && record->GetType() == GetMetaClassDescription<PropertySet>() &&
                !Writable(*static_cast<const PropertySet *>(record->mpObject)))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    FuzzDisk::Write("fuzz.chore", (data[0] & 1) != 0 ? chore_body::WrapBody(rest) : rest);
    const std::map<std::string, size_t> poolsBefore = PoolUse();
    InitModulePropertySets();
    {
        Handle<Chore> handle(String("fuzz.chore"));
        if (Chore *chore = handle.GetObject()) {
            CheckWhole(*chore);
            chore->SetLength(0.0f);
            Check(!(chore->mLength < 0.0f));
            if (Writable(*chore)) {
                MetaStream out;
                Check(out.Open(String("M:\\again.chore"), MetaStream::eMetaStream_Write));
                Check(PerformMetaSerialize(chore, &out) == eMetaOpSucceed);
                Check(out.Close());
                // Only the first read loads the dependencies; the copy reads them as known records.
                auto *again = new Chore();
                MetaStream in;
                Check(in.Open(String("M:\\again.chore"), MetaStream::eMetaStream_Read));
                Check(PerformMetaSerialize(again, &in) == eMetaOpSucceed);
                CheckWhole(*again);
                Check(again->GetNumResources() == chore->GetNumResources());
                Check(again->GetNumAgents() == chore->GetNumAgents());
                delete again;
            }
            PlayOnStage(*sWorld, *chore);
            FuzzWalkStage::Walk(sWorld->cache, "fuzz.chore", nullptr, sClockMs);
        }
        sWorld->cache.FlushHandle(handle);
    }
    FuzzSceneFiles::ReleaseCache(sWorld->cache);
    Check(!sWorld->cache.FindCachedObject(String("fuzz.chore")));
    Check(sWorld->cache.GetFiledCount() == 0);
    Check(PoolUse() == poolsBefore);
    return 0;
}
