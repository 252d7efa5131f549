// The graph dialog's node, child and condition kinds: the kind registries and factories, each
// kind's defaults and stored form (from bytes assembled here from the layout tables and from
// tools/generators/dlog_resources.py), the exchange's collections (its note block the note
// collection tools/generators/language_resources.py writes), the criteria's enumerations,
// copies, and bodies cut short or naming the wrong kinds.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Acting/ActingCommands.h"
#include "Animation/Chores/Chore.h"
#include "Core/Reflection/MetaOperations.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/PreferenceReactions.h"
#include "Language/LanguageResProxy.h"
#include "Render/Device/K7Texture.h"
#include "tests/Dialog/Graph/DlgEngineKinds.h"
#include "tools/demo-pack/DialogRecipe.h"

using namespace dlg_test;

namespace {

// IDs here are built from text through Symbol, the same route IdentOf takes for the stored bytes,
// so an ID set on a node in memory and one assembled for a body agree as long as their texts do.
DlgObjID KindsID(const char *text) { return DlgObjID(Symbol(text)); }

// A signed value goes through U32 by a conversion modulo 2 to the 32nd, so negative numbers keep
// their two's complement bytes: -999 in DefaultVisibility becomes 0xFFFFFC19.
std::string I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
// Takes the four bytes of the float as the host holds them, with no reordering. The expected
// bodies therefore match when the host's byte order is the stream's; 0.75f is 0x3F400000 and gives
// 00 00 40 3F on a little-endian machine.
std::string F32(float f) { return std::string(reinterpret_cast<const char *>(&f), 4); }
// The text whose hash stands for an unset link. NodePart and ChildPart put it behind their links
// through LinkOf, so it has to hash to what a null DlgObjID writes; if the two part ways, the
// comparisons with assembled node and child parts fail together.
const std::string kNullIDText = "_*_**_TheEnd_**_*_";

// The layout pieces, assembled from the stored layout tables (every structured member sits in a
// block; numbers, bools, Flags and Symbols are bare).
std::string IdentOf(const std::string &text) { return Block(Sym(Symbol(text.c_str()))); }
// The ID sits in two nested blocks, the ID's own and that of the part which owns it. The same
// shape serves for an object's own ID and for the target inside a link, which is why LinkOf builds
// on it.
std::string OwnerOf(const std::string &text) { return Block(IdentOf(text)); }
std::string LinkOf(const std::string &target, int32_t cc) { return Block(OwnerOf(target) + I32(cc)); }
// The "0" is the character, not a zero byte: bools in these bodies are the digits '0' and '1', as
// the chore and script bodies also show. A zero byte in its place would be a different body of the
// same length, which is easy to overlook when comparing.
std::string DefaultVisibility() {
    return Block(Block(std::string("0") + U32(0) + Block(U32(0) + I32(-999)) + Block(Text(""))));
}
std::string DefaultProps() { return Block(Block(U32(0))); }
// A node part with every field at its default but the id, the flags and the chain-context type.
std::string NodePart(const std::string &id, uint32_t flags, int32_t cc) {
    // The type `cc` is written three times: as the type each of the two links requires and as the
    // node's own type at the end. A test that changes it on a node has to change all three members
    // to match. Both links get the same null target and type, so a body made here can't tell which
    // of the two comes first.
    return Block(OwnerOf(id) + DefaultVisibility() + DefaultProps() + Block(U32(0)) + LinkOf(kNullIDText, cc) +
                 LinkOf(kNullIDText, cc) + Sym(Symbol("")) + U32(flags) + I32(cc));
}
// The link inside a child part is fixed at a null target requiring type 1, the value a child made
// directly has. A child with a real link or another required type needs its bytes assembled by
// hand.
std::string ChildPart(const std::string &id) {
    return Block(Block(OwnerOf(id) + LinkOf(kNullIDText, 1)) + Sym(Symbol("")) + DefaultVisibility() + DefaultProps());
}
// A handle is stored as the name of its object in one block, so HandleOf("") is the form of a
// handle that was not set, as for the chore of a new node.
std::string HandleOf(const std::string &name) { return Block(Text(name)); }

// Node kinds in the table's type-id order: type id, class flags, the chain-context type a factory
// gives (0x01 makes Action, 0x04 Data, the rest stay Unspecified).
struct KindRow {
    int32_t type;
    const char *name;
    uint32_t flags;
    // Follows from the flags column: Exchange has 0x51, which holds bit 0x01, giving 2; Text has
    // 0x54, which holds 0x04, giving 3; Start has 0x42 with neither bit, giving 1. No row holds
    // both bits, so the table does not say which would win.
    int32_t cc;
};
// The tests that walk this table look records up by type ID or count them, so the order of the
// rows does not matter to them. The order of registration differs from this one and is checked
// against a list of its own. A new node kind needs a row here and a place in that list.
const KindRow kNodeKinds[] = {
    {1, "Choices", 0x61, 2},   {2, "Conditional", 0x62, 1}, {3, "Chore", 0x01, 2},   {4, "Exchange", 0x51, 2},
    {5, "Exit", 0x01, 2},      {6, "Idle", 0x01, 2},        {7, "Jump", 0x02, 1},    {8, "Logic", 0x01, 2},
    {9, "Script", 0x01, 2},    {10, "Sequence", 0x62, 1},   {11, "Start", 0x42, 1},  {12, "Text", 0x54, 3},
    {13, "Wait", 0x01, 2},     {14, "Notes", 0x08, 1},      {15, "Cancel Choices", 0x01, 2},
    {16, "Parallel", 0x62, 1},
};

// Fixture for the tests of single kinds and whole dialogs. Its helpers put a class table in front
// of an assembled body, store the result in the memory folder and read it back, either straight
// into an object of a given type (ReadKind) or as a dialog through a handle (LoadDialog). The
// first gives access to the operation's result and the stream's state, the second yields a pointer
// or null.
class DlgKinds : public EngineKindsFixture {
protected:
    // The log is cleared after the base set-up, so whatever registering the kinds or creating the
    // preferences logged can't be taken for a message of the test itself. Tests that expect an
    // empty log or count lines depend on this order.
    void SetUp() override {
        EngineKindsFixture::SetUp();
        mLog.Clear();
    }
    // The blocking default for script nodes is set through a free function and outlasts the nodes
    // and the fixture. Putting it back to false here keeps the test that turns it on from changing
    // what later tests see in a new script node.
    void TearDown() override {
        SetScriptNodeBlockingDefault(false);
        EngineKindsFixture::TearDown();
    }

    // Every type a dialog body of the engine's kinds may name, for the class table.
    static std::vector<MetaClassDescription *> KindTypes() {
        // Both WrapKinds and DialogClasses draw on this list, so a type added here reaches the
        // single-object bodies and the whole dialogs alike. The list starts from the types of
        // plain dialogs and appends those of the engine's kinds, together with the value types
        // their members hold.
        std::vector<MetaClassDescription *> types = DialogTypes();
        const std::vector<MetaClassDescription *> more = {
            GetMetaClassDescription<Dlg>(), GetMetaClassDescription<DlgNodeChoices>(),
            GetMetaClassDescription<DlgNodeChore>(), GetMetaClassDescription<DlgNodeIdle>(),
            GetMetaClassDescription<DlgNodeScript>(), GetMetaClassDescription<DlgNodeLogic>(),
            GetMetaClassDescription<DlgNodeWait>(), GetMetaClassDescription<DlgNodeJump>(),
            GetMetaClassDescription<DlgNodeExit>(), GetMetaClassDescription<DlgNodeStart>(),
            GetMetaClassDescription<DlgNodeCancelChoices>(), GetMetaClassDescription<DlgNodeText>(),
            GetMetaClassDescription<DlgNodeNotes>(), GetMetaClassDescription<DlgNodeConditional>(),
            GetMetaClassDescription<DlgNodeSequence>(), GetMetaClassDescription<DlgNodeParallel>(),
            GetMetaClassDescription<DlgNodeExchange>(), GetMetaClassDescription<DlgChoice>(),
            GetMetaClassDescription<DlgChoicesChildPre>(), GetMetaClassDescription<DlgChoicesChildPost>(),
            GetMetaClassDescription<DlgConditionalCase>(), GetMetaClassDescription<DlgNodeSequence::Element>(),
            GetMetaClassDescription<DlgNodeParallel::PElement>(), GetMetaClassDescription<DlgChildSetChoice>(),
            GetMetaClassDescription<DlgChildSetChoicesChildPre>(),
            GetMetaClassDescription<DlgChildSetChoicesChildPost>(),
            GetMetaClassDescription<DlgChildSetConditionalCase>(),
            GetMetaClassDescription<DlgNodeSequence::DlgChildSetElement>(),
            GetMetaClassDescription<DlgNodeParallel::DlgChildSetElement>(), GetMetaClassDescription<DlgNodeCriteria>(),
            GetMetaClassDescription<DlgNodeCriteria::EnumTestT>(),
            GetMetaClassDescription<DlgNodeCriteria::EnumThresholdT>(),
            GetMetaClassDescription<DlgNodeCriteria::EnumDefaultResultT>(), GetMetaClassDescription<DlgConditionRule>(),
            GetMetaClassDescription<DlgConditionTime>(), GetMetaClassDescription<DlgConditionInput>(),
            GetMetaClassDescription<DlgLine>(), GetMetaClassDescription<DlgLineCollection>(),
            GetMetaClassDescription<Map<int, DlgLine>>(), GetMetaClassDescription<DCArray<DlgNodeExchange::Entry>>(),
            GetMetaClassDescription<DlgNodeExchange::Entry>(), GetMetaClassDescription<LanguageResProxy>(),
            GetMetaClassDescription<Handle<Chore>>(), GetMetaClassDescription<Handle<Dlg>>(),
            GetMetaClassDescription<Rule>(), GetMetaClassDescription<LogicGroup>(),
            GetMetaClassDescription<UID::Generator>(), GetMetaClassDescription<Set<int>>(),
            GetMetaClassDescription<float>(), GetMetaClassDescription<NoteCollection>(),
            GetMetaClassDescription<Note>(), GetMetaClassDescription<Note::Entry>(),
            GetMetaClassDescription<DateStamp>(), GetMetaClassDescription<UID::Owner>()};
        types.insert(types.end(), more.begin(), more.end());
        return types;
    }
    std::string WrapKinds(const std::string &body) {
        // The class table lists the full set of types whatever the body holds, so a body need not
        // be inspected to build its header. The same magic form, the second of the list, is used
        // by LoadDialog and by the test that cuts the body.
        return metastream_test::GenerateStream(metastream_test::AllMagicForms()[1],
                                               metastream_test::ClassesOf(KindTypes()), body);
    }
    // Reads an object of type T from a body; the operation's result and whether the stream failed.
    template <class T> int ReadKind(const std::string &body, T &object, bool *failed = nullptr) {
        // The same file name is overwritten on each call, so several reads in one test don't need
        // names of their own. The stream is opened directly on that name and no handle is
        // involved.
        mFs.mDirectory.Put("kind.bin", WrapKinds(body));
        MetaStream stream;
        if (!stream.Open(String("kind.bin"), MetaStream::eMetaStream_Read))
            return -1;
        const int result = PerformMetaSerialize(&object, GetMetaClassDescription<T>(), nullptr, &stream);
        // Asked after the operation, because a read can end with a result and still leave the
        // stream marked as failed. When the stream does not open, the function has already
        // returned -1 and `failed` keeps whatever the caller had in it.
        if (failed != nullptr)
            *failed = stream.HasFailed();
        return result;
    }
    // The class table of an empty dialog as our writer writes it, with the kinds' types added.
    // The classes our writer lists for `model` (an empty dialog when none is given), and the
    // kinds' classes it lacks.
    std::vector<metastream_test::GeneratedClass> DialogClasses(Dlg *model = nullptr) {
        Dlg empty;
        // WriteBody is called here for what it leaves behind: it stores the whole file as
        // "written.bin", whose class table is taken apart below. Its returned body is not needed,
        // but the call has to come before that file is fetched.
        WriteBody(model != nullptr ? *model : empty);
        std::vector<metastream_test::GeneratedClass> classes;
        std::string ignored;
        EXPECT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("written.bin"), classes, ignored));
        // Classes are compared by clean name and added when missing, so the entries our writer
        // listed come first and keep their form. The inner loop also sees entries appended by
        // earlier rounds, which means a type named twice in KindTypes still ends up in the table
        // once.
        for (const metastream_test::GeneratedClass &more : metastream_test::ClassesOf(KindTypes())) {
            bool present = false;
            for (const metastream_test::GeneratedClass &have : classes)
                present = present || have.mCleanName == more.mCleanName;
            if (!present)
                classes.push_back(more);
        }
        return classes;
    }
    // `model` is for dialogs whose content brings in classes that neither an empty dialog nor
    // KindTypes lists, such as the logic items in the rules of the demo's talk. The classes are
    // gathered first, then the file is put, and the handle loads it by name. The dialog returned
    // belongs to the handle's object, so callers don't delete it.
    Dlg *LoadDialog(const std::string &name, const std::string &body, Dlg *model = nullptr) {
        const std::vector<metastream_test::GeneratedClass> classes = DialogClasses(model);
        mFs.mDirectory.Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], classes, body));
        return Handle<Dlg>(String(name.c_str())).GetObject();
    }
};

