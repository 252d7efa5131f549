// ActingPaletteClass: one acting manner (a mood) of a style guide, found by its name or one of its
// alternate names. It owns its palette groups (the idle variants of the manner) and its palettes
// (gesture sets, each belonging to one group), names one group as its default, and hands out the
// ids of both as their UID::Generator. ActingPaletteGroup is one variant: the idle that loops while
// it is active, the idle while talking, a weight for the random choice, transitions in and out and
// an optional idle fade time.
//
// Stored form of a class: the member walk (the two pointer arrays skipped), then an int32 palette
// count with the palettes, then an int32 group count with the groups (each by the member walk).
// Counts read are bounded by the bytes left. Reading repairs what is missing (no group, ids below
// 1, no default group, a palette whose group is gone), reports each repair and the update, and
// answers failure when the stream or a part failed, so a truncated file does not load.
//
// Invariants kept by every operation: once constructed or serialised a class has at least one
// group; mDefaultPaletteGroupID names one of them; every palette's group id names one; group and
// palette ids are at least 1 and unique within the class. The class deletes its groups and
// palettes. Main thread only.
#pragma once

#include <cstdint>

#include "Acting/ActingOverridablePropOwner.h"
#include "Acting/ActingPalette.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/String.h"
#include "Core/UID.h"

class ActingPaletteGroup : public UID::Owner {
public:
    static constexpr const char kMetaTypeName[] = "class ActingPaletteGroup";
    // The fewest bytes a stored group takes (its numbers, names and values without block words).
    static constexpr uint32_t kMinStoredBytes = 48;
    static constexpr const char kNewName[] = "New Palette Group";

    ActingPaletteGroup() = default;
    ActingPaletteGroup(const ActingPaletteGroup &) = default;
    ActingPaletteGroup &operator=(const ActingPaletteGroup &) = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // Members "Baseclass_UID::Owner", "mName", "mIdle", "mTalkingIdle", "mWeight", "mTransitionIn",
    // "mTransitionOut", "mIdleTransitionTimeOverride"; stored by the member walk alone.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mName{kNewName};
    AnimOrChore mIdle;
    AnimOrChore mTalkingIdle;
    float mWeight = 1.0f;
    AnimOrChore mTransitionIn;
    AnimOrChore mTransitionOut;
    // Seconds of fade into and out of this group's idle; negative: none (the preference applies).
    float mIdleTransitionTimeOverride = -1.0f;

    // The group's own fade time when it has one (0 or more; `usedDefault` false); else the
    // preference "Style Idle Transition Time", 0.5 when absent (`usedDefault` true).
    float GetIdleTransitionTime(bool &usedDefault) const;
};

class StyleGuide;

class ActingPaletteClass : public UID::Generator, public UID::Owner, public ActingOverridablePropOwner {
public:
    static constexpr const char kMetaTypeName[] = "class ActingPaletteClass";
    // The fewest bytes a stored class takes (its numbers, names and counts without block words).
    static constexpr uint32_t kMinStoredBytes = 40;
    static constexpr const char kNewName[] = "please enter class name";
    static constexpr const char kDefaultGroupName[] = "Default";
    // mFlags: set by every serialisation.
    static constexpr uint32_t kSerialized = 0x1;

