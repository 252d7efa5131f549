// Fuzz target for the "skl" reader and for posing what it read: arbitrary bytes become a skeleton
// file "fuzz.skl" in a memory-backed folder (FuzzStreamInput.h says how; the sample is a
// two-joint skeleton our writer made) next to a scene whose agent inherits "module_skeleton.prop"
// and names the file as its "Skeleton File". The scene is opened, so the agent's set-up loads the
// skeleton through the object cache and makes the instance; a loaded skeleton's joints get a
// played value each (alternately homogenized, which a joint of the other kind refuses), and the
// instance is posed for three frames, its skinning matrices computed every frame. Whatever the
// input, nothing may crash, leak or read outside its memory; a loaded skeleton has an instance
// with one node per joint; every skinning matrix is finite; the cache is left empty.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Timer.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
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
        SetAgentModuleAttach(AgentModule::eSkeleton, &SkeletonInstance::Attach);
        {
            PropertySet module;
            WriteFile("module_skeleton.prop", module);
        }
        Handle<PropertySet> module(cache.RetrieveObject("module_skeleton.prop", nullptr));
        {
            PropertySet hero;
            hero.AddParent(module, false);
            hero.SetKeyValue<Handle<Skeleton>>(Symbol("Skeleton File"), Handle<Skeleton>(String("fuzz.skl")));
            WriteFile("hero.prop", hero);
        }
        Handle<PropertySet> hero(cache.RetrieveObject("hero.prop", nullptr));
        {
            Scene scene;
            scene.mName = "yard.scene";
            scene.AddAgent(String("hero"), hero);
            WriteFile("yard.scene", scene);
        }
        {
            Skeleton sample;
            Skeleton::Entry root{Symbol("root")};
            root.mLocalPos = Vector3(0, 1, 0);
            root.mFlags.mFlags = 1;
            sample.mEntries.Add(root);
            Skeleton::Entry arm{Symbol("arm")};
            arm.mParentIndex = 0;
            arm.mLocalPos = Vector3(0.5f, 0.25f, 0);
            arm.mAnimTranslationScale = Vector3(2, 1, 1);
            arm.mResourceGroupMembership[String("upper")] = 1.0f;
            sample.mEntries.Add(arm);
            WriteFile("sample.skl", sample);
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.skl"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.skl"));
        module.Clear();
        hero.Clear();
        ReleaseCache(cache);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzSceneFiles::PutBesideScene(data, size, sWorld->classes, sWorld->sampleBody, sWorld->Dir(), "fuzz.skl"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    InitModulePropertySets();
    {
        Handle<Scene> handle(cache.RetrieveObject("yard.scene", GetMetaClassDescription<Scene>()));
        Scene *scene = handle.GetObject();
        Check(scene != nullptr);
        scene->Initialize();
        Agent *agent = Agent::FindAgent(Symbol("hero"));
        Check(agent != nullptr);
        Handle<Skeleton> skeletonHandle(String("fuzz.skl"));
        Skeleton *skeleton = skeletonHandle.GetObject();
        SkeletonInstance *instance = SkeletonInstance::Find(agent);
        Check((skeleton != nullptr) == (instance != nullptr));
        if (instance != nullptr) {
            Check(instance->GetNodeCount() == skeleton->mEntries.GetSize());
            Ptr<PlaybackController> controller(PlaybackController::New());
            controller->SetLength(1.0f);
            controller->SetContribution(0.5f);
            controller->SetActive(true, true);
            std::vector<std::unique_ptr<SingleValue<Transform>>> values;
            for (int32_t i = 0; i < skeleton->mEntries.GetSize() && i < 64; ++i) {
                Transform t;
                t.mRot = Quaternion(Vector3(0, 0, 1), 0.1f * float(i));
                t.mTrans = Vector3(0.1f, 0.2f * float(i % 3), 0);
                values.push_back(std::make_unique<SingleValue<Transform>>(t));
                values.back()->mName = skeleton->mEntries[i].mJointName;
                values.back()->mFlags = (3u << 24) | (i % 2 != 0 ? 0x200u : 0u);
                instance->AddBoneValue(controller.get(), values.back().get());
            }
            instance->FindOrCreateNode(Symbol("extra"), true);
            std::vector<Matrix4> matrices(static_cast<size_t>(instance->GetNodeCount()));
            for (int frame = 0; frame < 3; ++frame) {
                FuzzWorld::gClockMs += 33;
                FrameTimer::Get().Update();
                instance->Update();
                instance->ComputeSkinningMatrices(matrices.data());
                for (const Matrix4 &m : matrices)
                    for (int r = 0; r < 4; ++r)
                        for (int c = 0; c < 4; ++c)
                            Check(std::isfinite(m.m[r][c]));
            }
            instance->RemoveValues(controller.get());
            // The values go before the controller is swept.
            Scene::ShutdownAll();
            values.clear();
        }
        skeletonHandle.Clear();
        FuzzSceneFiles::CloseScenes();
    }
    ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    return 0;
}