// ---- Registries and factories ------------------------------------------------------------------

TEST_F(DlgKinds, TheRegistriesHoldSixteenNodeAndSixChildKindsInRegistrationOrder) {
    // Registration order is not type-ID order: 15 comes first, 14 sits between 8 and 9, and 16
    // between 10 and 11. Moving a registration call changes this list even when the kinds
    // themselves stay the same.
    const int32_t nodeOrder[] = {15, 1, 2, 3, 4, 5, 6, 7, 8, 14, 9, 10, 16, 11, 12, 13};
    const auto &nodes = DlgNodeClassInfo::GetRegistry();
    ASSERT_EQ(nodes.GetSize(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(nodes[i]->mTypeID, nodeOrder[i]) << i;
    const int32_t childOrder[] = {100, 101, 102, 104, 103, 107};
    // The owner is the node kind whose child set holds the child: 100 to 102 belong to Choices
    // (1), 104 to Conditional (2), 103 to Sequence (10) and 107 to Parallel (16). The three arrays
    // run in step, so an insertion has to be made at the same place in each.
    const int32_t ownerOrder[] = {1, 1, 1, 2, 10, 16};
    const char *childNames[] = {"Choice", "Pre-Choice", "Post-Choice", "Case", "Element", "PElement"};
    const auto &children = DlgChildClassInfo::GetRegistry();
    ASSERT_EQ(children.GetSize(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(children[i]->mTypeID, childOrder[i]) << i;
        EXPECT_EQ(children[i]->mOwnerTypeID, ownerOrder[i]) << i;
        EXPECT_EQ(children[i]->mName, Symbol(childNames[i])) << i;
        ASSERT_NE(children[i]->mpPrototype, nullptr);
        EXPECT_EQ(children[i]->mpPrototype->GetTypeID(), childOrder[i]);
    }
}

// Records are compared by address, not just by content: the look-up by ID, the look-up by name and
// the prototype's own GetClassInfo have to arrive at one and the same record. Code that compares
// class-info pointers depends on that.
TEST_F(DlgKinds, LookUpsByTypeIDAndNameAnswerTheTablesRecordsAndNullOutsideIt) {
    for (const KindRow &row : kNodeKinds) {
        SCOPED_TRACE(row.name);
        Ptr<DlgNodeClassInfo> info = DlgNodeClassInfo::FindByTypeID(row.type);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->mTypeID, row.type);
        EXPECT_EQ(info->mClassFlags, row.flags);
        EXPECT_EQ(info->mName, Symbol(row.name));
        EXPECT_EQ(DlgNodeClassInfo::FindByTypeID(row.type).get(), info.get()) << "the second look-up, cached";
        EXPECT_EQ(DlgNodeClassInfo::FindByName(Symbol(row.name)).get(), info.get());
        ASSERT_NE(info->mpPrototype, nullptr);
        EXPECT_EQ(info->mpPrototype->GetTypeID(), row.type);
        EXPECT_EQ(info->mpPrototype->GetClassInfo(), info.get());
    }
    // Zero and 17 are the values just outside the range of 1 to 16, where a look-up that indexed
    // without a check would go wrong first.
    EXPECT_EQ(DlgNodeClassInfo::FindByTypeID(0), nullptr);
    EXPECT_EQ(DlgNodeClassInfo::FindByTypeID(17), nullptr);
    EXPECT_EQ(DlgChildClassInfo::FindByTypeID(105), nullptr) << "folder children are not registered";
    EXPECT_EQ(DlgChildClassInfo::FindByTypeID(106), nullptr);
    ASSERT_NE(DlgChildClassInfo::FindByTypeID(107), nullptr);
    // A folder child answers a class info although the registry does not hold one for it, so a
    // null from FindByTypeID(105) does not mean that the kind has no record. Its owner type, 18,
    // is likewise outside the registered node kinds.
    DlgFolderChild folderChild;
    ASSERT_NE(folderChild.GetClassInfo(), nullptr);
    EXPECT_EQ(folderChild.GetClassInfo()->mTypeID, 105);
    EXPECT_EQ(folderChild.GetClassInfo()->mOwnerTypeID, 18);
    EXPECT_EQ(folderChild.GetClassInfo()->mName, Symbol("Folder Child"));
    Ptr<DlgNodeClassInfo> cancel = DlgNodeClassInfo::FindByName(Symbol("Cancel Choices"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->mTypeID, 15);
    // The registered name has a space in it and is matched as a whole, so the class-like spelling
    // without the space finds nothing.
    EXPECT_EQ(DlgNodeClassInfo::FindByName(Symbol("CancelChoices")), nullptr);
}

// Registering appends to the registries, so a stale record or a second copy would show as a wrong
// size. The look-up by name between the two calls checks that clearing also empties what the
// look-ups answer from.
TEST_F(DlgKinds, ClearingAndRegisteringAgainHoldsEachKindOnce) {
    ClearDlgNodeAndChildClasses();
    EXPECT_EQ(DlgNodeClassInfo::GetRegistry().GetSize(), 0);
    EXPECT_EQ(DlgChildClassInfo::GetRegistry().GetSize(), 0);
    EXPECT_EQ(DlgNodeClassInfo::FindByName(Symbol("Choices")), nullptr);
    RegisterDlgNodeAndChildClasses();
    ASSERT_EQ(DlgNodeClassInfo::GetRegistry().GetSize(), 16);
    ASSERT_EQ(DlgChildClassInfo::GetRegistry().GetSize(), 6);
    for (const KindRow &row : kNodeKinds) {
        // With 16 records in the registry and 16 different type IDs in the table, finding each ID
        // exactly once leaves no room for a record of another kind or for a duplicate.
        int seen = 0;
        for (const Ptr<DlgNodeClassInfo> &info : DlgNodeClassInfo::GetRegistry())
            seen += info->mTypeID == row.type ? 1 : 0;
        EXPECT_EQ(seen, 1) << row.name;
    }
}

TEST_F(DlgKinds, FactoriesMakeNodesOfTheirKindWithTheChainContextTheFlagsGive) {
    for (const KindRow &row : kNodeKinds) {
        SCOPED_TRACE(row.name);
        Ptr<DlgNodeClassInfo> info = DlgNodeClassInfo::FindByTypeID(row.type);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->mpFactory, nullptr);
        // The raw pointer is taken out of the returned Ptr and given to the unique_ptr, which
        // deletes the node at the end of the round. This rests on the temporary Ptr not destroying
        // the node when it goes at the end of the statement.
        std::unique_ptr<DlgNode> node(info->mpFactory->Create().get());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTypeID(), row.type);
        EXPECT_EQ(node->GetClassFlags(), row.flags);
        EXPECT_EQ(node->mChainContextTypeID, row.cc);
        EXPECT_EQ(node->GetClassInfo(), info.get());
    }
}

// Makes each child kind the way a reader has to, knowing the description and not the C++ type. The
// prototype supplies the description, New the object and CastToBase the DlgChild inside it.
// Elements of sequences and of parallels share the label "Element:", so a label does not identify
// a kind; the type ID does.
TEST_F(DlgKinds, ChildKindsMadeThroughTheirDescriptionsAnswerTypeAndLabel) {
    struct {
        int32_t type;
        const char *label;
    } const rows[] = {{100, "Choice:"},   {101, "Pre Choice:"}, {102, "Post Choice:"},
                      {104, "Case:"},     {103, "Element:"},    {107, "Element:"}};
    for (const auto &row : rows) {
        Ptr<DlgChildClassInfo> info = DlgChildClassInfo::FindByTypeID(row.type);
        ASSERT_NE(info, nullptr) << row.type;
        MetaClassDescription *desc = info->mpPrototype->GetObjectMetaClassDescription();
        void *whole = desc->New();
        ASSERT_NE(whole, nullptr);
        // New returns the address of the whole object as a void pointer, and the DlgChild part
        // need not start there. CastToBase applies the offset; casting `whole` straight to
        // DlgChild would be wrong for a class with another base in front.
        auto *child = static_cast<DlgChild *>(desc->CastToBase(whole, GetMetaClassDescription<DlgChild>()));
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->GetTypeID(), row.type);
        EXPECT_EQ(child->GetTypeLabel(), String(row.label));
        EXPECT_EQ(child->GetClassInfo(), info.get());
        // Delete gets the address New returned, not the DlgChild pointer, since the description
        // destroys and frees the whole object.
        desc->Delete(whole);
    }
}

// ---- Defaults ------------------------------------------------------------------------------------

