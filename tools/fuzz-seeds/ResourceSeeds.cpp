// Seeds of the resource-file targets, each file written by the engine through a meta stream:
// "imap" input mappers, "prop" property sets (with parents), "rules" collections, "scene" scenes,
// and one stream holding an object of every registered type in the order the registered_types
// target reads them.
//
// Each target's first byte chooses how its input becomes a file; the seeds use every choice that
// starts from a well-formed file: the whole file as the engine writes it (scrambled and plain),
// and the plain body behind the target's own class table in the other magic forms.
#include <ctime>
#include <string>
#include <vector>

#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/SaveGame.h"
#include "Language/Note.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "Scene/Scene.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Scene/SceneSamples.h"
#include "tests/Types/RegisteredTypes.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

// The object cache the property sets and rules are filed in while they are written; never
// destroyed, like the file system.
ObjCacheMgr &Cache() {
    static ObjCacheMgr *sCache = new ObjCacheMgr();
    return *sCache;
}

// The two forms the engine writes: scrambled (what the game ships) and plain. (The flags of the
// targets that say a file keeps no block sizes or no debug strings stand for files an archive
// stripped; no writer makes those, so the fuzzer reaches them from these by mutation.)
struct Storage {
    const char *mName;
    bool mScrambled;
};
constexpr Storage kStorages[] = {{"scrambled", true}, {"plain", false}};
const Storage &kPlain = kStorages[1];

// The first byte of the imap, prop and registered_types inputs: bit 0 set for a whole file.
char FirstByte(bool wholeFile) { return wholeFile ? '\1' : '\0'; }

template <class T> std::string Write(const std::string &name, T &object, const Storage &s) {
    return WriteStream(name, s.mScrambled, [&object](MetaStream &stream) { return PerformMetaSerialize(&object, &stream); });
}

// --- imap ---------------------------------------------------------------------------------------

// The magic forms the engine does not write (every one but "ERTM" and the version-3 scrambled
// form), for the seeds that put a body behind the target's own class table.
char OtherForm(size_t &next) {
    static const char kForms[] = {0, 2, 3, 4, 5};
    return kForms[next++ % sizeof kForms];
}

void ImapSeeds() {
    struct Mapper {
        const char *mName;
        std::vector<InputMapper::EventMapping> mMappings;
    };
    auto mapping = [](int32_t code, int32_t kind, const char *function, int32_t controller) {
        InputMapper::EventMapping m;
        m.mInputCode = code;
        m.mEvent = kind;
        m.mScriptFunction = function;
        m.mControllerIndexOverride = controller;
        return m;
    };
    const std::vector<Mapper> mappers = {
        {"empty", {}},
        {"mouse",
         {mapping(eInputMouseLeftButton, eInputBegin, "OnClick", -1),
          mapping(eInputMouseLeftButton, eInputEnd, "OnRelease", -1),
          mapping(eInputMouseMove, eInputBegin, "OnMove", -1),
          mapping(eInputMouseWheelUp, eInputEnd, "OnWheel_<AGENT>", -1),
          mapping(eInputMouseRollover, eInputBegin, "OnRollover", -1)}},
        {"keys",
         {mapping(eInputEnter, eInputBegin, "OnEnter", -1), mapping('A', eInputBegin, "OnKeyA", -1),
          mapping('A', eInputEnd, "OnKeyA", -1), mapping(eInputDPadUp, eInputBegin, "OnUp", 0)}},
        {"controller",
         {mapping(eXboxA, eInputBegin, "OnA", 0), mapping(eXboxB, eInputBegin, "OnB", 1),
          mapping(eInputLeftStickMove, eInputBegin, "OnStick", 2), mapping(eXboxStart, eInputEnd, "OnStart", 3),
          mapping(eInputTriggerMove, eInputBegin, "OnTrigger", -1)}},
    };
    size_t next = 0;
    for (const Mapper &m : mappers) {
        InputMapper mapper;
        mapper.SetName(String(m.mName) + ".imap");
        for (const InputMapper::EventMapping &e : m.mMappings)
            mapper.AddEvent(e.mInputCode, e.mEvent, e.mScriptFunction, e.mControllerIndexOverride);
        for (const Storage &s : kStorages)
            Put("imap_file", std::string(m.mName) + "-" + s.mName,
                std::string(1, FirstByte(true)) + '\0' + Write("seed.imap", mapper, s));
        const std::string body = PlainBody(Write("seed.imap", mapper, kPlain));
        const char form = OtherForm(next);
        Put("imap_file", std::string(m.mName) + "-body-" + std::to_string(static_cast<int>(form)),
            std::string(1, FirstByte(false)) + form + body);
    }
}

