// The stored layouts of the graph-dialog types as the format defines them, and the version number
// each must carry in a stream's class table, worked out here from those layouts alone: a type's
// number is the CRC-32 (zlib's) over its block mark (four 0xFF bytes when its objects sit in a
// block, four zero bytes when written bare), then each serialised member's name and the member
// type's own number (four bytes, least significant first). Members flagged 0x1, and members whose
// type is flagged 0x1, take no part. Nothing here asks the engine for a number.
//
// The families (every DCArray, Map and Set instance, every handle) share one layout each, so an
// instance is named by the family its type name starts with.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/Core/Reflection/RecordTestSupport.h"

namespace dlg_test {

// One serialised member or base class of a stored type. Of these fields, mName and the number of
// mType go into the owner's version number. mFlags only decides whether the member counts at all,
// so two rows that differ just in 0x20 or 0x40 yield the same number.
struct StoredMember {
    const char *mName;
    // Must be a key of the table below or start with one of the four family prefixes, because
    // StoredVersionNumber looks it up through StoredLayoutOf, which throws for an unknown name.
    // The spelling is matched exactly, including "class " and the space in "> >".
    const char *mType; // the type's name as the platform spells it
    // StoredVersionNumber reads bit 0x1 alone. Values combine by OR: 0x30 on a base class is 0x10
    // with 0x20, and it still counts because 0x1 is clear.
    uint32_t mFlags;   // 0x10 base class, 0x1 not serialised, 0x2 never in a block
};

// A type and its members in the order they are hashed. A checksum depends on order, so members
// must stay in the sequence given even where a base class is not first: DlgNodeChore lists three
// fields before Baseclass_DlgNode, and DlgChild has mName between its bases.
struct StoredLayout {
    const char *mType;
    // Only bits 0x2 and 0x1 affect a number. For example, int has 0x6, which contains 0x2 and so
    // is bare, while class String has 0x4 and sits in a block. The remaining bits are carried
    // along but not hashed.
    uint32_t mClassFlags; // 0x2 written bare, 0x1 not serialised
    std::vector<StoredMember> mMembers;
};

// The number every type without members that is written bare carries.
constexpr uint32_t kBareLeafNumber = 0x2144DF1C;

// Every layout the graph-dialog types reach, leaves and families included.
inline const std::vector<StoredLayout> &DialogStoredLayouts() {
    // Built once on first use and constant afterwards, so references to its rows stay valid for
    // the rest of the run. The member types must form no cycle, since StoredVersionNumber recurses
    // through them and remembers a number only once it is finished. LogicGroup holds an array of
    // LogicGroup and still ends, because the array resolves to the "class DCArray<>" row, which
    // does not name its element type. A new member type needs its own row unless it belongs to a
    // family.
    static const std::vector<StoredLayout> layouts = {
        // Leaves and the types of the core.
        {"int", 0x6, {}},
        {"unsigned int", 0x6, {}},
        {"unsigned long", 0x6, {}},
        {"unsigned __int64", 0x6, {}},
        {"bool", 0x6, {}},
        {"float", 0x6, {}},
        {"class String", 0x4, {}},
        {"class Symbol", 0x400002, {{"mCrc64", "unsigned __int64", 0}}},
        {"class Flags", 0x2, {{"mFlags", "int", 0}}},
        {"class ContainerInterface", 0, {}},
        {"class DCArray<>", 0x100,
         {{"Baseclass_ContainerInterface", "class ContainerInterface", 0x10}, {"mSize", "int", 0}, {"mCapacity", "int", 0}}},
        {"class Map<>", 0x100, {{"Baseclass_ContainerInterface", "class ContainerInterface", 0x10}}},
        {"class Set<>", 0x100, {{"Baseclass_ContainerInterface", "class ContainerInterface", 0x10}}},
        {"class HandleBase", 0, {}},
        {"class Handle<>", 0x20004, {{"Baseclass_HandleBase", "class HandleBase", 0x10}}},
        {"class EnumBase", 0x21, {}},
        {"class UID::Owner", 0, {{"miUniqueID", "int", 0x20}}},
        {"class UID::Generator", 0, {{"miNextUniqueID", "int", 0}}},
        {"class DependencyLoader<1>", 0x100000, {}},
        {"class LanguageResProxy", 0, {{"mID", "unsigned int", 0}}},
        {"class LocalizationRegistry",
         0,
         {{"mFlagIndexMap", "class Map<class String,int,struct std::less<class String> >", 0},
          {"mFlagIndexMapReverse", "class Map<int,class String,struct std::less<int> >", 0}}},
        {"class LanguageDB",
         0,
         {{"Baseclass_UID::Owner", "class UID::Owner", 0x10},
          {"Baseclass_UID::Generator", "class UID::Generator", 0x10},
          {"mLanguageResources", "class Map<unsigned long,class LanguageRes,struct std::less<unsigned long> >", 0},
          {"mRegistry", "class LocalizationRegistry", 0},
          {"mFlags", "class Flags", 0},
          {"mProjectID", "unsigned long", 0},
          {"mExpandedIDRanges", "class DCArray<struct ProjectDatabaseIDPair>", 0}}},
        {"class LogicGroup",
         0,
         {{"mOperator", "int", 0},
          {"mItems", "class Map<class String,class LogicGroup::LogicItem,struct std::less<class String> >", 0},
          {"mLogicGroups", "class DCArray<class LogicGroup>", 0},
          {"mGroupOperator", "int", 0},
          {"mType", "int", 0},
          {"mName", "class String", 0}}},
        {"class Rule",
         0x804,
         {{"mName", "class String", 0},
          {"mFlags", "class Flags", 0},
          {"mConditions", "class LogicGroup", 0},
          {"mActions", "class LogicGroup", 0},
          {"mElse", "class LogicGroup", 0},
          {"mAgentCategory", "class String", 0}}},

        // Ids, owners, links and chain heads.
        {"class DlgObjID", 0, {{"mID", "class Symbol", 0}}},
        {"class DlgObjIDOwner", 0, {{"mDlgObjID", "class DlgObjID", 0x20}}},
        {"class TaskOwner", 0, {{"mTaskID", "unsigned long", 0x20}}},
        {"class DlgNodeLink",
         0,
         {{"Baseclass_DlgObjIDOwner", "class DlgObjIDOwner", 0x10}, {"mRequiredCCType", "int", 0}}},
        {"class DlgChainHead",
         0,
         {{"Baseclass_DlgObjIDOwner", "class DlgObjIDOwner", 0x10}, {"mLink", "class DlgNodeLink", 0}}},
        {"class DlgObjIDAndDlg", 0, {{"mID", "class DlgObjID", 0}, {"mDlg", "class Handle<class Dlg>", 0}}},
        {"struct DlgNodeInstanceSequence::ElemInstanceData",
         0,
         {{"mElemID", "class DlgObjID", 0}, {"miCurNumUsesRemaining", "int", 0}}},
        {"struct DlgNodeInstanceParallel::ElemInstanceData", 0, {{"mElemID", "class DlgObjID", 0}}},

        // Visibility conditions, conditions and condition sets.
        {"class DlgDownstreamVisibilityConditions",
         0,
         {{"mNodeTypeFlags", "class Flags", 0}, {"mMaxNumNodeEvals", "int", 0}}},
        {"class DlgVisibilityConditions",
         0x8,
         {{"mbDiesOff", "bool", 0},
          {"mFlags", "class Flags", 0x20},
          {"mDownstreamVisCond", "class DlgDownstreamVisibilityConditions", 0},
          {"mScriptVisCond", "class String", 0}}},
        {"class DlgVisibilityConditionsOwner", 0, {{"mVisCond", "class DlgVisibilityConditions", 0}}},
        {"class DlgCondition", 0x8, {{"Baseclass_DlgObjIDOwner", "class DlgObjIDOwner", 0x30}}},
        {"class DlgConditionSet", 0, {}},
        {"class DlgConditionRule",
         0,
         {{"Baseclass_DlgCondition", "class DlgCondition", 0x10}, {"mRule", "class Rule", 0}}},
        {"class DlgConditionTime",
         0,
         {{"Baseclass_DlgCondition", "class DlgCondition", 0x10},
          {"mDurationClass", "int", 0x40},
          {"mSeconds", "float", 0}}},
        {"class DlgConditionInput", 0, {{"Baseclass_DlgCondition", "class DlgCondition", 0x10}}},

        // Object properties and the property groups.
        {"class DlgObjectProps", 0x8, {{"mFlags", "class Flags", 0}}},
        {"class DlgObjectPropsOwner", 0, {{"mDlgObjectProps", "class DlgObjectProps", 0}}},
        {"class DlgObjectPropsMap", 0, {}},
        {"class DlgObjectPropsMap::GroupDefinition",
         0,
         {{"Baseclass_UID::Owner", "class UID::Owner", 0x10},
          {"mGroupCat", "int", 0x20},
          {"mVer", "int", 0x20},
          {"mhProps", "class Handle<class PropertySet>", 0x20}}},
        {"class DlgSystemSettings",
         0,
         {{"mPropsMapUser", "class DlgObjectPropsMap", 0}, {"mPropsMapProduction", "class DlgObjectPropsMap", 0}}},

        // The node, child and child-set bases, folders.
        {"class DlgChildSet", 0, {{"mChildren", "class DCArray<class Ptr<class DlgChild> >", 0x20}}},
        {"class DlgNode",
         0x8,
         {{"Baseclass_DlgObjIDOwner", "class DlgObjIDOwner", 0x30},
          {"Baseclass_DlgVisibilityConditionsOwner", "class DlgVisibilityConditionsOwner", 0x10},
          {"Baseclass_DlgObjectPropsOwner", "class DlgObjectPropsOwner", 0x10},
          {"Baseclass_TaskOwner", "class TaskOwner", 0x10},
          {"mPrev", "class DlgNodeLink", 0x20},
          {"mNext", "class DlgNodeLink", 0x20},
          {"mName", "class Symbol", 0x20},
          {"mFlags", "class Flags", 0x20},
          {"mChainContextTypeID", "int", 0x20}}},
        {"class DlgChild",
         0x8,
         {{"Baseclass_DlgChainHead", "class DlgChainHead", 0x30},
          {"mName", "class Symbol", 0},
          {"Baseclass_DlgVisibilityConditionsOwner", "class DlgVisibilityConditionsOwner", 0x10},
          {"Baseclass_DlgObjectPropsOwner", "class DlgObjectPropsOwner", 0x10}}},
        {"class DlgFolderChild", 0, {{"Baseclass_DlgChild", "class DlgChild", 0x10}}},
        {"class DlgFolder",
         0x8,
         {{"Baseclass_DlgObjIDOwner", "class DlgObjIDOwner", 0x30},
          {"Baseclass_DlgChildSet", "class DlgChildSet", 0x30},
          {"Baseclass_TaskOwner", "class TaskOwner", 0x10},
          {"mName", "class Symbol", 0}}},

        // Choices.
        {"class DlgChoice",
         0x8,
         {{"Baseclass_DlgChild", "class DlgChild", 0x10}, {"Baseclass_DlgConditionSet", "class DlgConditionSet", 0x10}}},
        {"class DlgChoicesChildPre", 0x8, {{"Baseclass_DlgChild", "class DlgChild", 0x10}}},
        {"class DlgChoicesChildPost", 0x8, {{"Baseclass_DlgChild", "class DlgChild", 0x10}}},
        {"class DlgChildSetChoice", 0, {{"Baseclass_DlgChildSet", "class DlgChildSet", 0x10}}},
        {"class DlgChildSetChoicesChildPre", 0, {{"Baseclass_DlgChildSet", "class DlgChildSet", 0x10}}},
        {"class DlgChildSetChoicesChildPost", 0, {{"Baseclass_DlgChildSet", "class DlgChildSet", 0x10}}},
        {"class DlgNodeChoices",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10},
          {"mChoices", "class DlgChildSetChoice", 0x20},
          {"mPreChoice", "class DlgChildSetChoicesChildPre", 0x20},
          {"mPostChoice", "class DlgChildSetChoicesChildPost", 0x20}}},