TEST_F(DlgKinds, NewNodesAndConditionsStartWithTheTablesDefaults) {
    // These objects are made directly, without a factory, so what is checked is the constructors'
    // own work. The stored-form tests further down lean on the same values: members they don't set
    // appear in the assembled bytes with the defaults listed here, such as the idle node's
    // transition style of 4.
    DlgNodeChore chore;
    EXPECT_EQ(chore.mPriority, 100);
    EXPECT_FALSE(chore.mLooping);
    DlgNodeIdle idle;
    EXPECT_FLOAT_EQ(idle.mTransitionTimeOverride, 0.25f);
    EXPECT_EQ(idle.mTransitionStyleOverride, 4);
    EXPECT_EQ(idle.mIdleSlot, 1);
    EXPECT_EQ(idle.mOverrideOptionTime, DlgNodeIdle::eUseDefaults);
    EXPECT_EQ(idle.mOverrideOptionStyle, DlgNodeIdle::eUseDefaults);
    DlgNodeSequence sequence;
    EXPECT_EQ(sequence.mPlaybackMode, 1);
    EXPECT_EQ(sequence.mLifetimeMode, 3);
    EXPECT_EQ(sequence.mElemUseCriteria.mTestType.mVal, 1);
    EXPECT_EQ(sequence.mElemUseCriteria.mFlagsThreshold.mVal, 1);
    EXPECT_EQ(sequence.mElemUseCriteria.mCriteriaThreshold.mVal, 1);
    EXPECT_EQ(sequence.mElemUseCriteria.mDefaultResult.mVal, 2);
    EXPECT_EQ(sequence.mElemUseCriteria.mClassFlags.mFlags, 0u);
    EXPECT_EQ(sequence.mElemUseCriteria.mClassIDs.GetSize(), 0);
    DlgNodeSequence::Element element;
    EXPECT_EQ(element.mRepeat, 2);
    EXPECT_EQ(element.mPlayPosition, 1);
    DlgConditionTime time;
    EXPECT_EQ(time.mDurationClass, 1);
    EXPECT_FLOAT_EQ(time.mSeconds, 1.0f);
    DlgNodeJump jump;
    EXPECT_EQ(jump.mJumpToLink.GetID(), DlgObjID::Null());
    EXPECT_EQ(jump.mJumpToLink.mRequiredCCType, 1);
    EXPECT_EQ(jump.mJumpTargetClass, 1);
    EXPECT_EQ(jump.mJumpBehavior, 1);
    DlgNodeCancelChoices cancel;
    EXPECT_EQ(cancel.mCancelGroup, 1);
    // The child-set maps name each kind's own sets.
    DlgNodeChoices choices;
    EXPECT_EQ(choices.mChildSets.GetSize(), 3);
    EXPECT_EQ(choices.FindChildSet(Symbol("pre-choices")), &choices.mPreChoice);
    DCArray<Ptr<DlgChildSet>> sets;
    // GetChildSets returns the size of the array after the call, not the number of sets it added,
    // and it does not clear the array first. That is why the conditional node, which has one set,
    // answers 4 for the same array below. Callers that want one node's sets have to pass an empty
    // array.
    EXPECT_EQ(choices.GetChildSets(sets), 3);
    EXPECT_EQ(sets[0].get(), &choices.mPreChoice);
    EXPECT_EQ(sets[2].get(), &choices.mPostChoice);
    // The pre-choice set itself exists from the start, as the map look-up above shows; what is
    // null is the child in it, until one is added.
    EXPECT_EQ(choices.GetPreChoice(), nullptr);
    DlgNodeConditional conditional;
    EXPECT_EQ(conditional.GetChildSets(sets), 4) << "appended to the three already there";
    EXPECT_EQ(conditional.FindChildSet(Symbol("cases")), &conditional.mCases);
    EXPECT_EQ(sequence.FindChildSet(Symbol("elements")), &sequence.mElements);
    DlgNodeParallel parallel;
    EXPECT_EQ(parallel.FindChildSet(Symbol("pelements")), &parallel.mPElements);
}

// The default is copied into a node when it is made, so changing it later leaves existing nodes
// alone: `before` keeps false while `after` starts with true.
TEST_F(DlgKinds, AScriptNodeTakesTheBlockingDefaultWhenMadeAndAReadOneTheFilesValue) {
    DlgNodeScript before;
    EXPECT_FALSE(before.mbBlocking);
    SetScriptNodeBlockingDefault(true);
    DlgNodeScript after;
    EXPECT_TRUE(after.mbBlocking);
    EXPECT_FALSE(before.mbBlocking);
    // After the node part and the script's text come two bare bools, first the blocking flag
    // ('0'), then the one for running when the instance retires ('1'). They differ so that a swap
    // of the two would show.
    const std::string body = NodePart("s", 0, 2) + Block(Text("go()")) + "0" + "1";
    // Made while the default is still true, so its blocking flag starts as true and the false seen
    // after the read can come from the file and nowhere else.
    DlgNodeScript read;
    ASSERT_EQ(ReadKind(body, read), eMetaOpSucceed);
    EXPECT_FALSE(read.mbBlocking) << "the file's value";
    EXPECT_TRUE(read.mbExecuteOnInstanceRetire);
    EXPECT_EQ(read.mScriptText, String("go()"));
}

// ---- Stored forms assembled from the layout tables ---------------------------------------------

TEST_F(DlgKinds, TheChoreNodeStartsWithItsHandleAndWritesItsNodePartLast) {
    DlgNodeChore chore;
    chore.mDlgObjID = KindsID("c");
    chore.mPriority = 7;
    chore.mLooping = true;
    chore.mChainContextTypeID = 2;
    // The node is made directly, so no factory has given it the type of an action kind, and a
    // plain constructor leaves type 1 there. The node's own type and both links' required types
    // are set to 2 by hand because NodePart writes its one `cc` in those three places.
    chore.mPrev.mRequiredCCType = chore.mNext.mRequiredCCType = 2;
    // The order is handle, priority, looping flag, node part. Other kinds here, such as the idle
    // and the script node, start with the node part, so the layout of one kind can't be carried
    // over to another.
    const std::string assembled = HandleOf("") + I32(7) + "1" + NodePart("c", 0, 2);
    EXPECT_EQ(WriteBody(chore), assembled);
    DlgNodeChore read;
    ASSERT_EQ(ReadKind(assembled, read), eMetaOpSucceed);
    EXPECT_EQ(read.mPriority, 7);
    EXPECT_TRUE(read.mLooping);
    EXPECT_EQ(read.GetID(), KindsID("c"));
}

TEST_F(DlgKinds, TheIdleNodeWritesItsOptionsBeforeTheirValues) {
    DlgNodeIdle idle;
    idle.mDlgObjID = KindsID("i");
    idle.mOverrideOptionTime = DlgNodeIdle::eOverride;
    idle.mTransitionTimeOverride = 0.75f;
    idle.mIdleSlot = 3;
    // After the node part and the handle come both options, 2 for the time (override) and 1 for
    // the style (use defaults), then both values, 0.75 and 4, and last the slot. The style's 4 is
    // written even though its option says that the defaults apply, so the field is present in the
    // file whatever the option is.
    const std::string assembled =
        NodePart("i", 0, 1) + HandleOf("") + I32(2) + I32(1) + F32(0.75f) + I32(4) + I32(3);
    EXPECT_EQ(WriteBody(idle), assembled);
    DlgNodeIdle read;
    ASSERT_EQ(ReadKind(assembled, read), eMetaOpSucceed);
    EXPECT_EQ(read.mOverrideOptionTime, 2);
    EXPECT_FLOAT_EQ(read.mTransitionTimeOverride, 0.75f);
    EXPECT_EQ(read.mIdleSlot, 3);
}

TEST_F(DlgKinds, ASequenceElementWritesRepeatAndPositionAfterItsChildPart) {
    DlgNodeSequence::Element element;
    element.mDlgObjID = KindsID("e");
    element.mRepeat = DlgNodeSequence::Element::eIndefinitely;
    element.mPlayPosition = DlgNodeSequence::Element::eLast;
    // The named values stand in the file as plain numbers: eIndefinitely is 1 and eLast is 3.
    // Renumbering either enumeration would change what stored dialogs mean.
    const std::string assembled = ChildPart("e") + I32(1) + I32(3);
    EXPECT_EQ(WriteBody(element), assembled);
    DlgNodeSequence::Element read;
    ASSERT_EQ(ReadKind(assembled, read), eMetaOpSucceed);
    EXPECT_EQ(read.mRepeat, 1);
    EXPECT_EQ(read.mPlayPosition, 3);
    // A repeat outside the named values is kept as stored.
    DlgNodeSequence::Element odd;
    // The read succeeds with 12 instead of failing or clamping it, so code that switches on
    // mRepeat has to cope with numbers that have no name.
    ASSERT_EQ(ReadKind(ChildPart("e") + I32(12) + I32(1), odd), eMetaOpSucceed);
    EXPECT_EQ(odd.mRepeat, 12);
}

TEST_F(DlgKinds, ATimeConditionWritesItsDurationClassBeforeItsSeconds) {
    DlgConditionTime time;
    time.mDlgObjID = KindsID("t");
    time.mDurationClass = DlgConditionTime::eIndefinitely;
    time.mSeconds = 3.5f;
    // The base part of a condition is a single block around its owner part, much smaller than a
    // node's or a child's: no visibility, properties or link. The duration class is written as 2
    // although the seconds have no bearing on its name, and the 3.5 is kept beside it.
    const std::string assembled = Block(OwnerOf("t")) + I32(2) + F32(3.5f);
    EXPECT_EQ(WriteBody(time), assembled);
}

TEST_F(DlgKinds, TheExchangeWritesChoreNodeEntriesThenItsLineBlock) {
    DlgNodeExchange exchange;
    exchange.mDlgObjID = KindsID("x");
    // An entry is a pair of ID and type. Type 1 is a line and type 2 a note; the 3 used below is
    // neither, and stands for entries that the handling of lines and notes has to leave alone.
    exchange.mEntries.Add({5, DlgNodeExchange::Entry::eLine});
    exchange.mEntries.Add({9, 3});
    DlgLineCollection *lines = exchange.GetOrCreateLineCollection();
    lines->miNextUniqueID = 6;
    lines->mLines[5].miUniqueID = 5;
    lines->mLines[5].mLangResProxy.mID = 77;
    EXPECT_EQ(exchange.mFlags.mFlags, 0x2u);
    // Creating the line collection set bit 0x2, so the node part carries it. The entries block
    // holds the count 2 and the pairs (5, 1) and (9, 3). The collection follows: the next ID 6,
    // then a map of one line with key 5, the line's own ID 5 and its language record 77. The
    // line's ID is stored twice, as key and as member.
    const std::string assembled = HandleOf("") + NodePart("x", 0x2, 1) +
                                  Block(I32(2) + I32(5) + I32(1) + I32(9) + I32(3)) + Block(I32(6)) +
                                  Block(I32(1) + I32(5) + Block(I32(5)) + Block(U32(77)));
    EXPECT_EQ(WriteBody(exchange), assembled);
    DlgNodeExchange read;
    ASSERT_EQ(ReadKind(assembled, read), eMetaOpSucceed);
    ASSERT_NE(read.PeekLineCollection(), nullptr);
    EXPECT_EQ(read.PeekLineCollection()->miNextUniqueID, 6);
    ASSERT_NE(read.GetLine(5), nullptr);
    EXPECT_EQ(read.GetLine(5)->mLangResProxy.mID, 77u);
    ASSERT_EQ(read.mEntries.GetSize(), 2);
    EXPECT_EQ(read.mEntries[1].mType, 3);
    Set<LanguageResProxy *> proxies;
    EXPECT_EQ(read.CollectLangResProxies(proxies), 1);
    EXPECT_EQ(proxies.GetSize(), 1);
}

// ---- The exchange's collections ------------------------------------------------------------------

TEST_F(DlgKinds, AnEmptyLineCollectionIsNotWrittenAndItsEntriesGo) {
    DlgNodeExchange exchange;
    exchange.mDlgObjID = KindsID("x");
    exchange.mEntries.Add({1, DlgNodeExchange::Entry::eLine});
    exchange.mEntries.Add({4, 3});
    exchange.GetOrCreateLineCollection();
    EXPECT_EQ(exchange.mFlags.mFlags & 0x2u, 0x2u);
    // The expected body has flags 0 and one entry, (4, 3). The flags stand in the node part, ahead
    // of the entries, so the empty collection has to be dropped before the first of these bytes is
    // written; dropping it later would leave a bit in the file that promises a line block.
    const std::string assembled = HandleOf("") + NodePart("x", 0, 1) + Block(I32(1) + I32(4) + I32(3));
    EXPECT_EQ(WriteBody(exchange), assembled);
    // Writing is not a read-only act for an exchange: the clean-up is done on the node itself, so
    // a pointer to the collection taken before a write may no longer be valid after it.
    EXPECT_EQ(exchange.PeekLineCollection(), nullptr);
    EXPECT_EQ(exchange.mFlags.mFlags & 0x2u, 0u);
    ASSERT_EQ(exchange.mEntries.GetSize(), 1) << "the line entry is gone from the node in memory";
    EXPECT_EQ(exchange.mEntries[0].mType, 3) << "an entry of another type survives";
}