// --- prop ---------------------------------------------------------------------------------------

// A prop input is split at its first 0xFF byte; the files of a seed must hold none, or the
// target would cut them short. Key names and values are chosen so that they do not.
bool HasSplitByte(const std::string &bytes) { return bytes.find('\xFF') != std::string::npos; }

void PropSeeds() {
    enum Keys { eInts = 1, eVectors = 2, eTexts = 4 };
    struct SetSpec {
        const char *mName;
        std::vector<const char *> mParents;
        int mKeys;
    };
    const std::vector<SetSpec> specs = {
        {"empty", {}, 0},
        {"ints", {}, eInts},
        {"mixed", {}, eInts | eVectors | eTexts},
        {"parent", {"base.prop"}, eInts},
        {"parent-vectors", {"base.prop"}, eInts | eVectors},
        {"self", {"fuzz.prop"}, eInts},
        {"two-parents", {"base.prop", "fuzz.prop"}, eInts | eTexts},
    };
    auto fill = [](PropertySet &set, int keys, int salt) {
        if (keys & eInts) {
            set.SetKeyValue<int>(Symbol("speed"), 12 + salt);
            set.SetKeyValue<int>(Symbol("a"), 3);
            set.SetKeyValue<bool>(Symbol("open"), true);
        }
        if (keys & eVectors) {
            set.SetKeyValue<float>(Symbol("scale"), 1.5f);
            Vector3 v;
            v.x = 1.0f;
            v.y = 2.0f;
            v.z = 0.5f;
            set.SetKeyValue<Vector3>(Symbol("position"), v);
            Color c;
            c.r = 0.5f;
            c.g = 0.25f;
            c.b = 1.0f;
            c.a = 1.0f;
            set.SetKeyValue<Color>(Symbol("tint"), c);
        }
        if (keys & eTexts) {
            set.SetKeyValue<String>(Symbol("title"), String("door"));
            set.SetKeyValue<Symbol>(Symbol("tag"), Symbol("wood"));
        }
    };
    auto write = [&](const SetSpec &spec, int salt, const Storage &s) {
        PropertySet set;
        for (const char *parent : spec.mParents)
            set.mParentList.PushBack(Handle<PropertySet>(Cache().RetrieveObject(parent, nullptr)));
        fill(set, spec.mKeys, salt);
        const std::string file = Write("seed.prop", set, s);
        // Writing asked whether the parents exist: the records that learnt "no" go again.
        set.mParentList.Clear();
        HandleObjectInfo::RemoveOrphanedRecords();
        return file;
    };
    // The second file, "base.prop": a parent with keys of its own, which names the first in turn
    // ("-loop") for the seeds whose first file names it.
    const SetSpec base{"base", {}, eInts | eTexts};
    const SetSpec baseLoop{"base-loop", {"fuzz.prop"}, eInts};
    size_t next = 0;
    int made = 0;
    for (const SetSpec &spec : specs) {
        for (const SetSpec *second : {&base, &baseLoop}) {
            if (second == &baseLoop && spec.mParents.empty())
                continue;
            const std::string suffix = second == &baseLoop ? "-loop" : "";
            // Whole files as the engine writes them.
            for (const Storage &s : kStorages) {
                const std::string first = write(spec, 0, s), parent = write(*second, 1, s);
                if (HasSplitByte(first) || HasSplitByte(parent))
                    continue;
                Put("prop_file", std::string(spec.mName) + suffix + "-" + s.mName,
                    std::string(1, FirstByte(true)) + '\0' + first + '\xFF' + parent);
                ++made;
            }
            // Bodies behind the target's class table, which lists the set and its flags only:
            // sets whose values need no other class.
            if ((spec.mKeys & eVectors) != 0)
                continue;
            const std::string first = PlainBody(write(spec, 0, kPlain)), parent = PlainBody(write(*second, 1, kPlain));
            if (HasSplitByte(first) || HasSplitByte(parent))
                continue;
            const char form = OtherForm(next);
            Put("prop_file", std::string(spec.mName) + suffix + "-body-" + std::to_string(static_cast<int>(form)),
                std::string(1, FirstByte(false)) + form + first + '\xFF' + parent);
            ++made;
        }
    }
    if (made < 8)
        Fail("most prop seeds hold a 0xFF byte: choose other key names or values");
}

