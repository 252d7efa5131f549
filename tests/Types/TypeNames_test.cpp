// The names the game subsystems register their types under: the hash of a registered name is
// what files store in their class tables, so a type registered under another spelling writes
// files that readers of the stored forms cannot place. The table below lists, per subsystem
// (walk boxes and movement, sound, language, dialog graphs and their runtime, classic dialogs,
// acting, the script library), the stored names of the types those subsystems describe, in the
// registered form (no blanks; maps and sets with their ordering argument).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Acting/ActingPalette.h"
#include "Acting/ActingTypeDescriptions.h"
#include "Animation/AnimationTypeDescriptions.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Core/Symbol.h"
#include "GameApp/GameAppTypeDescriptions.h"
#include "Render/RenderTypeDescriptions.h"
#include "Resource/ResourceTypeDescriptions.h"
#include "Scene/SceneTypeDescriptions.h"
#include "Script/ScriptTypeDescriptions.h"
#include "tests/Types/RegisteredTypes.h"
#include "Types/AnimatedValueTypeDescriptions.h"
#include "Types/TypeRegistration.h"

using namespace typereg_test;

namespace {

const char *const kGameSubsystemTypeNames[] = {
    // Walk boxes, paths and movement.
    "WalkBoxes", "Handle<WalkBoxes>", "WalkBoxes::Tri", "WalkBoxes::Vert", "WalkBoxes::Quad", "WalkBoxes::Edge",
    "DCArray<WalkBoxes::Tri>", "DCArray<WalkBoxes::Vert>", "DCArray<WalkBoxes::Quad>", "SArray<WalkBoxes::Edge,3>",
    "WalkAnimator", "PathTo", "PathMover", "Mover", "FootSteps", "Physics::State",
    // Sound, voice and movies.
    "SoundData", "Handle<SoundData>", "AudioData", "Handle<AudioData>", "VoiceData", "Handle<VoiceData>", "Sound",
    "DCArray<Handle<SoundData>>", "DCArray<Handle<AudioData>>", "SoundReverbPreset", "MoviePlayer",
    "MovieCaptureInfo", "MovieCaptureInfo::EnumCompressorType",
    // Localisation, text and fonts.
    "LanguageResource", "Handle<LanguageResource>", "HandleLock<LanguageResource>", "LanguageDatabase",
    "Handle<LanguageDatabase>", "Map<int,LanguageResource,less<int>>", "LanguageResourceProxy",
    "LanguageResourceProxy::ModRes", "Map<int,LanguageResourceProxy::ModRes,less<int>>", "LanguageRes",
    "Handle<LanguageRes>", "HandleLock<LanguageRes>", "LanguageResProxy", "LanguageResLocal",
    "DCArray<LanguageResLocal>", "LanguageDB", "Handle<LanguageDB>", "DCArray<Ptr<LanguageDB>>",
    "Map<unsignedlong,LanguageRes,less<unsignedlong>>", "ProjectDatabaseIDPair", "DCArray<ProjectDatabaseIDPair>",
    "LanguageLookupMap", "Handle<LanguageLookupMap>", "LanguageLookupMap::DlgIDSet",
    "DCArray<LanguageLookupMap::DlgIDSet>", "LanguageRegister", "Handle<LanguageRegister>", "LocalizationRegistry",
    "LocalizeInfo", "Set<unsignedlong,less<unsignedlong>>", "DCArray<unsignedlong>", "Subtitle", "Font",
    "Handle<Font>", "Font::GlyphInfo", "DCArray<Font::GlyphInfo>", "DCArray<K7Texture>", "TRect<float>",
    "RenderObject_Text", "Note", "Handle<Note>", "Note::Entry", "DCArray<Ptr<Note::Entry>>", "NoteCategory",
    "NoteCollection", "Map<String,NoteCategory,less<String>>", "Map<int,Ptr<Note>,less<int>>",
    // Dialog graphs: data, resources and runtime.
    "Dlg", "Handle<Dlg>", "DlgObjID", "DCArray<DlgObjID>", "Set<DlgObjID,DlgObjIDLess>",
    "Map<DlgObjID,int,DlgObjIDLess>", "DlgObjIDOwner", "DlgObjIDAndDlg", "DCArray<DlgObjIDAndDlg>", "DlgFolder",
    "DlgFolderChild", "DlgChainHead", "DlgChild", "DlgChildSet", "DlgChildSetChoice", "DlgChildSetChoicesChildPre",
    "DlgChildSetChoicesChildPost", "DlgChildSetConditionalCase", "DlgChoice", "DlgChoicesChildPre",
    "DlgChoicesChildPost", "DlgConditionalCase", "DlgCondition", "DlgConditionInput", "DlgConditionRule",
    "DlgConditionTime", "DlgConditionSet", "DlgVisibilityConditions", "DlgVisibilityConditionsOwner",
    "DlgDownstreamVisibilityConditions", "DlgLine", "DlgLineCollection", "Map<int,DlgLine,less<int>>", "DlgNode",
    "DlgNodeCancelChoices", "DlgNodeChoices", "DlgNodeChore", "DlgNodeConditional", "DlgNodeCriteria",
    "DlgNodeCriteria::EnumTestT", "DlgNodeCriteria::EnumThresholdT", "DlgNodeCriteria::EnumDefaultResultT",
    "DlgNodeExchange", "DlgNodeExchange::Entry", "DCArray<DlgNodeExchange::Entry>", "DlgNodeExit", "DlgNodeIdle",
    "DlgNodeJump", "DlgNodeLink", "DlgNodeLogic", "DlgNodeNotes", "DlgNodeParallel", "DlgNodeParallel::PElement",
    "DlgNodeParallel::DlgChildSetElement", "DlgNodeScript", "DlgNodeSequence", "DlgNodeSequence::Element",
    "DlgNodeSequence::DlgChildSetElement", "DlgNodeStart", "DlgNodeText", "DlgNodeWait", "DlgObjectProps",
    "DlgObjectPropsOwner", "DlgObjectPropsMap", "DlgObjectPropsMap::GroupDefinition", "DlgSystemSettings",
    "Handle<DlgSystemSettings>", "DlgNodeInstanceSequence::ElemInstanceData",
    "DCArray<DlgNodeInstanceSequence::ElemInstanceData>", "DlgNodeInstanceParallel::ElemInstanceData",
    "DCArray<DlgNodeInstanceParallel::ElemInstanceData>", "TaskOwner",
    // Classic dialog trees.
    "DialogResource", "Handle<DialogResource>", "DialogBase", "DialogDialog", "DialogBranch", "DialogItem",
    "DialogItem::EnumPlaybackMode", "DialogExchange", "DialogExchange::ExchangeElem",
    "DArray<DialogExchange::ExchangeElem>", "DialogLine", "DialogText", "DialogInstance::InstanceID",
    "Map<String,StyleGuideRef,less<String>>", "DCArray<StyleGuideRef>",
    // Acting, style guides and acting commands.
    "StyleGuide", "Handle<StyleGuide>", "StyleGuideRef", "StyleGuideMapper", "Handle<StyleGuideMapper>",
    "Map<Handle<StyleGuide>,Handle<StyleGuide>,less<Handle<StyleGuide>>>", "ActorAgentMapper",
    "Handle<ActorAgentMapper>", "ActorAgentBinding", "ActingOverridablePropOwner", "ActingResource",
    "ActingPaletteClass", "ActingPaletteGroup", "ActingPalette", "EnumActiveDuring", "EnumEndRelativeTo",
    "DCArray<Ptr<ActingResource>>", "DCArray<Ptr<ActingPalette>>", "DCArray<Ptr<ActingPaletteGroup>>",
    "DCArray<Ptr<ActingPaletteClass>>", "DCArray<ActingPaletteClass>", "DArray<bool>", "ActingCommandSequence",
    "ActingCommandSequence::Context", "DCArray<ActingCommandSequence::Context>", "Range", "DCArray<Range>",
};

// The registrations of the subsystems below the game tier and the scenes, which the game
// subsystems build on.
const MetaSubsystemRegistration kBelowTheGameSubsystems[] = {
    &InitializeCoreMetaClassDescriptions,   &InitializeResourceMetaClassDescriptions,
    &InitializeScriptMetaClassDescriptions, &InitializeGameAppMetaClassDescriptions,
    &InitializeRenderMetaClassDescriptions, &InitializeAnimationMetaClassDescriptions,
    &InitializeAnimatedValueRegistration,   &InitializeSceneMetaClassDescriptions,
};

class TypeNamesTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
    void TearDown() override {
        // Leave the whole registration as start-up makes it.
        MetaClassDescription::ShutdownAll();
        InitializeAllMetaClassDescriptions();
    }
};