TEST_F(DlgKinds, GetLineOnANodeWithoutLinesLeavesAnEmptyCollectionAndItsBit) {
    DlgNodeExchange exchange;
    // Asking for a line creates the collection when there is none, so a failed look-up still
    // changes the node and its flags. PeekLineCollection is the way to look without that effect.
    // The next write removes the empty collection and the bit again.
    EXPECT_EQ(exchange.GetLine(3), nullptr);
    ASSERT_NE(exchange.PeekLineCollection(), nullptr);
    EXPECT_TRUE(exchange.PeekLineCollection()->IsEmpty());
    EXPECT_EQ(exchange.mFlags.mFlags & 0x2u, 0x2u);
    DCArray<int> ids;
    EXPECT_EQ(exchange.CollectEntryIDs(DlgNodeExchange::Entry::eNote, ids), 0);
}

TEST_F(DlgKinds, TwoEntriesNamingOneLineAreBothPurgedWithIt) {
    DlgNodeExchange exchange;
    DlgLineCollection *lines = exchange.GetOrCreateLineCollection();
    lines->mLines[2].miUniqueID = 2;
    lines->mLines[8].miUniqueID = 8;
    exchange.mEntries.Add({2, DlgNodeExchange::Entry::eLine});
    exchange.mEntries.Add({8, DlgNodeExchange::Entry::eLine});
    exchange.mEntries.Add({2, DlgNodeExchange::Entry::eLine});
    exchange.mEntries.Add({6, 3});
    // The entry with ID 6 and type 3 stays although no line has the ID 6: purging compares line
    // entries with the lines and does not judge entries of a type it doesn't know.
    exchange.PurgeDanglingEntries();
    EXPECT_EQ(exchange.mEntries.GetSize(), 4) << "nothing dangles yet";
    lines->mLines.Remove(2);
    exchange.PurgeDanglingEntries();
    ASSERT_EQ(exchange.mEntries.GetSize(), 2);
    EXPECT_EQ(exchange.mEntries[0].mID, 8);
    EXPECT_EQ(exchange.mEntries[1].mType, 3);
    DCArray<int> ids;
    EXPECT_EQ(exchange.CollectEntryIDs(DlgNodeExchange::Entry::eLine, ids), 1);
    // Passing true deletes the collection and clears its bit at once, without waiting for a write,
    // and takes the remaining line entry along. The entry of type 3 survives here as well.
    exchange.ClearLines(true);
    EXPECT_EQ(exchange.PeekLineCollection(), nullptr);
    EXPECT_EQ(exchange.mFlags.mFlags & 0x2u, 0u);
    ASSERT_EQ(exchange.mEntries.GetSize(), 1);
    EXPECT_EQ(exchange.mEntries[0].mType, 3);
}

TEST_F(DlgKinds, LinesUnderOneKeyReadAsOneAndClearRestartsTheGenerator) {
    // The map claims two entries and both have key 4; the first holds the line ID 4 with record
    // 10, the second the line ID 40 with record 20. One line is left after the read, so the size
    // of the map can be smaller than the count in the file.
    const std::string body = Block(I32(7)) + Block(I32(2) + I32(4) + Block(I32(4)) + Block(U32(10)) + I32(4) +
                                                   Block(I32(40)) + Block(U32(20)));
    DlgLineCollection lines;
    ASSERT_EQ(ReadKind(body, lines), eMetaOpSucceed);
    ASSERT_EQ(lines.mLines.GetSize(), 1);
    ASSERT_NE(lines.GetLine(4), nullptr);
    EXPECT_EQ(lines.GetLine(4)->miUniqueID, 40) << "the later entry's values";
    EXPECT_EQ(lines.GetLine(4)->mLangResProxy.mID, 20u);
    EXPECT_EQ(lines.GetLine(40), nullptr) << "look-ups use the key";
    EXPECT_EQ(lines.miNextUniqueID, 7);
    // Clearing sets the next ID from 7 back to 1, so IDs handed out afterwards can repeat those of
    // the removed lines. Entries that still name the old lines would then point at new ones.
    lines.Clear();
    EXPECT_TRUE(lines.IsEmpty());
    EXPECT_EQ(lines.miNextUniqueID, 1);
}

