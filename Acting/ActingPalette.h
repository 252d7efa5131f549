// ActingPalette: a set of gestures (acting resources) of one palette group, with the timing rules
// for playing them while the actor talks, listens or always. A palette owns its resources; their
// overrides inherit from the palette's, the palette's from its class's.
//
// Stored form: the member walk (the base parts through their own operations, the resources
// skipped), then an int32 count and that many ActingResource records. A read count is bounded by
// the bytes left before any resource is made.
//
// The gesture choice draws from the Windows C runtime's generator (WinCRT::Rand): each resource
// carries a used mark; a choice picks among the unmarked ones, never the last chosen one when all
// are unmarked and there are several; when every one is marked the marks clear first. A palette
// without resources answers -1.
//
// Invariants: mResourcePtrs holds each resource once and the palette deletes them; the last
// chosen index is -1 or was valid when it was chosen. Main thread only.
#pragma once

#include <cstdint>

#include "Acting/ActingOverridablePropOwner.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Range.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/Flags.h"
#include "Core/String.h"
#include "Core/UID.h"

class ActingPalette : public ActingOverridablePropOwner, public UID::Owner {
public:
    static constexpr const char kMetaTypeName[] = "class ActingPalette";
    // The fewest bytes a stored palette takes (its numbers, names and values without block words).
    static constexpr uint32_t kMinStoredBytes = 64;
    // mFlags: set by every serialisation.
    static constexpr uint32_t kSerialized = 0x1;

    // When the palette acts. Text forms are the value names, exactly. Both wrappers are stored
    // under their own names, without the palette's ("EnumActiveDuring", "EnumEndRelativeTo");
    // files that named them inside the palette still read (MapLegacyTypeName).
    struct EnumActiveDuring : public EnumBase {
        static constexpr const char kMetaTypeName[] = "class EnumActiveDuring";
        enum : int32_t { eAlways = 1, eTalking = 2, eListening = 3 };
        EnumActiveDuring() = default;
        explicit EnumActiveDuring(int32_t value) : mVal(value) {}
        // An enum wrapper (class flags 0x8008): "mVal" with its value names, then
        // "Baseclass_EnumBase"; operations 6, 10 and 23.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
        int32_t mVal = eTalking;
    };
    // Whether the first action is timed from the beginning or from the end.
    struct EnumEndRelativeTo : public EnumBase {
        static constexpr const char kMetaTypeName[] = "class EnumEndRelativeTo";
        enum : int32_t { eBeginning = 1, eEnd = 2 };
        EnumEndRelativeTo() = default;
        explicit EnumEndRelativeTo(int32_t value) : mVal(value) {}
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
        int32_t mVal = eBeginning;
    };

    static constexpr const char kNewName[] = "please enter palette name";

    ActingPalette();
    explicit ActingPalette(int32_t groupMembershipUID);
    ActingPalette(const ActingPalette &) = delete;
    ActingPalette &operator=(const ActingPalette &) = delete;
    ~ActingPalette() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // Resources by the name of what they play (letter case ignored; the first match wins).
    ActingResource *AddResource(const String &name);
    ActingResource *FindResource(const String &name) const;
    bool HasResource(const String &name) const { return FindResource(name) != nullptr; }
    void RemoveResource(const String &name);
    void RenameResource(const String &oldName, const String &newName);
    bool HasValidResource() const;
    int32_t GetNumResources() const { return mResourcePtrs.GetSize(); }
    ActingResource *GetResource(int32_t index) const;

    void ClearUsedMarks();
    void MarkResourceUsed(int32_t index);
    // The next gesture's index (the caller marks it used); -1 without resources.
    int32_t ChooseResourceIndex();
    int32_t GetLastChosenIndex() const { return mLastChosenIndex; }

    // The first-action delay range from the preferences for the given EnumActiveDuring value.
    void SetFirstActionDelayDefaults(int32_t activeDuring);

    // Makes `dest` a copy of this palette with a new id from `ids` and its overrides and
    // resources re-parented (to `newParent`, and to dest's own set).
    void CopyTo(ActingPalette &dest, UID::Generator &ids, const Handle<PropertySet> &newParent) const;

    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_LoadDependentResources(void *pObj, MetaClassDescription *pDesc,
                                                    MetaMemberDescription *pContext, void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mName{kNewName};
    EnumActiveDuring mActiveDuring;
    TRange<float> mTimeBetweenActions{2.0f, 10.0f};
    TRange<float> mFirstActionDelayRange;
    TRange<float> mSpilloutBufPreRange;
    TRange<float> mSpilloutBufPostRange;
    DCArray<Ptr<ActingResource>> mResourcePtrs;
    int32_t mGroupMembershipUID = UID::kInvalidID;
    Flags mFlags;
    EnumEndRelativeTo mFirstActionEndRel;

private:
    void DeleteResourceAt(int32_t index);

    // Play state, left out of the description: two palettes of the same data are equivalent
    // whatever each chose last.
    int32_t mLastChosenIndex = -1;
};
