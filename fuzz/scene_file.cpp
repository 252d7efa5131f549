// Fuzz target for the "scene" reader and for opening what it read: arbitrary bytes become a scene
// file in a memory-backed folder, next to the files a sample scene names (a prop file, the scene
// module set and a second scene), and are loaded by name through the object cache; a scene that
// loads is opened (its agents made, set up and attached, the agents of the scenes it references
// brought in), its agents' start states captured and restored, written again, and closed. The
// low two bits of the first byte choose how the input becomes a file: as a body behind the class
// table of a well-formed scene file in one of the magic forms (the second byte chooses the form),
// as the whole file, or spliced into the body of the sample (overwriting it from, or cutting it
// at, an offset the second byte chooses). Whatever the input, nothing may crash, leak, reach
// outside its memory or recurse without end; a closed scene leaves no agent; and the cache must
// be left empty for the next input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Scene/SceneSamples.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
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
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        using namespace scene_samples;
        {
            PropertySet module;
            module.mPropertyFlags.mFlags = Scene::ePropsFromFile;
            module.SetKeyValue<float>(Symbol("Scene Time Scale"), 1.0f);
            WriteFile(kModuleSet, module);
            PropertySet parent;
            parent.SetKeyValue<String>(Symbol("Greeting"), String("hello"));
            WriteFile(kParentSet, parent);
        }
        Handle<PropertySet> parent(cache.RetrieveObject(kParentSet, nullptr));
        {
            Scene other;
            other.mName = kOtherScene;
            scene_samples::FillOther(other, parent);
            WriteFile(kOtherScene, other);
        }
        // The class table and body of a genuine file, written by the engine in the plain form.
        {
            Scene sample;
            sample.mName = "fuzz.scene";
            scene_samples::FillSample(sample, 2, Handle<PropertySet>(cache.RetrieveObject(kModuleSet, nullptr)), parent,
                                      Handle<Scene>(String(kOtherScene)), Handle<Scene>(String("fuzz.scene")));
            WriteFile("sample.scene", sample);
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.scene"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.scene"));
        parent.Clear();
        ReleaseCache(cache);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.scene"))
        return 0;

    ObjCacheMgr &cache = sWorld->cache;
    InitModulePropertySets();
    {
        Handle<Scene> handle(cache.RetrieveObject("fuzz.scene", GetMetaClassDescription<Scene>()));
        Scene *scene = handle.GetObject();
        if (scene != nullptr) {
            Check(handle.GetHandleObjectInfo()->IsLoaded());
            scene->Initialize();
            Check(scene->mbActive);
            for (Scene::AgentInfo *e = scene->mAgentList.GetHead(); e != nullptr; e = LinkedList<Scene::AgentInfo, 0>::Next(e))
                if (Agent *agent = e->mpAgent.get()) {
                    scene->CaptureAgentInfo(agent, Scene::eCaptureTransform | Scene::eCaptureVisibility);
                    agent->SetChildAgentsHidden(true);
                }
            scene->RestoreAllAgents(0x0FFFFFFF);
            MetaStream stream;
            Check(stream.Open("M:\\again.scene", MetaStream::eMetaStream_Write));
            const int written = PerformMetaSerialize(scene, &stream);
            // A property set whose stored flags forbid writing it refuses the whole stream: the
            // file is not made. Anything else writes.
            const bool refused = stream.HasFailed();
            Check(refused || written == eMetaOpSucceed);
            Check(stream.Close() == !refused);
            Scene::ShutdownAll();
            Check(!scene->mbActive);
            Check(Agent::GetAgentList().IsEmpty());
        } else {
            Check(handle.IsFailed());
        }
        Check(PropertySet::GetPostLoadDepth() == 0);
    }
    // Everything goes again, so the next input starts from an empty cache.
    ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    Check(Agent::GetSetupList().IsEmpty());
    return 0;
}
