// Test support for scenes and agents: the real type registration and the scene subsystem's hooks,
// a memory folder mounted as the game data root with a fresh object cache, a console that
// records every line, frame numbers the test sets, and builders that write prop and scene files
// with the engine's own writers. Every test ends with every scene closed, every request
// forgotten and no agent left. Shared by the scene tests and the scene script-function tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"
#include "Types/TypeRegistration.h"

namespace scene_test {

using filesystem_test::ConsoleRecorder;
using filesystem_test::LoggedLine;

class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        ResourceAppHooks::Install(&mApp);
        mApp.SetFrameIndex(10);
        mApp.SetRenderFrameIndex(5);
        mpCache = new ObjCacheMgr();
        InitModulePropertySets();
        mLog.Clear();
    }

    void TearDown() override {
        Scene::ShutdownAll();
        Scene::ClearPendingRequests();
        PropertySet::ProcessModifiedSets();
        ReleaseModulePropertySets();
        mpCache->ReleaseAllNonPurgeable();
        mpCache->FlushAll();
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfo::FreeUnusedRecords();
        ResourceAppHooks::Install(nullptr);
        EXPECT_TRUE(Agent::GetAgentList().IsEmpty()) << "every agent went with its scene";
        EXPECT_TRUE(Agent::GetSetupList().IsEmpty());
        EXPECT_TRUE(Agent::GetAgentSet().IsEmpty());
        EXPECT_TRUE(Scene::GetOpenScenes().IsEmpty());
    }

    // ---- Files ---------------------------------------------------------------------------------

    struct Key {
        const char *mName;
        std::function<void(PropertySet &, const Symbol &)> mSet;
    };
    template <class T> static Key Value(const char *name, T value) {
        return Key{name, [value](PropertySet &set, const Symbol &key) { set.SetKeyValue<T>(key, value); }};
    }

    // Writes a prop file with the given keys, parents and flags; answers its handle.
    Handle<PropertySet> MakeProp(const std::string &name, std::initializer_list<Key> keys,
                                 std::initializer_list<const char *> parents = {}, uint32_t flags = 0) {
        {
            PropertySet set;
            set.mPropertyFlags.mFlags = flags;
            for (const char *parent : parents)
                set.AddParent(Handle<PropertySet>(mpCache->RetrieveObject(parent, nullptr)), false);
            for (const Key &key : keys)
                key.mSet(set, Symbol(key.mName));
            MetaStream stream;
            EXPECT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
            EXPECT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
            EXPECT_TRUE(stream.Close());
        }
        return Handle<PropertySet>(mpCache->RetrieveObject(String(name.c_str()), nullptr));
    }

    // Writes a scene file named `name` (also the scene's own name) filled by `fill`.
    void WriteScene(const std::string &name, const std::function<void(Scene &)> &fill) {
        Scene scene;
        scene.mName = name.c_str();
        fill(scene);
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&scene, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    Handle<Scene> SceneHandle(const std::string &name) {
        return Handle<Scene>(mpCache->RetrieveObject(String(name.c_str()), GetMetaClassDescription<Scene>()));
    }
    // The scene of that name, loaded through the cache (null when it cannot be).
    Scene *Load(const std::string &name) { return SceneHandle(name).GetObject(); }

    // Opens a scene loaded through the cache; fails the test when it does not load.
    Scene *Open(const std::string &name) {
        Scene *scene = Load(name);
        EXPECT_NE(scene, nullptr) << name;
        if (scene != nullptr)
            scene->Initialize();
        return scene;
    }

    static Agent *FindAgent(const char *name) { return Agent::FindAgent(Symbol(name)); }

    // ---- Console ---------------------------------------------------------------------------------

    int CountLines(const std::string &text, int level = -1) {
        int n = 0;
        for (const LoggedLine &line : mLog.Get())
            if (line.text == text && (level < 0 || line.level == level))
                ++n;
        return n;
    }
    bool Logged(const std::string &fragment) { return mLog.Contains(fragment); }

    ConsoleRecorder mLog;
    metastream_test::MemoryFileSystem mFs;
    ResourceAppHooks mApp;
    ObjCacheMgr *mpCache = nullptr;
};

} // namespace scene_test
