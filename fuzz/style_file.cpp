// Fuzz target for the "style" reader: arbitrary bytes become the style guide "fuzz.style" in a
// memory-backed folder (FuzzStreamInput.h says how; the sample is a guide our writer made with two
// classes, groups with idles and transitions, and a palette of two gestures with overrides of its
// own), loaded by name through the object cache. A guide that loads must keep the invariants the
// reader's repairs promise (class, group and palette ids of at least 1, a group in every class, a
// default group and a group for every palette); its classes are then used the way acting uses
// them: found by name, their groups drawn by weight, gestures chosen and marked, every override
// read through the chain, references resolved, dependent resources loaded and names collected,
// and the guide written again and read back with as many classes. Nothing may crash, leak or read
// outside its memory; the cache is left empty.
#include <cstddef>
#include <cstdint>

#include "Acting/StyleGuide.h"
#include "Core/Containers/Set.h"
#include "Platform/CRT/WinCRT.h"

#include "FuzzActing.h"
#include "FuzzStreamInput.h"

namespace {

using FuzzActing::Check;

void MakeSample(StyleGuide &guide) {
    ActingPaletteClass *calm = guide.CreatePaletteClass(true);
    calm->mName = "calm";
    calm->mAlternateNames.Add(String("relaxed"));
    calm->SetFadeTime(0.5f);
    calm->GetGroup(0)->mIdle.SetByName(String("idle.chore"));
    ActingPaletteGroup *alert = calm->AddPaletteGroup(String("alert"));
    alert->mWeight = 3.0f;
    alert->mTransitionIn.SetByName(String("in.anm"));
    ActingPalette *palette = calm->CreatePalette();
    palette->mName = "gestures";
    palette->AddResource(String("wave.anm"))->SetPriority(7);
    palette->AddResource(String("bow.chore"));
    palette->SetFadeTime(0.125f);
    guide.CreatePaletteClass(false)->mName = "angry";
}

void Exercise(StyleGuide &guide) {
    for (int32_t i = 0; i < guide.GetNumPaletteClasses(); ++i) {
        ActingPaletteClass *c = guide.GetPaletteClass(i);
        Check(c->GetUniqueID() >= 1);
        Check(c->GetNumGroups() >= 1);
        Check(c->FindPaletteGroupByUID(c->mDefaultPaletteGroupID) != nullptr);
        for (int32_t g = 0; g < c->GetNumGroups(); ++g)
            Check(c->GetGroup(g)->GetUniqueID() >= 1);
        Check(guide.FindPaletteClass(c->mName) != nullptr);
        for (int draw = 0; draw < 4; ++draw)
            c->ChoosePaletteGroupByWeight(draw == 1);
        c->GetPriority();
        c->GetFadeTime();
        c->GetPreDelay();
        c->GetPostDelay();
        c->GetScaleRange();
        c->GetContributionRange();
        c->GetResourceGroups();
        for (int32_t p = 0; p < c->GetNumPalettes(); ++p) {
            ActingPalette *palette = c->GetPalette(p);
            Check(palette->GetUniqueID() >= 1);
            Check(c->FindPaletteGroupByUID(palette->mGroupMembershipUID) != nullptr);
            for (int draw = 0; draw < 6; ++draw) {
                const int32_t index = palette->ChooseResourceIndex();
                Check(index >= -1 && index < palette->GetNumResources());
                Check(index >= 0 || palette->GetNumResources() == 0);
                palette->MarkResourceUsed(index);
            }
            for (int32_t r = 0; r < palette->GetNumResources() && r < 8; ++r)
                palette->GetResource(r)->GetFadeTime();
        }
        StyleGuideRef ref;
        ref.mhStyleGuide = Handle<StyleGuide>(String("fuzz.style"));
        ref.SetPaletteClassUID(c->GetUniqueID());
        ref.SetPaletteClassGroupUID(c->mDefaultPaletteGroupID);
        Check(ref.GetPaletteClass() != nullptr);
    }
    guide.GetDefaultPaletteClass();
    PerformMetaOperation(&guide, GetMetaClassDescription<StyleGuide>(), nullptr, eMetaOpLoadDependantResources,
                         nullptr);
    Set<String> names;
    Check(PerformMetaOperation(&guide, GetMetaClassDescription<StyleGuide>(), nullptr, eMetaOpStyleGuideWalk,
                               &names) == eMetaOpSucceed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzActing::World *sWorld = [] {
        auto *world = new FuzzActing::World();
        world->Prefs();
        {
            StyleGuide sample;
            MakeSample(sample);
            world->TakeSample(sample, "sample.style");
        }
        world->Release();
        return world;
    }();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.style"))
        return 0;
    sWorld->Prefs();
    WinCRT::SRand(size > 2 ? data[2] : 1);
    if (StyleGuide *guide = Handle<StyleGuide>(String("fuzz.style")).GetObject()) {
        Exercise(*guide);
        // What is written reads back whole; a guide whose stored override flags forbid writing
        // one of its sets fails its write instead of leaving a file that cannot be read.
        bool written = false;
        StyleGuide *again = sWorld->RoundTrip(*guide, "again.style", written);
        Check(!written || (again != nullptr && again->GetNumPaletteClasses() == guide->GetNumPaletteClasses()));
        StyleGuide copy;
        copy.CopyFrom(*guide);
        Check(copy.GetNumPaletteClasses() == guide->GetNumPaletteClasses());
    }
    sWorld->Release();
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
