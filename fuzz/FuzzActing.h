// What the acting-data targets share: a memory folder with the engine's type registration and
// live preferences, an object cache, the class table and body of a sample our writer made (the
// input's file is built around them, FuzzStreamInput.h says how), and the release that leaves the
// cache empty for the next input.
#pragma once

#include <string>
#include <vector>

#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzWorld.h"

namespace FuzzActing {

using FuzzSceneFiles::Check;

struct World : FuzzWorld::MemoryWorld {
    std::vector<metastream_test::GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
    }

    // Fresh preferences for one input (Release lets them go).
    PropertySet &Prefs() {
        if (GameEngine::GetPrefsSet() == nullptr)
            Check(GameEngine::CreateLivePreferences());
        return *GameEngine::GetPrefsSet();
    }

    // Writes the sample with our writer and keeps its class table and body.
    template <class T> void TakeSample(T &sample, const char *name) {
        FuzzSceneFiles::WriteFile(name, sample);
        Check(metastream_test::SplitPlainFile(fs.mDirectory.Get(name), classes, sampleBody));
        fs.mDirectory.DeleteFile(String(name));
    }

    // Writes the object to a memory file and reads it back by a fresh name through the cache. An
    // object its writer refuses (a set whose stored flags forbid writing it) gives `written`
    // false and no object; so does a name the input's own handles already took.
    template <class T> T *RoundTrip(T &object, const char *name, bool &written) {
        written = false;
        if (cache.FindCachedObject(String(name)))
            return nullptr;
        // Our writer writes the full form: the folder must not say its files are stripped.
        fs.mDirectory.mbTrackInfo = true;
        fs.mDirectory.mbDebugStrings = true;
        MetaStream stream;
        Check(stream.Open(String("M:\\") + name, MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        written = PerformMetaSerialize(&object, &stream) == eMetaOpSucceed;
        if (!written)
            stream.SetFailed();
        written = stream.Close() && written;
        if (!written)
            return nullptr;
        Handle<T> again{String(name)};
        return again.GetObject();
    }

    void Release() {
        GameEngine::ReleasePreferences();
        FuzzSceneFiles::ReleaseCache(cache);
        for (const char *name : {"again.aam", "again.style", "again.sgm", "fuzz.aam", "fuzz.style", "fuzz.sgm"})
            fs.mDirectory.DeleteFile(String(name));
    }
};

} // namespace FuzzActing
