// Fuzz target for the language register ("lanreg") as the game reaches it: arbitrary bytes become
// the register "register.lanreg" in the memory folder (fuzz/FuzzStreamInput.h says how; the sample
// is a register our writer made), and the register is found by name through the preferences: the
// live preference set names it under "Language Register Name", as the language preferences do,
// and LanguageRegister::GetRegister loads it through the object cache. A register handed out
// hands out ids that follow one another (from 1 again after the wrap), and writes itself again to
// the same next id. Whatever the input, nothing may crash, leak or read outside its memory; after
// the preferences and the cache are released nothing stays filed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "Language/LanguageLookupMap.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

namespace {

using FuzzWorld::Check;

struct World : FuzzWorld::MemoryWorld {
    std::vector<metastream_test::GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        LanguageRegister sample;
        sample.miNextUniqueID = 7;
        FuzzSceneFiles::WriteFile("sample.lanreg", sample);
        Check(metastream_test::SplitPlainFile(Dir().Get("sample.lanreg"), classes, sampleBody));
        Dir().DeleteFile(String("sample.lanreg"));
    }
};

void Exercise(World &world, LanguageRegister &reg) {
    const int32_t first = reg.GetNextUniqueID(false);
    int32_t previous = first;
    for (int i = 0; i < 3; ++i) {
        const int32_t id = reg.GetNextUniqueID(true);
        Check(id == previous && id >= 1 && id < UID::Generator::kWrapID);
        const int32_t next = reg.GetNextUniqueID(false);
        Check(next == id + 1 || next == 1);
        previous = next;
    }
    // Written again, the register reads back with the same next id. Our writer keeps block sizes
    // and debug strings, so the folder says so from here on (the input may have said otherwise
    // for its own file; the next input says again).
    world.Dir().mbTrackInfo = true;
    world.Dir().mbDebugStrings = true;
    FuzzSceneFiles::WriteFile("again.lanreg", reg);
    {
        Handle<LanguageRegister> again(String("again.lanreg"));
        LanguageRegister *read = again.GetObject();
        Check(read != nullptr && read->miNextUniqueID == reg.miNextUniqueID);
    }
    world.Dir().DeleteFile(String("again.lanreg"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->Dir(), "register.lanreg"))
        return 0;
    Check(GameEngine::CreateLivePreferences());
    GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Language Register Name"), String("register.lanreg"));
    {
        Handle<LanguageRegister> handle = LanguageRegister::GetRegister();
        Check(!handle.IsNull());
        if (LanguageRegister *reg = handle.GetObject())
            Exercise(*sWorld, *reg);
    }
    GameEngine::ReleasePreferences();
    FuzzSceneFiles::ReleaseCache(sWorld->cache);
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