// The flag bits decide which blocks the reader expects after the entries. A set bit with nothing
// behind it has to end as a failed read, not as a node with an empty collection that looks
// complete.
TEST_F(DlgKinds, ExchangeFlagsNamingAbsentBlocksFailTheRead) {
    // Bit 0x2 with no line block behind the entries.
    DlgNodeExchange noLines;
    bool failed = false;
    EXPECT_EQ(ReadKind(HandleOf("") + NodePart("x", 0x2, 1) + Block(I32(0)), noLines, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    // Bit 0x1 with no note block, and with bytes that are no note collection (a note count far
    // beyond the bytes left).
    DlgNodeExchange notes;
    // `failed` still holds true from the read above. ReadKind overwrites it once its stream is
    // open, so the check below is about this read.
    EXPECT_EQ(ReadKind(HandleOf("") + NodePart("x", 0x1, 1) + Block(I32(0)), notes, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    DlgNodeExchange garbled;
    EXPECT_EQ(ReadKind(HandleOf("") + NodePart("x", 0x1, 1) + Block(I32(0)) + "anything", garbled, &failed),
              eMetaOpFail);
    EXPECT_TRUE(failed);
    // The collection exists even though its read failed, and it is left empty. Code that handles a
    // failed exchange can't take a collection that is there as a sign that its notes were read.
    ASSERT_NE(garbled.PeekNoteCollection(), nullptr);
    EXPECT_TRUE(garbled.PeekNoteCollection()->mNotes.IsEmpty());
}

// The note block: the generator's note collection (notes 2 "first" and 5 "second", next id 6)
// between the entries and the line block; read note by note, written back byte for byte. Emptied,
// the collection goes on the next write with its entries, and its bit is cleared.
TEST_F(DlgKinds, TheExchangeReadsAndWritesItsNoteBlockBeforeItsLineBlock) {
    std::ifstream in(std::string(NOTE_BODIES_DIR) + "/collection.notes.body", std::ios::binary);
    const std::string collection((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An ifstream on a missing file yields an empty string without an error, and the test would
    // then go on to compare bodies without a note block. Stopping here names the real cause.
    ASSERT_FALSE(collection.empty());
    const std::string lineBlock = Block(I32(6)) + Block(I32(1) + I32(5) + Block(I32(5)) + Block(U32(77)));
    const std::string assembled = HandleOf("") + NodePart("x", 0x3, 1) +
                                  Block(I32(3) + I32(2) + I32(2) + I32(5) + I32(1) + I32(5) + I32(2)) + collection +
                                  lineBlock;
    DlgNodeExchange read;
    mLog.Clear();
    ASSERT_EQ(ReadKind(assembled, read), eMetaOpSucceed);
    EXPECT_EQ(read.mFlags.mFlags & 0x3u, 0x3u);
    ASSERT_NE(read.PeekNoteCollection(), nullptr);
    EXPECT_EQ(read.PeekNoteCollection()->miNextUniqueID, 6);
    ASSERT_NE(read.GetNote(2), nullptr);
    ASSERT_NE(read.GetNote(5), nullptr);
    EXPECT_EQ(read.GetNote(3), nullptr);
    EXPECT_EQ(read.GetNote(2)->mName, String("first"));
    EXPECT_EQ(read.GetNote(5)->mName, String("second"));
    ASSERT_EQ(read.GetNote(2)->mEntries.GetSize(), 2);
    EXPECT_EQ(read.GetNote(2)->mEntries[0]->mText, String("Two."));
    EXPECT_EQ(read.GetNote(2)->mEntries[0]->mCategory, String("todo"));
    EXPECT_EQ(read.GetNote(5)->mEntries[0]->mAuthor, String("lead"));
    EXPECT_FALSE(Logged("incorrect internal name")) << "notes inside a dialog keep their names";
    ASSERT_NE(read.GetLine(5), nullptr);
    EXPECT_EQ(read.GetLine(5)->mLangResProxy.mID, 77u);
    // Compares the writing side with the same bytes, so the order of the blocks is checked in both
    // directions: entries, notes, lines.
    EXPECT_EQ(WriteBody(read), assembled);

    // A copy holds notes of its own.
    DlgNodeExchange copy(read);
    ASSERT_NE(copy.PeekNoteCollection(), nullptr);
    EXPECT_NE(copy.PeekNoteCollection(), read.PeekNoteCollection());
    EXPECT_NE(copy.GetNote(2), read.GetNote(2));
    EXPECT_EQ(copy.GetNote(5)->mName, String("second"));

    // Emptied: the note entries go now, the collection and its bit at the write.
    read.ClearNotes(false);
    // With the argument false, the two note entries leave at once while the collection object
    // stays. The entry (5, 1) remains although a note 5 has just gone, since it names the line of
    // that number.
    ASSERT_EQ(read.mEntries.GetSize(), 1);
    EXPECT_EQ(read.mEntries[0].mType, DlgNodeExchange::Entry::eLine);
    // The node part now says 0x2 and the note block is missing altogether, while the line block is
    // byte for byte the one that was read.
    EXPECT_EQ(WriteBody(read), HandleOf("") + NodePart("x", 0x2, 1) + Block(I32(1) + I32(5) + I32(1)) + lineBlock);
    EXPECT_EQ(read.PeekNoteCollection(), nullptr);
    // Cleared with delete: the bit goes at once.
    copy.ClearNotes(true);
    // The copy still had its notes after the original's were cleared, so this also shows that the
    // clean-up of one node does not reach the other.
    EXPECT_EQ(copy.PeekNoteCollection(), nullptr);
    EXPECT_EQ(copy.mFlags.mFlags & 0x1u, 0u);
    EXPECT_EQ(copy.mEntries.GetSize(), 1);
}

// ---- Copies ----------------------------------------------------------------------------------------

TEST_F(DlgKinds, CopiesOwnTheirChildSetsAndCollectionsAndDieApart) {
    // Each kind copied through its description and both destroyed (ASan sees a shared owner).
    auto makeChoice = [] {
        auto *choice = new DlgChoice();
        choice->AddCondition(new DlgConditionInput());
        return choice;
    };
    // The children are made with new and not deleted anywhere in the test: AddChild and
    // AddCondition hand them to their sets, which live inside the nodes on the stack. Each kind of
    // child set has at least one child here, so the comparison of children below has something to
    // compare.
    DlgNodeChoices choices;
    choices.mChoices.AddChild(makeChoice());
    choices.mPreChoice.AddChild(new DlgChoicesChildPre());
    DlgNodeConditional conditional;
    conditional.mCases.AddChild(new DlgConditionalCase());
    DlgNodeSequence sequence;
    sequence.mElements.AddChild(new DlgNodeSequence::Element());
    DlgNodeParallel parallel;
    parallel.mPElements.AddChild(new DlgNodeParallel::PElement());
    DlgNodeWait wait;
    wait.AddCondition(new DlgConditionTime());
    DlgNodeExchange exchange;
    exchange.GetOrCreateLineCollection()->mLines[1].miUniqueID = 1;
    DlgNodeLogic logic;
    DlgNode *originals[] = {&choices, &conditional, &sequence, &parallel, &wait, &exchange, &logic};
    for (DlgNode *original : originals) {
        MetaClassDescription *desc = original->GetObjectMetaClassDescription();
        SCOPED_TRACE(desc->mpTypeInfoName);
        // The copy is made from the whole object's address and its description, as for any node
        // whose C++ type isn't known. The DlgNode description names the base that is wanted, and
        // the cast from the void pointer below depends on getting exactly that base back.
        void *copyWhole = DlgPolymorphic::CopyThroughDescription(original->GetObjectAddress(), desc,
                                                                 GetMetaClassDescription<DlgNode>());
        ASSERT_NE(copyWhole, nullptr);
        auto *copy = static_cast<DlgNode *>(copyWhole);
        DCArray<Ptr<DlgChildSet>> mine, theirs;
        original->GetChildSets(mine);
        copy->GetChildSets(theirs);
        ASSERT_EQ(mine.GetSize(), theirs.GetSize());
        for (int i = 0; i < mine.GetSize(); ++i) {
            EXPECT_NE(mine[i].get(), theirs[i].get());
            EXPECT_EQ(mine[i]->GetNumChildren(), theirs[i]->GetNumChildren());
            if (mine[i]->GetNumChildren() > 0) {
                EXPECT_NE(mine[i]->GetChild(0), theirs[i]->GetChild(0)) << "children are copied, not shared";
            }
        }
        // The map holds plain pointers to sets that are members of the node. Copied member by
        // member it would still point into the original, and a look-up by name on the copy would
        // change the original's children, or touch freed memory once the original is gone.
        for (auto &entry : copy->mChildSets) {
            bool own = false;
            for (const Ptr<DlgChildSet> &set : theirs)
                own = own || set.get() == entry.second;
            EXPECT_TRUE(own) << "the copy's map names the copy's own sets";
        }
        // Deleted while the original is still alive; the original goes at the end of the test.
        // Something owned by both would be freed twice.
        delete copy;
    }
    DlgNodeExchange exchangeCopy(exchange);
    ASSERT_NE(exchangeCopy.PeekLineCollection(), nullptr);
    EXPECT_NE(exchangeCopy.PeekLineCollection(), exchange.PeekLineCollection());
    EXPECT_EQ(exchangeCopy.mFlags.mFlags & 0x2u, 0x2u);
    EXPECT_EQ(exchangeCopy.PeekLineCollection()->mLines.GetSize(), 1);
}

// ---- Enumerations --------------------------------------------------------------------------------

TEST_F(DlgKinds, CriteriaEnumerationsConvertExactTextsOnly) {
    MetaClassDescription *threshold = GetMetaClassDescription<DlgNodeCriteria::EnumThresholdT>();
    DlgNodeCriteria::EnumThresholdT value;
    String text("eAll");
    EXPECT_EQ(PerformMetaOperation(&value, threshold, nullptr, eMetaOpFromString, &text), eMetaOpSucceed);
    EXPECT_EQ(value.mVal, 2);
    // One wrong text differs in case, the other is cut short by a letter, so neither a look-up
    // that ignores case nor one that compares prefixes would pass. The target object keeps its
    // default of 1, since a failed conversion must not leave a half-set value.
    for (const char *wrong : {"eall", "eAl"}) {
        mLog.Clear();
        DlgNodeCriteria::EnumThresholdT kept;
        String source(wrong);
        EXPECT_EQ(PerformMetaOperation(&kept, threshold, nullptr, eMetaOpFromString, &source), eMetaOpFail);
        EXPECT_EQ(kept.mVal, 1) << wrong;
        EXPECT_TRUE(Logged(std::string("MetaOperation_FromString: EnumThresholdT - Enum value \"") + wrong +
                           "\" not found!"))
            << wrong;
    }
    DlgNodeCriteria::EnumTestT test;
    // 5 has no name in this enumeration. The conversion then fails and leaves the string as it
    // was, so a caller that ignores the result goes on with its old text.
    test.mVal = 5;
    String target("before");
    EXPECT_EQ(PerformMetaOperation(&test, GetMetaClassDescription<DlgNodeCriteria::EnumTestT>(), nullptr,
                                   eMetaOpToString, &target),
              eMetaOpFail);
    EXPECT_EQ(target, String("before"));
    EXPECT_TRUE(Logged("MetaOperation_Totring: EnumTestT - Value \"5\" not found!"));
    DlgNodeCriteria::EnumDefaultResultT result;
    EXPECT_EQ(PerformMetaOperation(&result, GetMetaClassDescription<DlgNodeCriteria::EnumDefaultResultT>(), nullptr,
                                   eMetaOpToString, &target),
              eMetaOpSucceed);
    EXPECT_EQ(target, String("eDefaultToNotPass"));
}

// ---- The switch and the text helpers ------------------------------------------------------------

class DlgSwitch : public DlgKinds {
protected:
    // Writes the file and empties the object cache, but does not reset the switch, which keeps an
    // answer of its own. Tests call ResetDialogSystemSwitch themselves when they want the file
    // read again. A null pointer writes a set without the version key, a case apart from having no
    // file.
    void PutVersion(const int32_t *version) {
        PropertySet set;
        if (version != nullptr)
            set.SetKeyValue<int32_t>(Symbol("Dialog System Version"), *version);
        std::string body;
        ASSERT_TRUE(metastream_test::WriteBody<PropertySet>(mFs.mDirectory, set, "dialog_system_info.prop", body));
        // A fresh look at the file: the cached set goes.
        mpCache->FlushAll();
    }
};

TEST_F(DlgSwitch, VersionTwoTurnsTheGraphDialogsOnAndEveryOtherValueLeavesThemOff) {
    ResetDialogSystemSwitch();
    EXPECT_FALSE(IsDialog20Enabled()) << "no file";
    // The accepted value 2 stands last, so the switch is on when the loop ends. The check below
    // needs that: the file then says 1 and the answer is still true.
    const int32_t values[] = {1, 3, 2};
    for (const int32_t v : values) {
        PutVersion(&v);
        ResetDialogSystemSwitch();
        EXPECT_EQ(IsDialog20Enabled(), v == 2) << v;
    }
    const int32_t off = 1;
    PutVersion(&off);
    EXPECT_TRUE(IsDialog20Enabled()) << "the answer is kept until a reset";
    ResetDialogSystemSwitch();
    EXPECT_FALSE(IsDialog20Enabled()) << "a reset reads the file again";
    ResetDialogSystemSwitch();
    PutVersion(nullptr);
    EXPECT_FALSE(IsDialog20Enabled()) << "no key";
}

TEST_F(DlgSwitch, TurningOnIsToldOnceAndTurningOffAfterwardsIsRefused) {
    ResetDialogSystemSwitch();
    // Turning off is accepted while the switch is still off, so the refusal tested at the end
    // depends on its having been turned on before.
    SetDialog20Enabled(false);
    EXPECT_FALSE(IsDialog20Enabled());
    SetDialog20Enabled(true);
    // The second call finds the switch on already and must not log again; the count of messages
    // below is what tells the two calls apart.
    SetDialog20Enabled(true);
    EXPECT_TRUE(IsDialog20Enabled());
    int enabled = 0;
    for (const filesystem_test::LoggedLine &line : mLog.Get())
        if (line.text.find("Dialog 2.0 Enabled") != std::string::npos) {
            ++enabled;
            EXPECT_EQ(line.level, 1);
            EXPECT_EQ(line.channel, "Dlg System");
        }
    EXPECT_EQ(enabled, 1);
    SetDialog20Enabled(false);
    EXPECT_TRUE(IsDialog20Enabled());
    EXPECT_TRUE(Logged("Can't disable Dialog 2.0 once enabled"));
}

TEST_F(DlgSwitch, HiddenIDsAndNodeTypeNames) {
    struct {
        const char *text;
        // Zero has three meanings here: no ID in the text, an ID that could not be used, and a
        // stored 0. The return value alone can't separate them; the logged message marks the
        // second.
        uint32_t id;
        // Null means that nothing at all may be logged for the row, not merely that no message is
        // expected.
        const char *message;
    } const rows[] = {
        {"Hello {id: 42} there", 42, nullptr},
        {"{ID:7}{id:8}", 0, "Error, line text \"{ID:7}{id:8}\" has more than one hidden ID"},
        {"{id:0}", 0, nullptr},
        {"{id:abc}", 0, "Error, cannot convert id from line text \"{id:abc}\" to a valid integer"},
        {"{id:12abc}", 12, nullptr},
        {"no id here", 0, nullptr},
        {"{id:99999999999}", 0, "Error, cannot convert id from line text \"{id:99999999999}\" to a valid integer"},
    };
    // Worth noting among the rows: the tag is matched without regard to case, since {ID:7} counts
    // as a hidden ID. A number is read up to the first character that isn't a digit, so 12abc
    // gives 12. 99999999999 is above 4294967295, the largest 32-bit value, and is reported just
    // like text without a number.
    for (const auto &row : rows) {
        mLog.Clear();
        EXPECT_EQ(ParseLineTextHiddenID(String(row.text), String("id"), "{", "}"), row.id) << row.text;
        if (row.message != nullptr) {
            EXPECT_TRUE(Logged(row.message)) << row.text;
        } else {
            EXPECT_TRUE(mLog.Get().empty()) << row.text;
        }
    }
    // An empty tag or a missing delimiter can't mark an ID, so the answer is 0 although the text
    // holds a well-formed one.
    EXPECT_EQ(ParseLineTextHiddenID(String("{id:4}"), String(""), "{", "}"), 0u);
    EXPECT_EQ(ParseLineTextHiddenID(String("{id:4}"), String("id"), nullptr, "}"), 0u);
    struct {
        const char *name;
        // 18 is the answer for names this helper doesn't take. "cancel choices" gets it too,
        // although the registry finds a kind by the name "Cancel Choices", so this helper and
        // FindByName are not interchangeable. Case is ignored here.
        int32_t type;
    } const names[] = {{"Choices", 1}, {"CHOICES", 1}, {"parallel", 16}, {"notes", 14}, {"start", 11},
                       {"cancel choices", 18}, {"all", 18}, {"", 18}};
    for (const auto &row : names)
        EXPECT_EQ(DlgNodeTypeFromName(String(row.name)), row.type) << row.name;
}

// A line's acting commands: every "{" ... "}" command parsed for the speaker, in text order; the
// ones that parse stay with their place in the line (the "{" offset over the text's length), a
// command the grammar refuses ("look" without a target) is dropped; stripping the kept commands'
// ranges removes exactly those characters and nothing else.
TEST_F(DlgSwitch, ActingCommandsOfALineParseInOrderAndStripByTheirRanges) {
    // The line is 52 characters long. The pause command covers 0 to 10, the refused one starts at
    // 28, and the last covers 39 to 51. The expected places are thus 0 / 52 = 0 and 39 / 52 =
    // 0.75, measured over the full text with its commands, not over the stripped one.
    const std::string line = "{pause 1.5} Come back then. {look} Bye {immediately}";
    const String text(line.c_str());
    ActingCommandSequence sequence;
    sequence.mContexts.Add(ActingCommandSequence::Context()); // what was there goes
    DCArray<Range> ranges;
    ASSERT_EQ(Dlg20ParseActingCommands(text, String("HERO"), sequence, &ranges), 2);
    ASSERT_EQ(sequence.mContexts.GetSize(), 2);
    ASSERT_EQ(ranges.GetSize(), 2);
    const size_t pause = line.find("{pause"), now = line.find("{immediately");
    const float length = static_cast<float>(line.size());
    const ActingCommandSequence::Context &first = sequence.mContexts[0];
    EXPECT_EQ(first.mMode, ActingCommandSequence::Context::eModePause);
    // GetValue gives a pointer that is null when the parameter is absent. The "missing" text turns
    // that case into a failed comparison instead of a crash.
    EXPECT_EQ(first.mParameters.GetValue(String("pausetime")) ? *first.mParameters.GetValue(String("pausetime"))
                                                              : String("missing"),
              String("1.5"));
    EXPECT_FLOAT_EQ(first.mPosition, static_cast<float>(pause) / length);
    const ActingCommandSequence::Context &second = sequence.mContexts[1];
    // The second command also ends up in pause mode although it is not called pause, so a
    // context's mode does not give back the word in the text.
    EXPECT_EQ(second.mMode, ActingCommandSequence::Context::eModePause);
    EXPECT_FLOAT_EQ(second.mPosition, static_cast<float>(now) / length);
    EXPECT_EQ(ranges[0].min, int32_t(pause));
    // Both ends of a range are inclusive: max is the place of the closing brace itself. A length
    // is therefore max - min + 1, here 10 - 0 + 1 = 11 characters.
    EXPECT_EQ(ranges[0].max, int32_t(line.find('}', pause)));
    EXPECT_EQ(ranges[1].min, int32_t(now));
    EXPECT_EQ(ranges[1].max, int32_t(line.size() - 1));

    std::string stripped = line;
    // The later command is erased first. Taking out the earlier one would shift what follows by 11
    // characters, and `now` would no longer point at its brace. The spaces around the commands
    // stay, as stripping removes nothing beyond the ranges.
    stripped.erase(now);
    stripped.erase(pause, line.find('}', pause) - pause + 1);
    EXPECT_EQ(Dlg20StripActingCommands(text, ranges), String(stripped.c_str()));
    EXPECT_NE(stripped.find("{look}"), std::string::npos) << "the refused command stays in the text";

    // No commands: an empty sequence and no ranges; no ranges: the text as it is.
    EXPECT_EQ(Dlg20ParseActingCommands(String("Plain words."), String("HERO"), sequence, &ranges), 0);
    EXPECT_EQ(sequence.mContexts.GetSize(), 0);
    EXPECT_EQ(ranges.GetSize(), 0);
    EXPECT_EQ(Dlg20StripActingCommands(text, ranges), text);
    // The ranges are optional: a caller that doesn't want to strip the text can leave the pointer
    // out.
    EXPECT_EQ(Dlg20ParseActingCommands(String(""), String(""), sequence), 0);
}

TEST_F(DlgSwitch, TheChoicePresentationSetTakesAReachableSetAsItsOnlyParent) {
    // The sets need no keys, because what is looked at is which parents the presentation set has.
    // They have to be in the memory folder before their handles are used; "missing.prop" is left
    // out on purpose.
    PropertySet empty;
    std::string body;
    ASSERT_TRUE(metastream_test::WriteBody<PropertySet>(mFs.mDirectory, empty, "module_dlg_choice_presentation.prop",
                                                        body));
    ASSERT_TRUE(metastream_test::WriteBody<PropertySet>(mFs.mDirectory, empty, "first.prop", body));
    ASSERT_TRUE(metastream_test::WriteBody<PropertySet>(mFs.mDirectory, empty, "second.prop", body));
    PropertySet *presentation = DlgNodeChoices::GetPresentationSet().GetObject();
    ASSERT_NE(presentation, nullptr);
    // Installing the switch replaces hooks that are shared by the whole program, so the former
    // ones are saved here and put back right after the installed hook has been tried.
    const PreferenceReactions savedReactions = PreferenceHooks::Get();
    const EngineSubsystemHooks savedHooks = EngineSubsystems::Get();
    InstallDialogSystemSwitch();
    EXPECT_EQ(EngineSubsystems::Get().mpIsDialog20Enabled, &IsDialog20Enabled);
    EXPECT_EQ(EngineSubsystems::Get().mpResetDialogSystemVersion, &ResetDialogSystemSwitch);
    EXPECT_EQ(PreferenceHooks::Get().mSetDialog20Enabled, &SetDialog20Enabled);
    ASSERT_NE(PreferenceHooks::Get().mSetChoicePresentation, nullptr);
    // Goes through the installed hook, the way a changed preference does, while the later changes
    // call ReparentPresentationSet directly. Both have to lead to the same result.
    PreferenceHooks::Get().mSetChoicePresentation(Handle<PropertySet>(String("first.prop")));
    PreferenceHooks::Install(savedReactions);
    EngineSubsystems::Get() = savedHooks;
    Set<Handle<PropertySet>> parents;
    presentation->GetParents(parents, false);
    ASSERT_EQ(parents.GetSize(), 1);
    EXPECT_EQ(parents.begin()->GetObjectName(), String("first.prop"));
    DlgNodeChoices::ReparentPresentationSet(Handle<PropertySet>(String("second.prop")));
    parents.Clear();
    presentation->GetParents(parents, false);
    // Still one parent: the new set takes the place of "first.prop" and is not added beside it.
    // Otherwise keys of a presentation chosen earlier would go on showing through.
    ASSERT_EQ(parents.GetSize(), 1);
    EXPECT_EQ(parents.begin()->GetObjectName(), String("second.prop"));
    DlgNodeChoices::ReparentPresentationSet(Handle<PropertySet>(String("missing.prop")));
    parents.Clear();
    presentation->GetParents(parents, false);
    ASSERT_EQ(parents.GetSize(), 1) << "a set that cannot be reached changes nothing";
    EXPECT_EQ(parents.begin()->GetObjectName(), String("second.prop"));
}

// The tools' writer of the choices' presentation defaults: a module set holding "Choice Display
// Text" (an empty language proxy) and "Choice Icon" (an empty texture handle), which the object
// cache reads back as the presentation set; a folder that cannot be written is refused.
TEST_F(DlgSwitch, ThePresentationDefaultsAreWrittenAsAModuleSetOfTheTwoKeys) {
    ASSERT_TRUE(WriteDlgChoicePresentationModuleProps(String("M:\\")));
    PropertySet *presentation = DlgNodeChoices::GetPresentationSet().GetObject();
    ASSERT_NE(presentation, nullptr);
    EXPECT_EQ(presentation->GetKeyMetaClassDescription(Symbol("Choice Display Text")),
              GetMetaClassDescription<LanguageResProxy>());
    EXPECT_EQ(presentation->GetKeyMetaClassDescription(Symbol("Choice Icon")),
              GetMetaClassDescription<Handle<K7Texture>>());
    // The receiving objects start with values the file does not hold, 7 here and "x.d3dtx" for the
    // icon. A read that reported success without storing anything would leave them and be noticed.
    LanguageResProxy text(7);
    ASSERT_TRUE(presentation->GetKeyValue<LanguageResProxy>(Symbol("Choice Display Text"), text, 0));
    EXPECT_EQ(text.mID, 0u);
    Handle<K7Texture> icon(String("x.d3dtx"));
    ASSERT_TRUE(presentation->GetKeyValue<Handle<K7Texture>>(Symbol("Choice Icon"), icon, 0));
    EXPECT_TRUE(icon.IsNull());
    Set<Symbol> keys;
    presentation->GetKeys(keys, false);
    EXPECT_EQ(keys.GetSize(), 2);
    EXPECT_NE(presentation->mPropertyFlags.mFlags & 0x8000u, 0u) << "a module set";
    EXPECT_FALSE(WriteDlgChoicePresentationModuleProps(String("/nonexistent-folder-for-sure/")));
}

// ---- The generator's dialog of every kind --------------------------------------------------------

TEST_F(DlgKinds, TheGeneratorsDialogOfEveryKindReadsFieldByFieldAndWritesBackEqual) {
    const std::string body = ReadGenerated("all_kinds.dlog.body");
    // A body file that isn't there is read as empty, so this tells a missing generated file from a
    // dialog that fails to load.
    ASSERT_FALSE(body.empty());
    Dlg *d = LoadDialog("all_kinds.dlog", body);
    // The text after the assertion is evaluated when the assertion fails, so the log is gathered
    // in that case alone. It matters because a failed load gives back just a null pointer; the
    // reason stands in the log.
    ASSERT_NE(d, nullptr) << [this] {
        std::string all;
        for (const filesystem_test::LoggedLine &line : mLog.Get())
            all += line.text + "\n";
        return all;
    }();
    ASSERT_EQ(d->mNodes.GetSize(), 16);
    int32_t seenTypes = 0;
    // Type n sets bit n - 1: Choices (1) sets 0x0001 and Parallel (16) sets 0x8000. Sixteen nodes
    // that fill all sixteen bits means one node of each kind.
    for (const Ptr<DlgNode> &node : d->mNodes)
        seenTypes |= 1 << (node->GetTypeID() - 1);
    EXPECT_EQ(seenTypes, 0xFFFF) << "all sixteen kinds";

    // From here on nodes are found by ID and cast dynamically, so a node that is absent and one of
    // the wrong kind both give null and stop the test before a member is touched. The fields
    // checked mostly differ from the defaults, as a field the reader skipped would otherwise look
    // right.
    auto *choices = dynamic_cast<DlgNodeChoices *>(d->FindNode(KindsID("k-choices")));
    ASSERT_NE(choices, nullptr);
    ASSERT_EQ(choices->mChoices.GetNumChildren(), 2);
    auto *choice = dynamic_cast<DlgChoice *>(choices->mChoices.GetChild(0));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->GetLinkID(), KindsID("k-exch"));
    ASSERT_EQ(choice->GetNumConditions(), 2);
    EXPECT_NE(dynamic_cast<DlgConditionRule *>(choice->GetCondition(0)), nullptr);
    auto *time = dynamic_cast<DlgConditionTime *>(choice->GetCondition(1));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->mDurationClass, 2);
    EXPECT_FLOAT_EQ(time->mSeconds, 2.5f);
    ASSERT_NE(choices->GetPreChoice(), nullptr);
    EXPECT_EQ(choices->GetPreChoice()->GetID(), KindsID("pre-1"));
    ASSERT_NE(choices->GetPostChoice(), nullptr);

    auto *exchange = dynamic_cast<DlgNodeExchange *>(d->FindNode(KindsID("k-exch")));
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(exchange->mhChore.GetObjectName(), String("talk.chore"));
    ASSERT_EQ(exchange->mEntries.GetSize(), 3);
    EXPECT_EQ(exchange->mEntries[2].mID, 7);
    ASSERT_NE(exchange->PeekLineCollection(), nullptr);
    EXPECT_EQ(exchange->PeekLineCollection()->miNextUniqueID, 3);
    ASSERT_NE(exchange->PeekLineCollection()->GetLine(2), nullptr);
    EXPECT_EQ(exchange->PeekLineCollection()->GetLine(2)->mLangResProxy.mID, 102u);

    auto *chore = dynamic_cast<DlgNodeChore *>(d->FindNode(KindsID("k-chore")));
    ASSERT_NE(chore, nullptr);
    EXPECT_EQ(chore->mPriority, 42);
    EXPECT_TRUE(chore->mLooping);
    auto *idle = dynamic_cast<DlgNodeIdle *>(d->FindNode(KindsID("k-idle")));
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->mOverrideOptionTime, 2);
    EXPECT_FLOAT_EQ(idle->mTransitionTimeOverride, 0.5f);
    EXPECT_EQ(idle->mTransitionStyleOverride, 3);
    EXPECT_EQ(idle->mIdleSlot, 2);
    auto *script = dynamic_cast<DlgNodeScript *>(d->FindNode(KindsID("k-script")));
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->mScriptText, String("print('hi')"));
    EXPECT_TRUE(script->mbBlocking);
    auto *wait = dynamic_cast<DlgNodeWait *>(d->FindNode(KindsID("k-wait")));
    ASSERT_NE(wait, nullptr);
    ASSERT_EQ(wait->GetNumConditions(), 1);
    EXPECT_NE(dynamic_cast<DlgConditionInput *>(wait->GetCondition(0)), nullptr);
    auto *jump = dynamic_cast<DlgNodeJump *>(d->FindNode(KindsID("k-jump")));
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->mJumpToLink.GetID(), KindsID("k-start"));
    EXPECT_EQ(jump->mJumpToLink.mRequiredCCType, 2);
    EXPECT_EQ(jump->mJumpToName, Symbol("start"));
    EXPECT_EQ(jump->mJumpTargetClass, 2);
    EXPECT_EQ(jump->mJumpBehavior, 3);
    auto *cancel = dynamic_cast<DlgNodeCancelChoices *>(d->FindNode(KindsID("k-cancel")));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->mCancelGroup, 4);
    auto *text = dynamic_cast<DlgNodeText *>(d->FindNode(KindsID("k-text")));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->mLangResProxy.mID, 555u);
    auto *notes = dynamic_cast<DlgNodeNotes *>(d->FindNode(KindsID("k-notes")));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->mNoteText, String("for authors"));
    auto *conditional = dynamic_cast<DlgNodeConditional *>(d->FindNode(KindsID("k-cond")));
    ASSERT_NE(conditional, nullptr);
    ASSERT_EQ(conditional->mCases.GetNumChildren(), 1);
    EXPECT_EQ(conditional->mCases.GetChild(0)->GetTypeID(), 104);
    auto *sequence = dynamic_cast<DlgNodeSequence *>(d->FindNode(KindsID("k-seq")));
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->mPlaybackMode, 2);
    EXPECT_EQ(sequence->mLifetimeMode, 1);
    // The test type, the flags threshold and the default result are 2, 2 and 1, while a new
    // criteria has 1, 1 and 2, so none of the three can be a value left by the constructor.
    EXPECT_EQ(sequence->mElemUseCriteria.mTestType.mVal, 2);
    EXPECT_EQ(sequence->mElemUseCriteria.mFlagsThreshold.mVal, 2);
    EXPECT_EQ(sequence->mElemUseCriteria.mDefaultResult.mVal, 1);
    EXPECT_EQ(sequence->mElemUseCriteria.mClassFlags.mFlags, 0x51u);
    EXPECT_EQ(sequence->mElemUseCriteria.mClassIDs.GetSize(), 3);
    ASSERT_EQ(sequence->mElements.GetNumChildren(), 2);
    auto *second = dynamic_cast<DlgNodeSequence::Element *>(sequence->mElements.GetChild(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->mRepeat, 9) << "a repeat outside 1-8 is kept";
    EXPECT_EQ(second->mPlayPosition, 2);
    auto *parallel = dynamic_cast<DlgNodeParallel *>(d->FindNode(KindsID("k-par")));
    ASSERT_NE(parallel, nullptr);
    ASSERT_EQ(parallel->mPElements.GetNumChildren(), 1);
    EXPECT_EQ(parallel->mPElements.GetChild(0)->GetTypeID(), 107);

    // Every language record a node names.
    Set<LanguageResProxy *> proxies;
    // CollectLangResProxies returns how many records the node added and collects their addresses
    // into one set. The sum and the size of the set are both 3, so no record was counted twice.
    int32_t counted = 0;
    for (const Ptr<DlgNode> &node : d->mNodes)
        counted += node->CollectLangResProxies(proxies);
    EXPECT_EQ(counted, 3) << "two lines and one text node";
    EXPECT_EQ(proxies.GetSize(), 3);

    // The field checks above cover a part of the members; comparing the whole body covers the
    // rest, including the order in which sets and maps are written.
    EXPECT_EQ(WriteBody(*d), body) << "written back byte for byte";
}