// --- rules --------------------------------------------------------------------------------------

LogicGroup::LogicItem *Item(LogicGroup &group, const char *name) { return group.GetItem(String(name), true); }

// Collections that reach each part of the form: empty, a rule of each group type with keys of
// the common types and all three per-key maps, nested groups, several rules, run-once.
void FillRules(Rules &rules, int which) {
    if (which == 0)
        return;
    Rule *rule = rules.AddRule(String("open.door"));
    LogicGroup::LogicItem *item = Item(rule->mConditions, "");
    item->SetKeyValue<int>(Symbol("Keys"), 1);
    item->SetKeyValue<bool>(Symbol("Open"), false);
    item->mKeyComparisonList[Symbol("Keys")] = LogicGroup::eGreaterOrEqual;
    item->mKeyNegateList[Symbol("Open")] = true;
    LogicGroup::LogicItem *action = Item(rule->mActions, "Guybrush");
    action->SetKeyValue<int>(Symbol("Keys"), 1);
    action->mKeyActionList[Symbol("Keys")] = LogicGroup::eSubtract;
    Item(rule->mActions, "")->SetKeyValue<bool>(Symbol("Open"), true);
    if (which == 1)
        return;
    item->SetKeyValue<float>(Symbol("Time"), 2.5f);
    item->SetKeyValue<String>(Symbol("Name"), String("door"));
    item->mKeyComparisonList[Symbol("Time")] = LogicGroup::eLess;
    rule->mAgentCategory = "doors";
    // Nested groups in the else branch (a group with groups and no items).
    rule->mElse.mGroupOperator = LogicGroup::eAny;
    rule->mElse.mLogicGroups.Add(LogicGroup(LogicGroup::eAny, LogicGroup::eAction));
    rule->mElse.mLogicGroups[0].GetItem(String(), true)->SetKeyValue<int>(Symbol("Tries"), 1);
    rule->mElse.mLogicGroups[0].GetItem(String(), true)->mKeyActionList[Symbol("Tries")] = LogicGroup::eAdd;
    rule->mElse.mLogicGroups.Add(LogicGroup(LogicGroup::eAll, LogicGroup::eAction));
    rule->mElse.mLogicGroups[1].mLogicGroups.Add(LogicGroup(LogicGroup::eAll, LogicGroup::eAction));
    rule->mElse.mLogicGroups[1].mLogicGroups[0].GetItem(String("Elaine"), true)->SetKeyValue<int>(Symbol("Mood"), 2);
    Rule *second = rules.AddRule(String("second"));
    second->ToggleRunOnce();
    second->mConditions.mOperator = LogicGroup::eAny;
    Item(second->mConditions, "")->SetKeyValue<int>(Symbol("Tries"), 3);
    Item(second->mConditions, "")->mKeyComparisonList[Symbol("Tries")] = LogicGroup::eGreater;
    Item(second->mActions, "")->SetKeyValue<int>(Symbol("Keys"), 5);
    if (which == 2)
        return;
    for (int i = 0; i < 6; ++i) {
        Rule *extra = rules.AddRule(String("rule") + String(std::to_string(i).c_str()));
        Item(extra->mConditions, "")->SetKeyValue<int>(Symbol("Step"), i);
        Item(extra->mConditions, "")->mKeyComparisonList[Symbol("Step")] = static_cast<LogicGroup::Comparison>(i % 5);
        Item(extra->mActions, "")->SetKeyValue<int>(Symbol("Step"), i + 1);
    }
}

