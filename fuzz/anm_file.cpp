// Fuzz target for the "anm" reader: arbitrary bytes become the body of an animation file
// "fuzz.anm" in a memory folder (in the plain stream envelope with the class table our writer
// gives an animation) and are loaded by name through the object cache, as the game loads
// animations. The first byte's bits 1 and 2 take the track information and the debug strings
// away; the rest is the body. Seeds: tools/generators/anim_resources.py anm --seeds.
// Whatever the input, loading must end without a crash, a leak or an out-of-bounds access. An
// animation handed out must be whole: every value listed, inside its value block when it has
// one, never flagged as owned by a mixer or by nobody; every value must evaluate at a few times
// through a computed value of its own type, be found by name and kind, and the animation must
// write itself again and release its values. Before that, an animation that loads is walked on
// a stage scene (fuzz/FuzzWalkStage.h): it is the forward, idle and eye animation of the hero's
// walk animator and plays on the hero with every route open, for 20 frames in which the hero
// moves; the stage then closes with nothing left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/Animation.h"
#include "Core/Console.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Timer.h"
#include "FuzzWalkStage.h"
#include "Movement/MovementSubsystem.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzWorld::Check;

uint32_t sClockMs = 0;
uint32_t Clock() { return sClockMs; }
bool NotSuspended() { return false; }

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    World() {
        InitializeAllMetaClassDescriptions();
        // The class table of an animation as our writer makes it.
        Animation empty;
        MetaStream stream;
        Check(stream.Open("M:\\classes.anm", MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        Check(PerformMetaSerialize(&empty, &stream) == eMetaOpSucceed);
        Check(stream.Close());
        std::string body;
        Check(SplitPlainFile(fs.mDirectory.Get("classes.anm"), classes, body));
        fs.mDirectory.DeleteFile("classes.anm");
        // The walk's stage.
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        FuzzWalkStage::Write(cache);
    }
};

void Exercise(Animation &anim, MemoryDirectory &dir) {
    for (const Ptr<AnimationValueInterfaceBase> &held : anim.mValues) {
        AnimationValueInterfaceBase *value = held.get();
        Check(value != nullptr);
        Check((value->mFlags & Animation::kFlagsNeverStored) == 0);
        if (anim.GetValueBlock() != nullptr) {
            const auto *at = reinterpret_cast<const uint8_t *>(value);
            Check(at >= anim.GetValueBlock() && at < anim.GetValueBlock() + anim.GetValueBlockSize());
        }
        MetaClassDescription *type = value->GetValueClassDescription();
        ComputedValueBase *computed = nullptr;
        if (type != nullptr &&
            PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateComputedValue, &computed) == eMetaOpSucceed &&
            computed != nullptr) {
            for (float time : {-1.0f, 0.0f, 0.37f, 1.0f, 1000.0f}) {
                value->ComputeValue(computed->GetComputedValue(), time, 1.0f);
                computed->HasContribution();
            }
            delete computed;
        }
        Check(anim.FindValue(value->mName, type, value->GetKind()) != nullptr);
        value->GetMinKeyTime();
        value->GetMaxKeyTime();
    }
    MetaStream out;
    Check(out.Open("M:\\again.anm", MetaStream::eMetaStream_Write));
    Check(PerformMetaSerialize(&anim, &out) == eMetaOpSucceed);
    Check(out.Close());
    dir.DeleteFile("again.anm");
    anim.ReleaseValues();
    Check(anim.mValues.GetSize() == 0 && anim.GetValueBlock() == nullptr && anim.GetKeyBuffer() == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 1)
        return 0;
    MemoryDirectory &dir = sWorld->fs.mDirectory;
    dir.mbTrackInfo = (data[0] & 2) == 0;
    dir.mbDebugStrings = (data[0] & 4) == 0;
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    dir.Put("fuzz.anm", GenerateStream(AllMagicForms()[1], sWorld->classes, body));

    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<Animation> handle = cache.RetrieveObject("fuzz.anm", nullptr);
        Animation *anim = handle.GetObject();
        if (anim != nullptr) {
            HandleObjectInfo *record = handle.GetHandleObjectInfo();
            Check(record->IsLoaded() && !record->IsFailed());
            Check(anim->GetOwnerRecord() == record);
            dir.mbTrackInfo = true;
            dir.mbDebugStrings = true;
            InitModulePropertySets();
            FuzzWalkStage::Walk(cache, "fuzz.anm", anim, sClockMs);
            ReleaseModulePropertySets();
            Exercise(*anim, dir);
        } else {
            Check(handle.IsFailed());
        }
    }
    // Everything goes again, so the next input starts from an empty cache.
    FuzzSceneFiles::ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    return 0;
}