TEST_F(DlgKinds, TheDialogOfEveryKindCutAtEveryByteFailsWithoutACrash) {
    const std::string body = ReadGenerated("all_kinds.dlog.body");
    ASSERT_FALSE(body.empty());
    const std::vector<metastream_test::GeneratedClass> classes = DialogClasses();
    // The header and class table are generated anew around the shortened body, so the cut falls in
    // the dialog's own bytes and the file opens as usual. A new Dlg takes each read, and its
    // destructor has to cope with whatever a broken read left in it.
    auto read = [&](size_t size, bool &failed) {
        mFs.mDirectory.Put("cut.dlog",
                           metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], classes,
                                                           body.substr(0, size)));
        MetaStream stream;
        if (!stream.Open(String("cut.dlog"), MetaStream::eMetaStream_Read))
            return -1;
        Dlg d;
        const int result = PerformMetaSerialize(&d, &stream);
        failed = stream.HasFailed();
        return result;
    };
    bool failed = false;
    // Without this the loop would prove little: if the whole body didn't read, the shorter ones
    // would fail for the same reason and the test would still pass.
    ASSERT_EQ(read(body.size(), failed), eMetaOpSucceed) << "the whole body reads";
    ASSERT_FALSE(failed);
    // Every shorter cut fails the read; the stream says so.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        failed = false;
        const int result = read(cut, failed);
        // Either sign is enough, because some cuts may show in the operation's result and others
        // in the stream. A caller that wants to know whether a dialog is complete has to look at
        // both.
        EXPECT_TRUE(result == eMetaOpFail || failed) << cut;
    }
}

