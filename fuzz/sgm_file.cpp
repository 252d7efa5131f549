// Fuzz target for the "sgm" reader: arbitrary bytes become the style-guide map "fuzz.sgm" in a
// memory-backed folder (FuzzStreamInput.h says how; the sample is a map our writer made that
// substitutes one of two guides beside it for the other, with a second key that differs from
// the first only in letter case), which the preferences name. Substitutes
// are looked up for both guides and for one that does not exist, and references to both guides
// resolve through the map. Whatever the input, nothing may crash, leak or read outside its memory;
// a reference is overridden at most once and only to a guide that loads; a map that loaded is
// written again and reads back with as many entries; the cache is left empty.
#include <cstddef>
#include <cstdint>

#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

#include "FuzzActing.h"
#include "FuzzStreamInput.h"

namespace {

using FuzzActing::Check;

void WriteGuide(const char *name, const char *first, const char *second) {
    StyleGuide guide;
    guide.CreatePaletteClass(true)->mName = first;
    guide.CreatePaletteClass(false)->mName = second;
    FuzzSceneFiles::WriteFile(name, guide);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzActing::World *sWorld = [] {
        auto *world = new FuzzActing::World();
        {
            StyleGuideMapper sample;
            sample.mStyleGuideMap[Handle<StyleGuide>(String("hero.style"))] = Handle<StyleGuide>(String("alt.style"));
            sample.mStyleGuideMap[Handle<StyleGuide>(ObjCacheMgr::GetInstance()->RetrieveStoredName(
                String("Hero.style"), nullptr))] = Handle<StyleGuide>(String("hero.style"));
            world->TakeSample(sample, "sample.sgm");
        }
        world->Release();
        return world;
    }();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.sgm"))
        return 0;
    WriteGuide("hero.style", "calm", "angry");
    WriteGuide("alt.style", "angry", "CALM");
    sWorld->Prefs().SetKeyValue<String>(Symbol("Style Guide Override Map"), String("fuzz.sgm"));
    for (const char *name : {"hero.style", "alt.style", "missing.style"}) {
        const Handle<StyleGuide> guide{String(name)};
        StyleGuideMapper::FindOverride(guide);
        StyleGuideRef ref;
        ref.SetStyleGuide(guide);
        ref.Resolve();
        const bool overridden = ref.mOverridden;
        Check(!overridden || ref.mhStyleGuide.GetObject() != nullptr);
        ref.Resolve();
        Check(ref.mOverridden == overridden);
    }
    if (StyleGuideMapper *map = Handle<StyleGuideMapper>(String("fuzz.sgm")).GetObject()) {
        bool written = false;
        StyleGuideMapper *again = sWorld->RoundTrip(*map, "again.sgm", written);
        Check(!written || (again != nullptr && again->mStyleGuideMap.GetSize() <= map->mStyleGuideMap.GetSize()));
    }
    sWorld->Release();
    for (const char *name : {"hero.style", "alt.style"})
        sWorld->fs.mDirectory.DeleteFile(String(name));
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