TEST_F(TypeNamesTest, EveryGameSubsystemTypeIsRegisteredUnderItsStoredName) {
    for (const char *name : kGameSubsystemTypeNames) {
        MetaClassDescription *d = MetaClassDescription::FindByHash(Symbol(name));
        ASSERT_NE(d, nullptr) << name << " is not registered under that name";
        EXPECT_EQ(d->GetTypeName(), String(name));
    }
}

TEST_F(TypeNamesTest, TheGameSubsystemsRegisterNoOtherName) {
    MetaClassDescription::ShutdownAll();
    RunMetaRegistrations(kBelowTheGameSubsystems);
    std::set<std::string> below;
    for (MetaClassDescription *d : ListedDescriptions())
        below.insert(d->GetTypeName().c_str());
    InitializeAllMetaClassDescriptions();
    const std::set<std::string> expected(std::begin(kGameSubsystemTypeNames), std::end(kGameSubsystemTypeNames));
    std::vector<std::string> added;
    for (MetaClassDescription *d : ListedDescriptions())
        if (below.count(d->GetTypeName().c_str()) == 0)
            added.push_back(d->GetTypeName().c_str());
    ASSERT_GT(added.size(), 100u);
    for (const std::string &name : added)
        EXPECT_EQ(expected.count(name), 1u) << name << " is registered by a game subsystem under a name of its own";
}

TEST_F(TypeNamesTest, ThePaletteEnumerationsAreNamedOnTheirOwn) {
    // The hashes of the bare names, as meta streams store them.
    EXPECT_EQ(GetMetaClassDescription<ActingPalette::EnumActiveDuring>()->mHash, Symbol("EnumActiveDuring").mCrc64);
    EXPECT_EQ(GetMetaClassDescription<ActingPalette::EnumEndRelativeTo>()->mHash, Symbol("EnumEndRelativeTo").mCrc64);
    // The names earlier builds stored lead to the same descriptions; other hashes to none.
    EXPECT_EQ(MetaClassDescription::FindByFormerHash(Symbol("ActingPalette::EnumActiveDuring").mCrc64),
              GetMetaClassDescription<ActingPalette::EnumActiveDuring>());
    EXPECT_EQ(MetaClassDescription::FindByFormerHash(Symbol("ActingPalette::EnumEndRelativeTo").mCrc64),
              GetMetaClassDescription<ActingPalette::EnumEndRelativeTo>());
    EXPECT_EQ(MetaClassDescription::FindByFormerHash(Symbol("EnumActiveDuring").mCrc64), nullptr);
    EXPECT_EQ(MetaClassDescription::FindByFormerHash(Symbol("ActingPalette").mCrc64), nullptr);
}

} // namespace