TEST_F(DlgKinds, AChoiceTaggedAsANodeKindAndTenWaitConditionsAreHandled) {
    // A choices node whose choice set names a node kind: the read fails with one line.
    const std::string wrong = NodePart("c", 0, 2) +
                              Block(Block(I32(1) + Sym(Symbol("DlgNodeExit")) + NodePart("e", 0, 1))) +
                              Block(Block(I32(0))) + Block(Block(I32(0)));
    // DlgNodeExit is among the classes in the table, so the refusal comes from its being no choice
    // and not from an unknown name. The set stays empty: an object of the wrong kind must not get
    // into it, since later code treats its members as choices.
    DlgNodeChoices choices;
    bool failed = false;
    EXPECT_EQ(ReadKind(wrong, choices, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(choices.mChoices.GetNumChildren(), 0);
    // Ten input conditions on a wait node read as ten.
    std::string conditions = I32(10);
    // Each condition is its class name as a symbol followed by its base part; an input condition
    // adds no bytes of its own. The IDs run from w0 to w9, so the last one shows that the order of
    // the file is kept.
    for (int i = 0; i < 10; ++i)
        conditions += Sym(Symbol("DlgConditionInput")) + Block(OwnerOf(std::string("w").append(std::to_string(i))));
    DlgNodeWait wait;
    ASSERT_EQ(ReadKind(NodePart("w", 0, 2) + Block(conditions), wait), eMetaOpSucceed);
    EXPECT_EQ(wait.GetNumConditions(), 10);
    EXPECT_EQ(wait.GetCondition(9)->GetID(), KindsID("w9"));
}

} // namespace

namespace {

TEST_F(DlgKinds, TheDemosTalkIsWrittenAsTheGeneratorWritesItAndLoadsByName) {
    std::ifstream in(std::string(DLOG_DEMO_DIR) + "/courtyard_talk.dlog.txt");
    std::stringstream text;
    text << in.rdbuf();
    Dlg recipe;
    std::string error;
    ASSERT_TRUE(dialog_recipe::ReadDialog(text.str(), recipe, error)) << error;
    const std::string generated = ReadGenerated("demo-courtyard_talk.dlog.txt.body");
    ASSERT_FALSE(generated.empty());
    // The recipe's reader in C++ and the generator turn the same text into a dialog independently;
    // equal bodies mean that they agree on IDs, defaults and order. A change to the recipe's rules
    // has to be made in both.
    EXPECT_EQ(WriteBody(recipe), generated);
    // Its rules' logic items are among the classes its file lists.
    Dlg *talk = LoadDialog("courtyard_talk.dlog", generated, &recipe);
    ASSERT_NE(talk, nullptr);
    // The recipe's own counts: its node statements, and the line statements after each node.
    int nodes = 0;
    std::map<std::string, int> linesOf;
    {
        std::istringstream lines(text.str());
        std::string line, node;
        while (std::getline(lines, line)) {
            // Drops what follows a '#'. Without one, find gives npos and substr returns the whole
            // line. An empty or comment line then leaves `statement` empty and matches neither
            // branch.
            std::istringstream words(line.substr(0, line.find('#')));
            std::string statement, kind, id;
            words >> statement >> kind >> id;
            if (statement == "node") {
                // The ID is the third word of a node statement, and the lines that follow are
                // counted under it until the next node. Counting from the text keeps the expected
                // numbers right when the recipe is edited.
                ++nodes;
                node = id;
            } else if (statement == "line") {
                ++linesOf[node];
            }
        }
    }
    ASSERT_EQ(talk->mNodes.GetSize(), nodes);
    auto *greet = dynamic_cast<DlgNodeExchange *>(talk->FindNodeByName(Symbol("greet")));
    ASSERT_NE(greet, nullptr);
    EXPECT_EQ(greet->mhChore.GetObjectName(), String("keeper_greet.chore"));
    ASSERT_NE(greet->PeekLineCollection(), nullptr);
    // (1 << 21) | (1 << 12) | 1: the keeper's welcome.
    ASSERT_NE(greet->PeekLineCollection()->GetLine(1), nullptr);
    EXPECT_EQ(greet->PeekLineCollection()->GetLine(1)->mLangResProxy.mID, (1u << 21) | (1u << 12) | 1u);
    auto *pick = dynamic_cast<DlgNodeChoices *>(talk->FindNodeByName(Symbol("pick")));
    ASSERT_NE(pick, nullptr);
    ASSERT_EQ(pick->mChoices.GetNumChildren(), 2);
    EXPECT_EQ(pick->mChoices.GetChild(1)->GetLinkID(), KindsID("talk-farewell"));
    EXPECT_EQ(pick->mChainContextTypeID, 2) << "the factory's type for an action kind";
    auto *archive = dynamic_cast<DlgNodeExchange *>(talk->FindNodeByName(Symbol("archive")));
    ASSERT_NE(archive, nullptr);
    DCArray<int> ids;
    // The map's operator gives 0 for a node without line statements, so an archive node that lost
    // its lines in the recipe is compared with zero entries instead of raising an error.
    EXPECT_EQ(archive->CollectEntryIDs(DlgNodeExchange::Entry::eLine, ids), linesOf["talk-archive"]);
    EXPECT_EQ(archive->mhChore.GetObjectName(), String("hero_ask.chore"));

    // Asking gives the hero the key, jumps by name to the shared chain and comes back; there the
    // case that sees the key leads to the keeper's answer, after which the archive is unlocked.
    auto *key = dynamic_cast<DlgNodeLogic *>(talk->FindNodeByName(Symbol("key")));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->mChainContextTypeID, 2) << "the factory's type for an action kind";
    LogicGroup::LogicItem *given = key->mRule.mActions.FindItem(String("Game Logic"));
    ASSERT_NE(given, nullptr);
    // Starts with the opposite of the expected value, so the true can't be a leftover from a read
    // that stored nothing. The visibility and unlock checks below do the same.
    bool carried = false;
    EXPECT_TRUE(given->GetKeyValue<bool>(Symbol("Brass Key Carried"), carried, 1));
    EXPECT_TRUE(carried);
    // The node has actions but no conditions in its rule, so the key is not tied to another state
    // of the game.
    EXPECT_TRUE(key->mRule.mConditions.mItems.IsEmpty());
    auto *jump = dynamic_cast<DlgNodeJump *>(talk->FindNodeByName(Symbol("to-shared")));
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->mJumpToName, Symbol("shared"));
    EXPECT_EQ(jump->mJumpTargetClass, DlgNodeJump::eToName);
    EXPECT_EQ(jump->mJumpBehavior, DlgNodeJump::eJumpExecuteAndReturn);
    EXPECT_EQ(jump->mChainContextTypeID, 1);
    auto *shared = dynamic_cast<DlgNodeConditional *>(talk->FindNodeByName(Symbol("shared")));
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->mCases.GetNumChildren(), 2);
    EXPECT_EQ(shared->mCases.GetChild(0)->GetLinkID(), KindsID("talk-answer"));
    // The second case has no link: it is the way out for a hero without the key, where the shared
    // chain ends without an answer.
    EXPECT_TRUE(shared->mCases.GetChild(1)->GetLinkID().IsNull());
    const struct {
        int index;
        bool value;
    } visibleWhen[] = {{0, true}, {1, false}};
    // The two cases test the same key for opposite values, 0 for true and 1 for false, so one of
    // them holds whether or not the key is carried.
    for (const auto &c : visibleWhen) {
        DlgVisibilityConditions *conditions = &shared->mCases.GetChild(c.index)->mVisCond;
        ASSERT_NE(conditions, nullptr);
        ASSERT_TRUE(conditions->HasRule(true)) << c.index;
        LogicGroup::LogicItem *tested = conditions->PeekRule()->mConditions.FindItem(String("Game Logic"));
        ASSERT_NE(tested, nullptr);
        bool value = !c.value;
        EXPECT_TRUE(tested->GetKeyValue<bool>(Symbol("Brass Key Carried"), value, 1));
        EXPECT_EQ(value, c.value) << c.index;
    }
    auto *unlock = dynamic_cast<DlgNodeLogic *>(talk->FindNodeByName(Symbol("unlock")));
    ASSERT_NE(unlock, nullptr);
    LogicGroup::LogicItem *unlocks = unlock->mRule.mActions.FindItem(String("Game Logic"));
    ASSERT_NE(unlocks, nullptr);
    bool unlocked = false;
    EXPECT_TRUE(unlocks->GetKeyValue<bool>(Symbol("Archive Unlocked"), unlocked, 1));
    EXPECT_TRUE(unlocked);

    // Each choice waits for the player's input and carries its display text, as its recipe lines
    // say; the wait node after the choices holds on an input of its own.
    const struct {
        int index;
        const char *input, *display;
    } choices[] = {{0, "talk-ask-input", "Ask about the archive"}, {1, "talk-bye-input", "Say goodbye"}};
    for (const auto &c : choices) {
        auto *choice = dynamic_cast<DlgChoice *>(pick->mChoices.GetChild(c.index));
        ASSERT_NE(choice, nullptr) << c.index;
        ASSERT_EQ(choice->GetNumConditions(), 1) << c.index;
        EXPECT_NE(dynamic_cast<DlgConditionInput *>(choice->GetCondition(0)), nullptr) << c.index;
        EXPECT_EQ(choice->GetCondition(0)->GetID(), KindsID(c.input)) << c.index;
        PropertySet *user = choice->mDlgObjectProps.PeekProps(DlgObjectProps::eUserProps);
        ASSERT_NE(user, nullptr) << c.index;
        String display;
        EXPECT_TRUE(user->GetKeyValue<String>(Symbol("Choice Display Text"), display, 1)) << c.index;
        EXPECT_EQ(display, String(c.display)) << c.index;
    }
    // The choices lead on to a wait node, which has no next node itself; the chain ends there and
    // is held open by the wait's input condition.
    EXPECT_EQ(pick->mNext.mDlgObjID, KindsID("talk-hold"));
    auto *hold = dynamic_cast<DlgNodeWait *>(talk->FindNodeByName(Symbol("hold")));
    ASSERT_NE(hold, nullptr);
    ASSERT_EQ(hold->GetNumConditions(), 1);
    EXPECT_NE(dynamic_cast<DlgConditionInput *>(hold->GetCondition(0)), nullptr);
    EXPECT_EQ(hold->GetCondition(0)->GetID(), KindsID("talk-hold-input"));
    EXPECT_TRUE(hold->mNext.mDlgObjID.IsNull());
    EXPECT_EQ(hold->mChainContextTypeID, 2) << "the factory's type for an action kind";

    Dlg refused;
    EXPECT_FALSE(dialog_recipe::ReadDialog("dialog a.dlog a\nnode script s - - - 0\n", refused, error));
    Dlg badLine;
    EXPECT_FALSE(dialog_recipe::ReadDialog("dialog a.dlog a\nnode exchange x - - - 0\nline one 5\n", badLine, error));
    // Statements out of place or short of words are refused with the line's number.
    const struct {
        const char *text;
        const char *line;
    } refusals[] = {
        {"dialog a.dlog a\nnode logic l - - - 0\nset maybe Some Key\n", "line 3"},
        {"dialog a.dlog a\nnode logic l - - - 0\nset true\n", "line 3"},
        {"dialog a.dlog a\nnode exchange x - - - 0\nset true Some Key\n", "line 3"},
        {"dialog a.dlog a\nnode jump j - - - 0\njump target sideways\n", "line 3"},
        {"dialog a.dlog a\nnode logic l - - - 0\njump target return\n", "line 3"},
        {"dialog a.dlog a\nnode exchange x - - - 0\ncase c - -\n", "line 3"},
        {"dialog a.dlog a\nnode conditional c - - - 0\nvisible true Some Key\n", "line 3"},
        {"dialog a.dlog a\nnode conditional c - - - 0\ncase k - -\nvisible yes Some Key\n", "line 4"},
        {"dialog a.dlog a\nnode exchange x - - - 0\ninput i\n", "line 3"},
        {"dialog a.dlog a\nnode choices c - - - 0\ninput i\n", "line 3"},
        {"dialog a.dlog a\nnode choices c - - - 0\nchoice k - -\ninput i j\n", "line 4"},
        {"dialog a.dlog a\nnode choices c - - - 0\nchoice k - -\nnode exit e - - - 0\ninput i\n", "line 5"},
        {"dialog a.dlog a\nnode choices c - - - 0\ndisplay Some Text\n", "line 3"},
        {"dialog a.dlog a\nnode choices c - - - 0\nchoice k - -\ndisplay\n", "line 4"},
        {"dialog a.dlog a\nnode wait w - - - 0\ndisplay Some Text\n", "line 3"},
    };
    for (const auto &r : refusals) {
        Dlg bad;
        // Cleared so that a message from the text before can't satisfy the check when the reader
        // refuses without saying why.
        error.clear();
        EXPECT_FALSE(dialog_recipe::ReadDialog(r.text, bad, error)) << r.text;
        // Searching backwards from position 0 can match at the very start alone, so this asks
        // whether the message begins with the line number.
        EXPECT_EQ(error.rfind(r.line, 0), 0u) << error;
    }
}

} // namespace