void RulesSeeds() {
    InitGameLogicProperties();
    size_t next = 0;
    for (int which = 0; which < 4; ++which) {
        const std::string name = "rules" + std::to_string(which);
        Rules rules;
        FillRules(rules, which);
        // Whole files (input choice 1).
        for (const Storage &s : kStorages)
            Put("rules_file", name + "-" + s.mName, std::string("\x01\x00", 2) + Write("seed.rules", rules, s));
        // The body behind the target's class table (choice 0).
        const std::string body = PlainBody(Write("seed.rules", rules, kPlain));
        const char form = OtherForm(next);
        Put("rules_file", name + "-body-" + std::to_string(static_cast<int>(form)), std::string(1, '\0') + form + body);
    }
    // The target's own sample file, whole (choice 2 with nothing spliced in) and cut at a few
    // places (choice 3), and with a few bytes overwritten at a few places.
    Put("rules_file", "sample", std::string("\x02\x00", 2));
    for (int at : {16, 160}) {
        Put("rules_file", "sample-cut-" + std::to_string(at), std::string(1, '\x03') + static_cast<char>(at));
        Put("rules_file", "sample-changed-" + std::to_string(at),
            std::string(1, '\x02') + static_cast<char>(at) + std::string("\x02\x00\x00\x00", 4));
    }
    ReleaseGameLogicProperties();
    PropertySet::ProcessModifiedSets();
    Cache().ReleaseAllNonPurgeable();
    Cache().FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

// --- scenes -------------------------------------------------------------------------------------

// The scenes of the sample the scene_file target writes its companion files for (the prop file,
// the module set and the second scene are written here too, so that the entries name their
// parents): nothing, one agent, the whole sample; whole, as bodies, and the target's own sample
// file whole, cut and changed.
void SceneSeeds() {
    using namespace scene_samples;
    PropertySet module, parentSet;
    module.mPropertyFlags.mFlags = Scene::ePropsFromFile;
    Write(kModuleSet, module, kPlain);
    Write(kParentSet, parentSet, kPlain);
    Handle<PropertySet> moduleSet(Cache().RetrieveObject(kModuleSet, nullptr)), parent(Cache().RetrieveObject(kParentSet, nullptr));
    size_t next = 0;
    for (int which = 0; which < 3; ++which) {
        const std::string name = "scene" + std::to_string(which);
        Scene scene;
        scene.mName = "fuzz.scene";
        FillSample(scene, which, moduleSet, parent, Handle<Scene>(String(kOtherScene)), Handle<Scene>(String("fuzz.scene")));
        // Whole files (input choice 1).
        for (const Storage &s : kStorages)
            Put("scene_file", name + "-" + s.mName, std::string("\x01\x00", 2) + Write("seed.scene", scene, s));
        // The body behind the target's class table (choice 0).
        const std::string body = PlainBody(Write("seed.scene", scene, kPlain));
        const char form = OtherForm(next);
        Put("scene_file", name + "-body-" + std::to_string(static_cast<int>(form)), std::string(1, '\0') + form + body);
    }
    // The target's own sample, whole (choice 2 with nothing spliced in), cut (choice 3) and with
    // a few bytes overwritten (choice 2).
    Put("scene_file", "sample", std::string("\x02\x00", 2));
    for (int at : {8, 64, 200}) {
        Put("scene_file", "sample-cut-" + std::to_string(at), std::string(1, '\x03') + static_cast<char>(at));
        Put("scene_file", "sample-changed-" + std::to_string(at),
            std::string(1, '\x02') + static_cast<char>(at) + std::string("\xFF\xFF\xFF\x7F", 4));
    }
    moduleSet.Clear();
    parent.Clear();
    PropertySet::ProcessModifiedSets();
    Cache().ReleaseAllNonPurgeable();
    Cache().FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

// --- save games ---------------------------------------------------------------------------------

// Saves our writer makes, with and without a thumbnail trailer (the capture is a stand-in: the
// texture is the empty one the save games make, counted as captured), and one naming
// "prefs.prop", whole (input choice 1);
// and the save_game target's own sample whole, cut and changed.
void SaveGameSeeds() {
    metastream_test::MemoryDirectory &dir = Files().mDirectory;
    Files().mFileSystem.SetRootDirectory(FileStore::eRootUser, &dir);
    SaveGameHooks &hooks = SaveGameHooks::Get();
    const SaveGameHooks saved = hooks;
    hooks.mpHasCapturedImage = [](const HandleBase &) { return true; };
    {
        Handle<PropertySet> journal = CreateRuntimePropertySet("journal.prop");
        journal->SetKeyValue<int>(Symbol("Entries"), 3);
        journal->SetKeyValue<String>(Symbol("Last"), String("dock"));
        if (!SaveGame::Save("empty", false))
            Fail("cannot write a save");
        Handle<PropertySet> bag = CreateRuntimePropertySet("bag.prop");
        bag->SetKeyValue<float>(Symbol("Weight"), 2.5f);
        if (!SaveGame::Save("plain", false))
            Fail("cannot write a save");
        SaveGame::CacheSaveGameImage();
        if (!SaveGame::Save("pictured", true))
            Fail("cannot write a save with a thumbnail");
        // A save that names the preferences among its runtime sets, as an older engine's could.
        Handle<PropertySet> prefs = CreateRuntimePropertySet("prefs.prop");
        prefs->SetKeyValue<float>(Symbol("Volume Music"), 0.25f);
        if (!SaveGame::Save("prefs", false))
            Fail("cannot write a save naming the preferences");
    }
    for (const char *name : {"empty", "plain", "pictured", "prefs"}) {
        const std::string file = dir.Get(std::string(name) + ".save");
        Put("save_game", name, std::string("\x01\x00", 2) + file);
        dir.DeleteFile(String(name) + ".save");
    }
    Put("save_game", "sample", std::string("\x02\x00", 2));
    for (int at : {8, 64, 200}) {
        Put("save_game", "sample-cut-" + std::to_string(at), std::string(1, '\x03') + static_cast<char>(at));
        Put("save_game", "sample-changed-" + std::to_string(at),
            std::string(1, '\x02') + static_cast<char>(at) + std::string("\xFF\xFF\xFF\x7F", 4));
    }
    hooks = saved;
    SaveGame::ClearRuntimeProperties(true);
    PropertySet::ProcessModifiedSets();
    Cache().ReleaseAllNonPurgeable();
    Cache().FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

} // namespace

// --- registered types ---------------------------------------------------------------------------

void RegisteredTypeSeeds() {
    InitializeAllMetaClassDescriptions();
    // The target's list: every listed type that can be made and stored, read in list order.
    std::vector<MetaClassDescription *> types;
    for (MetaClassDescription *d : typereg_test::ListedDescriptions())
        if (typereg_test::CanMake(d) && typereg_test::IsStored(d))
            types.push_back(d);
    // One object of each type, as it is made, written one after another: a body the target reads
    // from start to end, in each magic form.
    // A new note entry is stamped with the local time of its making; the seeds' entries carry one
    // fixed date instead, so that every run writes the same bytes.
    MetaClassDescription *const noteEntry = GetMetaClassDescription<Note::Entry>();
    std::tm fixedDate = {};
    fixedDate.tm_year = 126;
    fixedDate.tm_mon = 0;
    fixedDate.tm_mday = 2;
    fixedDate.tm_hour = 12;
    fixedDate.tm_yday = 1;
    fixedDate.tm_wday = 5;
    auto writeAll = [&](MetaStream &stream) {
        for (size_t i = 0; i < types.size(); ++i) {
            void *object = types[i]->New();
            if (object == nullptr)
                continue;
            if (types[i] == noteEntry)
                static_cast<Note::Entry *>(object)->mStamp.Set(fixedDate);
            const int result = PerformMetaSerialize(object, types[i], nullptr, &stream);
            types[i]->Delete(object);
            if (result != eMetaOpSucceed)
                Fail(std::string("writing a new ") + types[i]->GetTypeName().c_str() + " failed");
        }
        return static_cast<int>(eMetaOpSucceed);
    };
    const std::string body = PlainBody(WriteStream("seed.types", false, writeAll));
    for (size_t form = 0; form < metastream_test::AllMagicForms().size(); ++form)
        Put("registered_types", "all-form" + std::to_string(form),
            std::string(1, FirstByte(false)) + static_cast<char>(form) + body);
}

void ResourceFileSeeds() {
    Cache();
    ImapSeeds();
    PropSeeds();
    RulesSeeds();
    SceneSeeds();
    SaveGameSeeds();
}

} // namespace fuzz_seeds