        // Conditional, sequence and parallel nodes with their children and child sets.
        {"class DlgConditionalCase", 0x8, {{"Baseclass_DlgChild", "class DlgChild", 0x10}}},
        {"class DlgChildSetConditionalCase", 0, {{"Baseclass_DlgChildSet", "class DlgChildSet", 0x10}}},
        {"class DlgNodeConditional",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10}, {"mCases", "class DlgChildSetConditionalCase", 0x20}}},
        {"class DlgNodeCriteria::EnumTestT",
         0x8008,
         {{"mVal", "int", 0x40}, {"Baseclass_EnumBase", "class EnumBase", 0x10}}},
        {"class DlgNodeCriteria::EnumThresholdT",
         0x8008,
         {{"mVal", "int", 0x40}, {"Baseclass_EnumBase", "class EnumBase", 0x10}}},
        {"class DlgNodeCriteria::EnumDefaultResultT",
         0x8008,
         {{"mVal", "int", 0x40}, {"Baseclass_EnumBase", "class EnumBase", 0x10}}},
        {"class DlgNodeCriteria",
         0,
         {{"mTestType", "class DlgNodeCriteria::EnumTestT", 0},
          {"mFlagsThreshold", "class DlgNodeCriteria::EnumThresholdT", 0},
          {"mCriteriaThreshold", "class DlgNodeCriteria::EnumThresholdT", 0},
          {"mDefaultResult", "class DlgNodeCriteria::EnumDefaultResultT", 0},
          {"mClassFlags", "class Flags", 0},
          {"mClassIDs", "class Set<int,struct std::less<int> >", 0}}},
        {"class DlgNodeSequence::Element",
         0x8,
         {{"Baseclass_DlgChild", "class DlgChild", 0x10}, {"mRepeat", "int", 0x40}, {"mPlayPosition", "int", 0x40}}},
        {"class DlgNodeSequence::DlgChildSetElement", 0, {{"Baseclass_DlgChildSet", "class DlgChildSet", 0x10}}},
        {"class DlgNodeSequence",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10},
          {"mElements", "class DlgNodeSequence::DlgChildSetElement", 0x20},
          {"mPlaybackMode", "int", 0x40},
          {"mLifetimeMode", "int", 0x40},
          {"mElemUseCriteria", "class DlgNodeCriteria", 0x20}}},
        {"class DlgNodeParallel::PElement", 0x8, {{"Baseclass_DlgChild", "class DlgChild", 0x10}}},
        {"class DlgNodeParallel::DlgChildSetElement", 0, {{"Baseclass_DlgChildSet", "class DlgChildSet", 0x10}}},
        {"class DlgNodeParallel",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10},
          {"mPElements", "class DlgNodeParallel::DlgChildSetElement", 0x20},
          {"mElemUseCriteria", "class DlgNodeCriteria", 0x20}}},

        // The other node kinds.
        {"class DlgNodeChore",
         0x8,
         {{"mChore", "class Handle<class Chore>", 0},
          {"mPriority", "int", 0},
          {"mLooping", "bool", 0},
          {"Baseclass_DlgNode", "class DlgNode", 0x10}}},
        {"class DlgNodeIdle",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10},
          {"mhIdle", "class Handle<class Chore>", 0},
          {"mOverrideOptionTime", "int", 0x40},
          {"mOverrideOptionStyle", "int", 0x40},
          {"mTransitionTimeOverride", "float", 0},
          {"mTransitionStyleOverride", "int", 0x20},
          {"mIdleSlot", "int", 0x20}}},
        {"class DlgNodeScript",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10},
          {"mScriptText", "class String", 0x20},
          {"mbBlocking", "bool", 0},
          {"mbExecuteOnInstanceRetire", "bool", 0}}},
        {"class DlgNodeLogic", 0x8, {{"Baseclass_DlgNode", "class DlgNode", 0x10}, {"mRule", "class Rule", 0}}},
        {"class DlgNodeWait",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10}, {"Baseclass_DlgConditionSet", "class DlgConditionSet", 0x10}}},
        {"class DlgNodeJump",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10},
          {"mJumpToLink", "class DlgNodeLink", 0x20},
          {"mJumpToName", "class Symbol", 0},
          {"mJumpTargetClass", "int", 0x40},
          {"mJumpBehavior", "int", 0x40},
          {"mhJumpToDlg", "class Handle<class Dlg>", 0}}},
        {"class DlgNodeExit", 0x8, {{"Baseclass_DlgNode", "class DlgNode", 0x10}}},
        {"class DlgNodeStart", 0x8, {{"Baseclass_DlgNode", "class DlgNode", 0x10}}},
        {"class DlgNodeCancelChoices",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10}, {"mCancelGroup", "int", 0x20}}},
        {"class DlgNodeText",
         0x8,
         {{"Baseclass_DlgNode", "class DlgNode", 0x10}, {"mLangResProxy", "class LanguageResProxy", 0x20}}},
        {"class DlgNodeNotes", 0x8, {{"Baseclass_DlgNode", "class DlgNode", 0x10}, {"mNoteText", "class String", 0x20}}},

        // Exchanges and their lines.
        {"struct DlgNodeExchange::Entry", 0, {{"mID", "int", 0}, {"mType", "int", 0x40}}},
        {"class DlgLine",
         0,
         {{"Baseclass_UID::Owner", "class UID::Owner", 0x10}, {"mLangResProxy", "class LanguageResProxy", 0}}},
        {"class DlgLineCollection",
         0,
         {{"Baseclass_UID::Generator", "class UID::Generator", 0x10},
          {"mLines", "class Map<int,class DlgLine,struct std::less<int> >", 0}}},
        {"class DlgNodeExchange",
         0x8,
         {{"mhChore", "class Handle<class Chore>", 0},
          {"Baseclass_DlgNode", "class DlgNode", 0x10},
          {"mEntries", "class DCArray<struct DlgNodeExchange::Entry>", 0x20}}},

        // The dialog.
        {"class Dlg",
         0x8,
         {{"Baseclass_DlgObjIDOwner", "class DlgObjIDOwner", 0x30},
          {"Baseclass_TaskOwner", "class TaskOwner", 0x10},
          {"mName", "class String", 0x20},
          {"mVersion", "int", 0x20},
          {"mDefFolderID", "class DlgObjID", 0x20},
          {"mLangDB", "class LanguageDB", 0x20},
          {"mProjectID", "unsigned long", 0x20},
          {"mResourcePath", "class String", 0x20},
          {"mChronology", "int", 0},
          {"mFlags", "class Flags", 0x20},
          {"mDependencies", "class DependencyLoader<1>", 0x20}}},
    };
    // Handing out a reference lets StoredLayoutOf return rows of this same vector without copying
    // or dangling.
    return layouts;
}