// The groups of "groups.dss.body" (the property-group table of the generator): every object
// takes "all.prop"; nodes of any type take "old_nodes.prop", conditional nodes (type 2)
// "conditional.prop", text nodes (12) "text.prop"; children take "children.prop", cases (104)
// "case.prop"; production sets of nodes take "production.prop".
TEST_F(DlgKinds, EveryNodeAndChildReadTakesItsGroupsParentsFromTheSettings) {
    // Each set holds one key that is the same as its file name. Asking a node's properties for
    // that key, parents included, then tells whether the set has become one of its parents.
    for (const char *name : {"all.prop", "conditional.prop", "old_nodes.prop", "text.prop", "case.prop",
                             "children.prop", "production.prop"})
        MakeProp(name, {Value<int32_t>(name, 1)});
    // The settings are put in place before the dialog is loaded, since the parents are given to
    // nodes and children as they are read.
    mFs.mDirectory.Put(DlgSystemSettings::kResourceName, Wrap(ReadGenerated("groups.dss.body")));

    Dlg dialog;
    dialog.mName = "groups.dlog";
    auto *conditional = new DlgNodeConditional();
    conditional->mDlgObjID = DlgObjID(Symbol("conditional"));
    auto *branch = new DlgConditionalCase();
    branch->mDlgObjID = DlgObjID(Symbol("case"));
    conditional->mCases.AddChild(branch);
    // AddNode takes over the node made with new, just as the case above went to its set; the
    // dialog frees them. The IDs are set by hand because the look-ups after the read go by them.
    dialog.AddNode(conditional);
    auto *text = new DlgNodeText();
    text->mDlgObjID = DlgObjID(Symbol("text"));
    dialog.AddNode(text);
    std::string body;
    ASSERT_TRUE(metastream_test::WriteBody<Dlg>(mFs.mDirectory, dialog, "groups.dlog", body));

    Dlg *read = Handle<Dlg>(String("groups.dlog")).GetObject();
    ASSERT_NE(read, nullptr);
    struct Case {
        const char *id;
        // Which of an object's property sets is looked at. Kind 2 is the production set, and the
        // conditional's row for it shows that groups of one kind don't spill into the other: it
        // has "production.prop" and lacks "all.prop".
        int32_t kind;
        std::vector<std::string> has, hasNot;
    };
    const Case cases[] = {
        {"conditional", 1, {"all.prop", "old_nodes.prop", "conditional.prop"}, {"text.prop", "case.prop"}},
        {"conditional", 2, {"production.prop"}, {"all.prop"}},
        {"text", 1, {"all.prop", "old_nodes.prop", "text.prop"}, {"conditional.prop", "children.prop"}},
        {"case", 1, {"all.prop", "children.prop", "case.prop"}, {"old_nodes.prop", "text.prop"}},
    };
    for (const Case &c : cases) {
        const DlgObjID id{Symbol(c.id)};
        DlgObjectPropsOwner *owner = read->FindNode(id);
        // FindNode does not look among the children of nodes, so a case has to be fetched with
        // FindChild. Both results share the base that owns the properties, which lets one loop
        // serve nodes and children.
        if (owner == nullptr)
            owner = read->FindChild(id);
        ASSERT_NE(owner, nullptr) << c.id;
        PropertySet *set = owner->mDlgObjectProps.PeekProps(c.kind);
        ASSERT_NE(set, nullptr) << c.id << " kind " << c.kind;
        for (const std::string &key : c.has)
            EXPECT_TRUE(set->ExistKey(Symbol(key.c_str()), true)) << c.id << " kind " << c.kind << ": " << key;
        for (const std::string &key : c.hasNot)
            EXPECT_FALSE(set->ExistKey(Symbol(key.c_str()), true)) << c.id << " kind " << c.kind << ": " << key;
    }
    // The set is absent altogether, not present and empty: without a group that applies, the read
    // creates no production properties. Callers of PeekProps have to expect null.
    EXPECT_EQ(read->FindChild(DlgObjID(Symbol("case")))->mDlgObjectProps.PeekProps(2), nullptr)
        << "no production group applies to children";
}

TEST_F(DlgKinds, SettingsReachedInsideReadScopesAreTheSettingsOfTheirName) {
    mFs.mDirectory.Put(DlgSystemSettings::kResourceName, Wrap(ReadGenerated("groups.dss.body")));
    // The settings as the handle finds them by name are the yardstick here; Reach is a second way
    // to them, inside and outside scopes, and must not come up with an object of its own.
    DlgSystemSettings *byName = DlgSystemSettings::GetHandle().GetObject();
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(DlgSystemSettings::Reach(), byName);
    {
        const DlgSystemSettings::ReadScope outer;
        EXPECT_EQ(DlgSystemSettings::Reach(), byName);
        {
            const DlgSystemSettings::ReadScope inner;
            EXPECT_EQ(DlgSystemSettings::Reach(), byName);
        }
        // Unloaded inside a scope: reached again, it is loaded again from its file.
        DlgSystemSettings::GetHandle().GetHandleObjectInfo()->Unload();
        // After the unload `byName` points at an object that is gone, so it isn't used again. A
        // scope that had kept the old pointer would hand it out here.
        DlgSystemSettings *again = DlgSystemSettings::Reach();
        ASSERT_NE(again, nullptr);
        // Seven is the number of property files the test before makes for this same table, so the
        // object reached is filled from the file and not merely created empty.
        EXPECT_EQ(again->GetPropsMap(1)->GetNumGroupDefinitions(), 7);
    }
    // Both scopes have closed. The comparison uses a newly fetched pointer, because the settings
    // were loaded again in between.
    EXPECT_EQ(DlgSystemSettings::Reach(), DlgSystemSettings::GetHandle().GetObject());
}
