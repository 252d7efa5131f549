// StyleGuide: the "style" resource that tells how a kind of character acts. It owns palette
// classes (moods, see ActingPaletteClass.h), one of them the default, hands out their ids, and
// carries guide-level acting overrides from which every class inherits (a new guide takes them
// from the preferences). StyleGuideRef is the small value that dialog elements, exchanges, the
// Style module and acting commands hold to name one class (and optionally one group) of a guide.
//
// Stored form (current): the member walk (next class id, overrides, default class id, the
// look-at switch, the flags with bit 0x1 set, an empty by-value class array and the index -1),
// then an int32 class count and that many class records. The older form (bit 0x1 clear) keeps its
// classes by value in the array; a reader converts them into owned classes and reports it, and
// every later write is in the current form. Reading repairs class ids below 1, an out-of-range
// default index and a missing default, reports each, and answers failure when the stream or a
// class failed, so a truncated file does not load. Counts are bounded by the bytes left.
//
// Invariants: class ids are unique within the guide and at least 1 after a read; every class's
// overrides have the guide's override set as their parent; the guide deletes its classes.
// Main thread only.
#pragma once

#include <cstdint>

#include "Acting/ActingOverridablePropOwner.h"
#include "Acting/ActingPaletteClass.h"
#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/String.h"
#include "Core/UID.h"
#include "Resource/ObjCache/Handle.h"

class StyleGuide : public UID::Generator, public ActingOverridablePropOwner {
public:
    static constexpr const char kMetaTypeName[] = "class StyleGuide";
    static constexpr const char kExtension[] = "style";
    // mFlags: the classes are stored after the member walk (the current form).
    static constexpr uint32_t kClassesAfterMembers = 0x1;
    static constexpr const char kUserClassName[] = "__uSeR_pAl_cLaSS___";
    static constexpr const char kAutoActingPrefsName[] = "prefs_auto_acting.prop";

    // The seven acting keys, with the six the preferences give (their fallbacks when the
    // preferences are not loaded).
    StyleGuide();
    StyleGuide(const StyleGuide &) = delete;
    StyleGuide &operator=(const StyleGuide &) = delete;
    ~StyleGuide() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    ActingPaletteClass *GetDefaultPaletteClass() const { return FindPaletteClassByUID(mDefPaletteClassID); }
    ActingPaletteClass *FindPaletteClassByUID(int32_t id) const;
    // By name, letter case ignored; when no class has the name, the first with the alternate name.
    ActingPaletteClass *FindPaletteClass(const String &name) const;
    ActingPaletteClass *CreatePaletteClass(bool defaultWhenOnly);
    bool SetDefaultPaletteClass(int32_t id);
    void RemovePaletteClass(int32_t id);
    ActingPaletteClass *GetUserPaletteClass();
    void CopyFrom(const StyleGuide &source);
    int RemoveAllPalettes();
    void ResetPendingPaletteGroups();
    int32_t GetNumPaletteClasses() const { return mPaletteClassPtrs.GetSize(); }
    ActingPaletteClass *GetPaletteClass(int32_t index) const;

    // Writes "prefs_auto_acting.prop" with the default acting keys into the game data's
    // "Properties\Preferences\" folder; answers whether the file was written.
    static bool WriteDefaultAutoActingPrefs();
    // The keys of that file, in the order they are set.
    static void FillDefaultAutoActingPrefs(PropertySet &set);

    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_LoadDependentResources(void *pObj, MetaClassDescription *pDesc,
                                                    MetaMemberDescription *pContext, void *pUserData);
    // User data: a Set<String> that receives the names of the animations and chores the guide uses.
    static int MetaOperation_CollectResourceNames(void *pObj, MetaClassDescription *pDesc,
                                                  MetaMemberDescription *pContext, void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mDefPaletteClassID = UID::kInvalidID;
    bool mbGeneratesLookAts = true;
    DCArray<Ptr<ActingPaletteClass>> mPaletteClassPtrs;
    Flags mFlags;
    // The older form only: classes by value and the index of the default; empty and -1 otherwise.
    DCArray<ActingPaletteClass> mPaletteClasses;
    int32_t mDefPaletteClassIndex = -1;

private:
    void DeleteAllClasses();
};

class StyleGuideRef {
public:
    static constexpr const char kMetaTypeName[] = "class StyleGuideRef";

    StyleGuideRef() = default;
    StyleGuideRef(const StyleGuideRef &other) = default;
    StyleGuideRef &operator=(const StyleGuideRef &other) = default;

    // The class of mPaletteClassUID in the guide (loading it); null when there is none.
    ActingPaletteClass *GetPaletteClass() const;
    bool HasPaletteClass() const { return GetPaletteClass() != nullptr; }
    // Store the id; an id the loaded guide (or current class) lacks is reported and becomes -1.
    void SetPaletteClassUID(int32_t id);
    void SetPaletteClassGroupUID(int32_t id);
    // The guide, and its default class (or -1); the group id stays.
    void SetStyleGuide(const Handle<StyleGuide> &guide);
    // Applies the style-guide map's substitute once (see StyleGuide.cpp).
    void ApplyStyleGuideOverride();
    StyleGuideRef &Resolve() {
        ApplyStyleGuideOverride();
        return *this;
    }

    // Operation 20: the member walk, then the upgrade of an older class index.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Operation 9: equal when all six members are (the guides by handle, the used-palette flags
    // element by element). Containers of references compare through it; the byte-wise default
    // would compare the flags' storage addresses, so two equal copies would differ.
    static int MetaOperation_Equivalence(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);
    bool Equals(const StyleGuideRef &other) const;
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Handle<StyleGuide> mhStyleGuide;
    int32_t mPaletteClassUID = UID::kInvalidID;
    int32_t mPaletteClassGroupUID = UID::kInvalidID;
    bool mOverridden = false;
    int32_t mPaletteClassIndex = -1;
    DArray<bool> mPalettesUsed;
};
