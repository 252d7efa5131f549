// Fuzz target for the "rules" reader: arbitrary bytes become rules files in a memory-backed
// folder and are loaded by name through the object cache, as the game loads them (the rules,
// each rule's groups and items with their property sets, the run-time state sets). The low two
// bits of the first byte choose how the input becomes a file: as a body behind the class table
// of a well-formed rules file in one of the magic forms (the second byte chooses the form), as
// the whole file, or spliced into the body of a well-formed sample file (overwriting it from,
// or cutting it at, an offset the second byte chooses), so the fuzzer starts deep inside the
// form. Whatever the input, loading must end without a crash, a leak, an out-of-bounds access or
// a runaway recursion; a collection handed out must run, copy and write again; and the cache
// must be left empty for the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// A sample collection that reaches every part of the form: items on the logic set and on an
// agent, all three per-key maps, nested groups, a key of every common type.
void FillSample(Rules &rules) {
    Rule *rule = rules.AddRule(String("open.door"));
    LogicGroup::LogicItem *item = rule->mConditions.GetItem(String(), true);
    item->SetKeyValue<int>(Symbol("Keys"), 1);
    item->SetKeyValue<float>(Symbol("Time"), 2.5f);
    item->SetKeyValue<String>(Symbol("Name"), String("door"));
    item->SetKeyValue<bool>(Symbol("Open"), false);
    item->mKeyComparisonList[Symbol("Keys")] = LogicGroup::eGreaterOrEqual;
    item->mKeyNegateList[Symbol("Open")] = true;
    LogicGroup::LogicItem *action = rule->mActions.GetItem(String("Guybrush"), true);
    action->SetKeyValue<int>(Symbol("Keys"), 1);
    action->mKeyActionList[Symbol("Keys")] = LogicGroup::eSubtract;
    rule->mElse.mLogicGroups.Add(LogicGroup(LogicGroup::eAny, LogicGroup::eAction));
    rule->mElse.mLogicGroups[0].GetItem(String(), true)->SetKeyValue<int>(Symbol("Tries"), 1);
    rule->mAgentCategory = "doors";
    rules.AddRule(String("second"))->ToggleRunOnce();
}

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        InitGameLogicProperties();
        // The class table and body of a genuine file, written by the engine in the plain form.
        {
            Rules sample;
            FillSample(sample);
            MetaStream stream;
            Check(stream.Open("M:\\sample.rules", MetaStream::eMetaStream_Write));
            stream.SetScrambled(false);
            Check(PerformMetaSerialize(&sample, &stream) == eMetaOpSucceed);
            Check(stream.Close());
        }
        const std::string file = fs.mDirectory.Get("sample.rules");
        Check(SplitPlainFile(file, classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.rules"));
        ReleaseGameLogicProperties();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.rules"))
        return 0;

    ObjCacheMgr &cache = sWorld->cache;
    InitGameLogicProperties();
    {
        Handle<Rules> handle = cache.RetrieveObject("fuzz.rules", nullptr);
        Rules *rules = handle.GetObject();
        if (rules != nullptr) {
            Check(handle.GetHandleObjectInfo()->IsLoaded());
            Check((rules->mFlags.mFlags & 1) != 0);
            rules->ExecuteAll();
            Rules copy(*rules);
            Set<String> names;
            copy.GetRuleNames(names);
            Check(names.GetSize() == rules->mRuleMap.GetSize());
            MetaStream stream;
            Check(stream.Open("M:\\again.rules", MetaStream::eMetaStream_Write));
            PerformMetaSerialize(&copy, &stream);
            // A property set whose stored flags forbid writing it refuses the whole stream.
            const bool refused = stream.HasFailed();
            Check(stream.Close() == !refused);
        } else {
            Check(handle.IsFailed());
        }
        Check(PropertySet::GetPostLoadDepth() == 0);
    }
    // Everything goes again, so the next input starts from an empty cache.
    ReleaseGameLogicProperties();
    PropertySet::ProcessModifiedSets();
    cache.ReleaseAllNonPurgeable();
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
    Check(cache.GetFiledCount() == 0);
    return 0;
}
