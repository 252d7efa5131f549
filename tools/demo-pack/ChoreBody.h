// A chore (or animation, phoneme table, walk boxes) stream file around a body that a generator
// wrote (tools/generators/anim_resources.py, tools/generators/walkboxes.py):
// the plain "ERTM" magic, a class table naming every type the records are read through (with the
// running program's version checksums, which the reader compares), then the body. The demo's
// chores and animations are made this way, and the tests read the generator's bodies the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Acting/ActorAgentMapper.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Procedural/InverseKinematics.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Containers/List.h"
#include "Core/Containers/Map.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageLookupMap.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Graph/Dlg.h"
#include "Language/LanguageResource.h"
#include "Movement/WalkBoxes.h"

namespace chore_body {

// Every type whose records a chore's reader checks against the class table.
inline std::vector<MetaClassDescription *> StoredTypes() {
    // Each container, element and template instantiation is a distinct type with its own
    // description, so each gets its own entry: DCArray<ChoreResource::Block> does not stand in for
    // Block, nor KeyframedValue<float> for KeyframedValue<Transform>. When a chore's records start
    // to use a new track type, add the value, its interface, its Sample and the array of Samples,
    // as the groups below do. The vector is built afresh on each call and holds plain pointers
    // that WrapBody only reads through.
    return {GetMetaClassDescription<Chore>(),
            GetMetaClassDescription<ChoreResource>(),
            GetMetaClassDescription<ChoreResource::Block>(),
            GetMetaClassDescription<DCArray<ChoreResource::Block>>(),
            GetMetaClassDescription<ChoreAgent>(),
            GetMetaClassDescription<ChoreAgent::Attachment>(),
            GetMetaClassDescription<ActorAgentBinding>(),
            GetMetaClassDescription<DependencyLoader<1>>(),
            GetMetaClassDescription<DCArray<String>>(),
            GetMetaClassDescription<DCArray<int>>(),
            GetMetaClassDescription<Map<String, float>>(),
            GetMetaClassDescription<PropertySet>(),
            GetMetaClassDescription<List<Handle<PropertySet>>>(),
            GetMetaClassDescription<HandleBase>(),
            GetMetaClassDescription<Animation>(),
            GetMetaClassDescription<InverseKinematicsBase>(),
            GetMetaClassDescription<InverseKinematics>(),
            GetMetaClassDescription<InverseKinematicsAttach>(),
            GetMetaClassDescription<HandleLock<Animation>>(),
            GetMetaClassDescription<Procedural_LookAt>(),
            GetMetaClassDescription<Procedural_LookAt_Value>(),
            GetMetaClassDescription<Procedural_LookAt::Constraint>(),
            GetMetaClassDescription<DCArray<Procedural_LookAt::Constraint>>(),
            GetMetaClassDescription<KeyframedValue<float>>(),
            GetMetaClassDescription<AnimatedValueInterface<float>>(),
            GetMetaClassDescription<KeyframedValueInterface>(),
            GetMetaClassDescription<AnimationValueInterfaceBase>(),
            GetMetaClassDescription<DCArray<KeyframedValue<float>::Sample>>(),
            GetMetaClassDescription<KeyframedValue<float>::Sample>(),
            GetMetaClassDescription<KeyframedValue<Transform>>(),
            GetMetaClassDescription<AnimatedValueInterface<Transform>>(),
            GetMetaClassDescription<DCArray<KeyframedValue<Transform>::Sample>>(),
            GetMetaClassDescription<KeyframedValue<Transform>::Sample>(),
            GetMetaClassDescription<Transform>(),
            GetMetaClassDescription<KeyframedValue<PhonemeKey>>(),
            GetMetaClassDescription<AnimatedValueInterface<PhonemeKey>>(),
            GetMetaClassDescription<DCArray<KeyframedValue<PhonemeKey>::Sample>>(),
            GetMetaClassDescription<KeyframedValue<PhonemeKey>::Sample>(),
            GetMetaClassDescription<PhonemeKey>(),
            // A mood track writes a character's "Style Idle" or "Style Guide" text.
            GetMetaClassDescription<KeyframedValue<String>>(),
            GetMetaClassDescription<AnimatedValueInterface<String>>(),
            GetMetaClassDescription<DCArray<KeyframedValue<String>::Sample>>(),
            GetMetaClassDescription<KeyframedValue<String>::Sample>(),
            GetMetaClassDescription<Symbol>(),
            GetMetaClassDescription<String>(),
            GetMetaClassDescription<Flags>(),
            GetMetaClassDescription<Vector3>(),
            GetMetaClassDescription<Quaternion>(),
            GetMetaClassDescription<int>(),
            GetMetaClassDescription<float>(),
            GetMetaClassDescription<bool>()};
}

// Every type whose records the demo's animations (keyframed Transform values, and the phoneme
// keys of a spoken line's lip sync) are read through.
inline std::vector<MetaClassDescription *> AnimationTypes() {
    // Every entry here is also in StoredTypes, but the chore, look-at, inverse kinematics and
    // float-track types are left out. That keeps the table at 25 entries instead of 51. An
    // animation that gains a track of another value type, float for instance, needs that type's
    // KeyframedValue group added here before its body is wrapped with this list.
    return {GetMetaClassDescription<Animation>(),
            GetMetaClassDescription<KeyframedValue<Transform>>(),
            GetMetaClassDescription<AnimatedValueInterface<Transform>>(),
            GetMetaClassDescription<KeyframedValueInterface>(),
            GetMetaClassDescription<AnimationValueInterfaceBase>(),
            GetMetaClassDescription<DCArray<KeyframedValue<Transform>::Sample>>(),
            GetMetaClassDescription<KeyframedValue<Transform>::Sample>(),
            GetMetaClassDescription<Transform>(),
            // A spoken line's lip sync holds phoneme tracks.
            GetMetaClassDescription<KeyframedValue<PhonemeKey>>(),
            GetMetaClassDescription<AnimatedValueInterface<PhonemeKey>>(),
            GetMetaClassDescription<DCArray<KeyframedValue<PhonemeKey>::Sample>>(),
            GetMetaClassDescription<KeyframedValue<PhonemeKey>::Sample>(),
            GetMetaClassDescription<PhonemeKey>(),
            // A mood animation writes a character's "Style Idle" or "Style Guide" text.
            GetMetaClassDescription<KeyframedValue<String>>(),
            GetMetaClassDescription<AnimatedValueInterface<String>>(),
            GetMetaClassDescription<DCArray<KeyframedValue<String>::Sample>>(),
            GetMetaClassDescription<KeyframedValue<String>::Sample>(),
            GetMetaClassDescription<String>(),
            GetMetaClassDescription<Symbol>(),
            GetMetaClassDescription<Flags>(),
            GetMetaClassDescription<Vector3>(),
            GetMetaClassDescription<Quaternion>(),
            GetMetaClassDescription<int>(),
            GetMetaClassDescription<float>(),
            GetMetaClassDescription<bool>()};
}

// Every type whose records a phoneme table is read through.
inline std::vector<MetaClassDescription *> PhonemeTableTypes() {
    // The smallest table but one: 4 entries, so the body starts at byte 8 + 4 * 12 = 56. Symbol
    // appears only as the map's key type and has no entry of its own. None of the first three
    // types is in StoredTypes, so a phoneme table has to be wrapped with this list passed
    // explicitly.
    return {GetMetaClassDescription<PhonemeTable>(), GetMetaClassDescription<Map<Symbol, PhonemeTable::PhonemeEntry>>(),
            GetMetaClassDescription<PhonemeTable::PhonemeEntry>(), GetMetaClassDescription<AnimOrChore>()};
}

// Every type whose records the acting resources ("aam", "style", "sgm") are read through.
inline std::vector<MetaClassDescription *> ActingResourceTypes() {
    // One list serves three kinds of file, so a file of one kind also carries the entries of the
    // other two. The table is the same 29 entries whichever is wrapped, and a type added for one
    // kind shows up in the header of all three. AnimOrChore is listed here as well as in
    // PhonemeTableTypes, so a change to that class concerns the bodies of both.
    return {GetMetaClassDescription<ActorAgentMapper>(),
            GetMetaClassDescription<StyleGuideMapper>(),
            GetMetaClassDescription<StyleGuide>(),
            GetMetaClassDescription<StyleGuideRef>(),
            GetMetaClassDescription<UID::Generator>(),
            GetMetaClassDescription<UID::Owner>(),
            GetMetaClassDescription<ActingOverridablePropOwner>(),
            GetMetaClassDescription<ActingPaletteClass>(),
            GetMetaClassDescription<DCArray<ActingPaletteClass>>(),
            GetMetaClassDescription<ActingPalette>(),
            GetMetaClassDescription<ActingPalette::EnumActiveDuring>(),
            GetMetaClassDescription<ActingPalette::EnumEndRelativeTo>(),
            GetMetaClassDescription<ActingResource>(),
            GetMetaClassDescription<ActingPaletteGroup>(),
            GetMetaClassDescription<ResourceGroups>(),
            GetMetaClassDescription<AnimOrChore>(),
            GetMetaClassDescription<PropertySet>(),
            GetMetaClassDescription<List<Handle<PropertySet>>>(),
            GetMetaClassDescription<Map<String, float>>(),
            GetMetaClassDescription<Map<Handle<StyleGuide>, Handle<StyleGuide>>>(),
            GetMetaClassDescription<Set<String>>(),
            GetMetaClassDescription<DCArray<String>>(),
            GetMetaClassDescription<TRange<float>>(),
            GetMetaClassDescription<Symbol>(),
            GetMetaClassDescription<String>(),
            GetMetaClassDescription<Flags>(),
            GetMetaClassDescription<int>(),
            GetMetaClassDescription<float>(),
            GetMetaClassDescription<bool>()};
}

// Every type whose records walk boxes are read through.
inline std::vector<MetaClassDescription *> WalkBoxTypes() {
    // The length of an SArray is part of its type, which is why SArray<int, 3> and SArray<int, 4>
    // both appear, and why the int, Edge and float versions of length 3 are three separate
    // entries. With 18 entries the header takes 8 + 18 * 12 = 224 bytes.
    return {GetMetaClassDescription<WalkBoxes>(),
            GetMetaClassDescription<String>(),
            GetMetaClassDescription<DCArray<WalkBoxes::Tri>>(),
            GetMetaClassDescription<WalkBoxes::Tri>(),
            GetMetaClassDescription<Flags>(),
            GetMetaClassDescription<int>(),
            GetMetaClassDescription<float>(),
            GetMetaClassDescription<SArray<int, 3>>(),
            GetMetaClassDescription<SArray<WalkBoxes::Edge, 3>>(),
            GetMetaClassDescription<WalkBoxes::Edge>(),
            GetMetaClassDescription<SArray<float, 3>>(),
            GetMetaClassDescription<DCArray<WalkBoxes::Vert>>(),
            GetMetaClassDescription<WalkBoxes::Vert>(),
            GetMetaClassDescription<Vector3>(),
            GetMetaClassDescription<DCArray<Vector3>>(),
            GetMetaClassDescription<DCArray<WalkBoxes::Quad>>(),
            GetMetaClassDescription<WalkBoxes::Quad>(),
            GetMetaClassDescription<SArray<int, 4>>()};
}

// The types a classic dialog resource ("dlg") is read through.
inline std::vector<MetaClassDescription *> ClassicDialogTypes() {
    // DArray and DCArray are different templates, so DArray<int> here is not the same entry as the
    // DCArray<int> in StoredTypes; keep to the one the dialog classes really use. Handles are
    // listed by their full type, such as Handle<Chore>, where the chore list names HandleBase.
    return {GetMetaClassDescription<DialogResource>(),
            GetMetaClassDescription<DialogBase>(),
            GetMetaClassDescription<DialogDialog>(),
            GetMetaClassDescription<DialogBranch>(),
            GetMetaClassDescription<DialogItem>(),
            GetMetaClassDescription<DialogItem::EnumPlaybackMode>(),
            GetMetaClassDescription<DialogExchange>(),
            GetMetaClassDescription<DArray<DialogExchange::ExchangeElem>>(),
            GetMetaClassDescription<DialogExchange::ExchangeElem>(),
            GetMetaClassDescription<DialogLine>(),
            GetMetaClassDescription<DialogText>(),
            GetMetaClassDescription<LanguageResourceProxy>(),
            GetMetaClassDescription<NoteCollection>(),
            GetMetaClassDescription<Note>(),
            GetMetaClassDescription<UID::Generator>(),
            GetMetaClassDescription<UID::Owner>(),
            GetMetaClassDescription<DCArray<StyleGuideRef>>(),
            GetMetaClassDescription<StyleGuideRef>(),
            GetMetaClassDescription<Handle<StyleGuide>>(),
            GetMetaClassDescription<DArray<bool>>(),
            GetMetaClassDescription<DArray<int>>(),
            GetMetaClassDescription<Handle<Chore>>(),
            GetMetaClassDescription<Handle<K7Texture>>(),
            GetMetaClassDescription<Rule>(),
            GetMetaClassDescription<LogicGroup>(),
            GetMetaClassDescription<Symbol>(),
            GetMetaClassDescription<String>(),
            GetMetaClassDescription<Flags>(),
            GetMetaClassDescription<ULong32>(),
            GetMetaClassDescription<int>(),
            GetMetaClassDescription<bool>()};
}

// The whole file: magic, class table of `types`, body.
// The types a classic language database's reader checks.
inline std::vector<MetaClassDescription *> LanguageDatabaseTypes() {
    // Only int, String, the two Handle types and Flags are shared with the newer database's list.
    // The records differ as well: this map is keyed by int and holds LanguageResource, the newer
    // one is keyed by ULong32 and holds LanguageRes. The two lists therefore cannot be swapped,
    // and a body must be wrapped with the one that matches its root class.
    return {GetMetaClassDescription<LanguageDatabase>(),
            GetMetaClassDescription<Map<int, LanguageResource>>(),
            GetMetaClassDescription<LanguageResource>(),
            GetMetaClassDescription<int>(),
            GetMetaClassDescription<String>(),
            GetMetaClassDescription<Handle<Animation>>(),
            GetMetaClassDescription<Handle<SoundData>>(),
            GetMetaClassDescription<bool>(),
            GetMetaClassDescription<Flags>()};
}

// The types a newer language database ("landb") is read through.
inline std::vector<MetaClassDescription *> NewerLanguageDatabaseTypes() {
    // Map<String, int> and Map<int, String> are both needed, since swapping key and value gives
    // another type. Unlike the classic list, this one has no bool entry, so a bool record added to
    // these classes would need one.
    return {GetMetaClassDescription<LanguageDB>(),
            GetMetaClassDescription<UID::Owner>(),
            GetMetaClassDescription<UID::Generator>(),
            GetMetaClassDescription<Map<ULong32, LanguageRes>>(),
            GetMetaClassDescription<LanguageRes>(),
            GetMetaClassDescription<DCArray<LanguageResLocal>>(),
            GetMetaClassDescription<LanguageResLocal>(),
            GetMetaClassDescription<LocalizeInfo>(),
            GetMetaClassDescription<LocalizationRegistry>(),
            GetMetaClassDescription<Map<String, int>>(),
            GetMetaClassDescription<Map<int, String>>(),
            GetMetaClassDescription<DCArray<ProjectDatabaseIDPair>>(),
            GetMetaClassDescription<ProjectDatabaseIDPair>(),
            GetMetaClassDescription<ULong32>(),
            GetMetaClassDescription<int>(),
            GetMetaClassDescription<float>(),
            GetMetaClassDescription<String>(),
            GetMetaClassDescription<Handle<Animation>>(),
            GetMetaClassDescription<Handle<SoundData>>(),
            GetMetaClassDescription<Flags>()};
}

// The types a language lookup map ("llm") and a language register ("lanreg") are read through.
inline std::vector<MetaClassDescription *> LanguageLookupMapTypes() {
    // ULong32 is listed by itself and again inside TRange and Set, because an entry for a
    // container does not cover its element. The 7 entries make a header of 8 + 7 * 12 = 92 bytes.
    return {GetMetaClassDescription<LanguageLookupMap>(),
            GetMetaClassDescription<DCArray<LanguageLookupMap::DlgIDSet>>(),
            GetMetaClassDescription<LanguageLookupMap::DlgIDSet>(),
            GetMetaClassDescription<TRange<ULong32>>(),
            GetMetaClassDescription<Set<ULong32>>(),
            GetMetaClassDescription<ULong32>(),
            GetMetaClassDescription<Handle<Dlg>>()};
}
// Kept apart from the lookup map's list because the two share no type at all; a register wrapped
// with that list would have none of its own types in the table.
inline std::vector<MetaClassDescription *> LanguageRegisterTypes() {
    return {GetMetaClassDescription<LanguageRegister>(), GetMetaClassDescription<UID::Generator>(),
            GetMetaClassDescription<int>()};
}

// Builds the header in memory and puts the body behind it: 4 bytes of magic, a 4-byte count, then
// 12 bytes per type, so the body starts at 8 + 12 * n. The body is neither parsed nor checked
// against `types`; the caller must pair the right list with it. Entries keep the list's order, and
// a type listed twice is written twice.
inline std::string WrapBody(const std::string &body, const std::vector<MetaClassDescription *> &types) {
    std::string file;
    // Copies raw bytes, so numbers go out in the byte order of the machine running this. Passing
    // the length explicitly keeps zero bytes, which are common in small integers, from ending the
    // text early.
    auto put = [&file](const void *p, size_t n) { file.append(static_cast<const char *>(p), n); };
    const uint32_t magic = MetaStream::kMagicERTM;
    put(&magic, 4);
    // Narrowed to 32 bits so that the count takes exactly the 4 bytes written below, whatever the
    // width of size_t. An empty list gives a count of 0, and the body then follows at byte 8.
    const uint32_t count = static_cast<uint32_t>(types.size());
    put(&count, 4);
    // Each pointer is used without a null check, so the list must hold only valid descriptions.
    for (MetaClassDescription *type : types) {
        const uint64_t hash = type->mHash;
        // The checksum comes from the class as this program has it now, not from the body. After a
        // stored class changes, the new checksum is written even if the generator still produces
        // the old layout, and the reader's comparison will not notice. Change the generator
        // together with the class.
        const uint32_t crc = GetSerializedVersionInfo(type)->mVersionCrc;
        // Hash and checksum are written one by one rather than as a struct, which could bring
        // padding into the entry: 8 + 4 gives 12 bytes, where an aligned struct would commonly
        // take 16.
        put(&hash, 8);
        put(&crc, 4);
    }
    // The body follows the last entry directly, with no length or padding between them. An empty
    // body leaves just the header.
    return file + body;
}

// Falls back to the chore list, giving 51 entries and a 620-byte header. An animation body is
// covered too, at the cost of a longer table than AnimationTypes gives. Walk boxes, phoneme
// tables, dialogs and language files have root classes missing from that list and need the
// two-argument form.
inline std::string WrapBody(const std::string &body) { return WrapBody(body, StoredTypes()); }

} // namespace chore_body