// The graph-dialog types whose numbers a dialog file's class table may carry: every described
// dialog type and the dialog's own container and handle instances.
inline const std::vector<const char *> &GraphDialogTypeNames() {
    // The lambda runs once, on the first call, and itself triggers the building of the layout
    // table. The two statics are therefore always made in the right order, whichever function a
    // test calls first.
    static const std::vector<const char *> names = [] {
        std::vector<const char *> dialogTypes;
        // Table names come first, in table order, followed by the container and handle instances
        // listed by hand.
        for (const StoredLayout &layout : DialogStoredLayouts()) {
            const std::string name = layout.mType;
            // A plain, case-sensitive substring test, so nested types such as "struct
            // DlgNodeExchange::Entry" are taken too, while shared types such as "class Rule" and
            // "class LanguageDB" stay out. TaskOwner is named outright because its name lacks
            // "Dlg". What is pushed is layout.mType, a string literal, and not a pointer into the
            // local name, which dies at the end of each pass.
            if (name.find("Dlg") != std::string::npos || name == "class TaskOwner")
                dialogTypes.push_back(layout.mType);
        }
        // The table holds families only under empty brackets, such as "class DCArray<>", which the
        // "Dlg" test above cannot match, so the dialog's instances have to be spelled out here.
        // None of them is a row of the table, so no name is added twice. Each gets its number from
        // its family: all the DCArray entries carry the same one. A further instance that a dialog
        // file may carry has to be added by hand.
        for (const char *instance :
             {"class DCArray<class DlgObjID>", "class Set<class DlgObjID,struct DlgObjIDLess>",
              "class Map<class DlgObjID,int,struct DlgObjIDLess>", "class DCArray<struct DlgNodeExchange::Entry>",
              "class DCArray<struct DlgNodeInstanceSequence::ElemInstanceData>",
              "class DCArray<struct DlgNodeInstanceParallel::ElemInstanceData>", "class DCArray<class DlgObjIDAndDlg>",
              "class Map<int,class DlgLine,struct std::less<int> >", "class Handle<class Dlg>",
              "class Handle<class DlgSystemSettings>", "class DCArray<class Ptr<class DlgChild> >"})
            dialogTypes.push_back(instance);
        return dialogTypes;
    }();
    return names;
}