    // Named "please enter class name", owning the default group "Default".
    ActingPaletteClass();
    // Deep copies (the older form's by-value array needs them): ids, overrides, names, groups and
    // palettes with their resources, each with its own owner.
    ActingPaletteClass(const ActingPaletteClass &other);
    ActingPaletteClass &operator=(const ActingPaletteClass &other);
    ~ActingPaletteClass() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // The group of mDefaultPaletteGroupID, else the first group.
    ActingPaletteGroup *GetDefaultPaletteGroup() const;
    ActingPaletteGroup *FindPaletteGroupByUID(int32_t id) const;
    ActingPaletteGroup *FindPaletteGroupByName(const String &name) const;
    ActingPalette *FindPaletteByUID(int32_t id) const;
    ActingPaletteGroup *CreatePaletteGroup(const String &name);
    ActingPaletteGroup *CreateDefaultPaletteGroup();
    // An empty name becomes "New Group N" with the smallest free N from 1.
    ActingPaletteGroup *AddPaletteGroup(const String &name);
    bool SetDefaultPaletteGroup(int32_t id);
    // Refuses the default group; the group's palettes are deleted or moved to the default group.
    void RemovePaletteGroup(int32_t id, bool deletePalettes);
    ActingPalette *CreatePalette();
    void RemovePalette(int32_t id);
    void RemoveAllPalettes();
    void GetPalettesOfGroup(int32_t id, DCArray<Ptr<ActingPalette>> &out) const;
    bool HasPlayableResource() const;
    // A group drawn by weight from the C runtime's generator; with `keep` the next call answers the
    // same group. Null when no group qualifies (every weight 0).
    ActingPaletteGroup *ChoosePaletteGroupByWeight(bool keep);
    int32_t GetPendingGroupID() const { return mPendingGroupID; }
    void ResetPendingGroup() { mPendingGroupID = UID::kInvalidID; }
    // Makes this class a copy of `source` (groups with their ids, palettes with theirs), with
    // its overrides under `parent` and a new own id from `ids`.
    void CopyFrom(const ActingPaletteClass &source, UID::Generator &ids, const Handle<PropertySet> &parent);

    int32_t GetNumGroups() const { return mPaletteGroupPtrs.GetSize(); }
    ActingPaletteGroup *GetGroup(int32_t index) const;
    int32_t GetNumPalettes() const { return mPalettePtrs.GetSize(); }
    ActingPalette *GetPalette(int32_t index) const;

    // ---- The per-agent acting runtime (ActingStatus.cpp) -------------------------------------
    // One idle request of one agent (PaletteClassStatus.h); the statuses of every agent live in
    // one map from agent name to the agent's statuses in the order they were made.
    class PaletteClassStatus;
    // The per-frame object that deletes finished statuses.
    class PaletteClassMonitor;

    // Starts the group's idle on the agent (group -1: the class's default group), or with a null
    // class fades the agent's idle out. False only when that class and group are already active.
    static bool SetAgentPaletteClass(const String &agentName, const Handle<StyleGuide> &guide,
                                     ActingPaletteClass *paletteClass, int32_t groupID, int32_t key);
    // Starts a directly named idle, or with an idle of empty name fades the agent's idle out.
    static bool SetAgentIdle(const String &agentName, const AnimOrChore &idle, int32_t key);
    // The agent's current (last made) status; false and null when it has none.
    static bool GetLastStatus(const String &agentName, PaletteClassStatus *&out);
    // Every status made under the owner key fades out and finishes; the agents that had one lose
    // their mood keys. Finished statuses are then deleted.
    static void StopStatusesWithKey(int32_t key);
    // Deletes every status of every agent (shutdown, all scenes closing).
    static void DeleteAllStatuses();
    // Deletes the finished statuses (state 5); the others keep their order.
    static void PurgeFinishedStatuses();
    // The fade between two groups' idles: the entered group's own time, else the left group's
    // (its own or the preference); with no group the preference, 0.5 when absent.
    static float GetTransitionTime(const ActingPaletteGroup *from, const ActingPaletteGroup *to);
    // How many statuses the agent has (tests, tools).
    static int32_t CountStatuses(const String &agentName);

    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_LoadDependentResources(void *pObj, MetaClassDescription *pDesc,
                                                    MetaMemberDescription *pContext, void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mName{kNewName};
    DCArray<Ptr<ActingPalette>> mPalettePtrs;
    DCArray<Ptr<ActingPaletteGroup>> mPaletteGroupPtrs;
    DCArray<String> mAlternateNames;
    int32_t mDefaultPaletteGroupID = UID::kInvalidID;
    Flags mFlags;

private:
    // Deletes every status that plays this class (its destructor's first step).
    static void DeleteStatusesOfClass(const ActingPaletteClass *paletteClass);
    void DeleteAllGroups();
    void DeleteAllPalettes();
    void CopyEverythingFrom(const ActingPaletteClass &other);

    int32_t mPendingGroupID = UID::kInvalidID;
};