// The layout a type name stands for: its own, or its family's.
inline const StoredLayout &StoredLayoutOf(const std::string &type) {
    // Stays equal to the given name unless a family prefix matches, so ordinary types are looked
    // up as they are.
    std::string key = type;
    // rfind with position 0 tests the start of the name only, so a family name nested deeper in
    // the arguments does not count. At most one of the four prefixes can match. For example,
    // "class DCArray<class Ptr<class DlgChild> >" becomes "class DCArray<>", and "class
    // Handle<class Chore>" becomes "class Handle<>".
    for (const char *family : {"class DCArray<", "class Map<", "class Set<", "class Handle<"})
        if (type.rfind(family, 0) == 0 && type != std::string(family) + ">")
            key = std::string(family) + ">";
    // Compares the text, not the pointers, and the first matching row wins. Names shortened by
    // CleanedTypeName do not match, since the rows keep their "class " and "struct " prefixes.
    for (const StoredLayout &layout : DialogStoredLayouts())
        if (key == layout.mType)
            return layout;
    // Failing loudly keeps a missing row from turning into a wrong number. The message quotes the
    // name as the caller gave it, not the family key, so the missing instance can be found.
    throw std::out_of_range("no stored layout for " + type);
}

// The version number of a type from the layouts alone.
inline uint32_t StoredVersionNumber(const std::string &type) {
    // Remembers finished numbers, as shared types such as class Flags and class DlgNode are
    // reached by many paths. The key is the full name, not the family, so two DCArray instances
    // get separate entries holding equal numbers.
    static std::map<std::string, uint32_t> known;
    auto found = known.find(type);
    if (found != known.end())
        return found->second;
    // Throws for an unknown type before anything is stored for it, so a failed lookup leaves no
    // entry for this name and fails again on the next call.
    const StoredLayout &layout = StoredLayoutOf(type);
    // Filled in layout order, which is the order ExpectedVersionCrc receives them in; sorting or
    // grouping them would change the number.
    std::vector<std::pair<std::string, uint32_t>> members;
    for (const StoredMember &member : layout.mMembers) {
        // A member drops out through its own flag or through its type's. No row of the table sets
        // 0x1 on a member, so the skips come from class EnumBase, whose class flags 0x21 contain
        // 0x1. In DlgNodeCriteria::EnumTestT that leaves mVal alone. The member's flag is tested
        // first, so a member marked 0x1 would not even need a layout for its type.
        if ((member.mFlags & 0x1) != 0 || (StoredLayoutOf(member.mType).mClassFlags & 0x1) != 0)
            continue;
        // The recursion goes depth first and ends at types without counted members. A change low
        // down therefore spreads upwards: altering class Symbol changes DlgObjID, then
        // DlgObjIDOwner, then every type that derives from or contains it.
        members.emplace_back(member.mName, StoredVersionNumber(member.mType));
    }
    // The first argument is true for a type written in a block, which means 0x2 is clear. DlgNode
    // has 0x8, and 0x8 & 0x2 is 0, so it is a block; class Symbol has 0x400002, so it is bare. For
    // int, bare and without members, the recipe hashes four zero bytes and gives kBareLeafNumber.
    // The type's own name is not passed in, so DlgNodeExit and DlgNodeStart, with the same flags
    // and the same single base, share a number.
    const uint32_t number = record_test::ExpectedVersionCrc((layout.mClassFlags & 0x2) == 0, members);
    // Stored only after all member numbers are known, so the map never holds a half-made value.
    // The recursion above may have added entries since the first lookup, which is why this is a
    // fresh access by key.
    known[type] = number;
    return number;
}

// A type name cleaned as stored type hashes take it: no "class ", "struct ", "std::" or spaces.
inline std::string CleanedTypeName(std::string name) {
    // The order matters: "class " and "struct " end in a space, so the single space has to be cut
    // last, or "class DlgNode" would turn into "classDlgNode" and keep its prefix. Each search
    // restarts from the beginning until nothing is found, which removes every occurrence,
    // including those inside template arguments. For example, "class Map<int,class DlgLine,struct
    // std::less<int> >" ends as "Map<int,DlgLine,less<int>>", and "unsigned long" as
    // "unsignedlong".
    for (const std::string &cut : {std::string("class "), std::string("struct "), std::string("std::"), std::string(" ")})
        for (size_t at = name.find(cut); at != std::string::npos; at = name.find(cut))
            name.erase(at, cut.size());
    // The parameter was taken by value, so the caller's string is unchanged. A name with nothing
    // to cut comes back as it was, and an empty one stays empty.
    return name;
}

} // namespace dlg_test
