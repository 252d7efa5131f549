// LipSync: the agent module that moves a talking agent's mouth. It listens to the agent's keys
// "Phoneme" and "Phoneme Override" (a PhonemeKey each, written by a voice line's animation),
// "Phoneme Table" (the PhonemeTable in use) and "Phoneme Enable". Every new key starts the mouth
// animation that the table names for the key's phoneme; once a frame the module moves each
// sounding record along its envelope (fade in, hold, fade out up to the key's target weight) and
// stops the records whose envelope ended.
//
// One table entry per table in use or still sounding: all mouth animations of a table add their
// values to one set of mixers (mMixers), applied to the agent once under the table's controller
// with the kind mask 5 (bones and mesh, not properties), so overlapping phonemes cross-fade in
// those mixers; each record has its own controller, a child of the table's, whose contribution
// the envelope drives. Newer keys get higher priorities (11100, then +100 per key until every
// record of every table is idle again), so the newest phoneme covers the older ones.
//
// Soundness beyond the straightforward form:
// - a mixer made after the entry was applied (a phoneme that became valid later) is bound to the
//   agent under the table's controller with the same mask, so it animates like the others;
// - a table that exists but fails to load gives an entry with no records: its keys start nothing;
// - a copy of a module is an independent empty module: it shares no table entry, and it joins
//   the periodic list on its own;
// - envelope times that are not finite or negative count as 0, so a hostile key sounds for at
//   most one frame and never divides by zero.
//
// Ownership: the agent's node owns the module (an attachment under the empty name); the module
// owns its table entries, each entry its records and mixers. Records and controllers are reused
// through the idle lists, so after warm-up a key allocates nothing.
// Invariants: a record is in exactly one of its entry's lists (idle under its phoneme, or active);
// an idle record's controller is stopped with contribution 0 and priority 11000. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Playback/Animation.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;

class LipSync : public Periodic {
public:
    static constexpr const char kMetaTypeName[] = "class LipSync";
    static constexpr const char kModuleFileName[] = "module_lipsync.prop";
    // The table controller's priority, and the first phoneme's.
    static constexpr int32_t kTablePriority = 11000;
    static constexpr int32_t kFirstPhonemePriority = 11100;
    static constexpr int32_t kPriorityStep = 100;
    // The kind mask a table is applied with: bones and mesh, no properties.
    static constexpr uint32_t kApplyMask = 5;

    // One prepared mouth animation.
    struct ActivePhoneme : ListNode<ActivePhoneme, 0> {
        static constexpr const char kMetaTypeName[] = "struct LipSync::ActivePhoneme";

        Ptr<PlaybackController> mpController;
        Symbol mPhoneme;
        float mTime = 0.0f;
        float mFadeInTime = 0.0f;
        float mHoldTime = 0.0f;
        float mFadeOutTime = 0.0f;
        float mTargetContribution = 0.0f;
    };
    using PhonemeList = LinkedList<ActivePhoneme, 0>;

    // The envelope's contribution at time t of a record with these times and target (the three
    // segments of one Catmull-Rom spline through 0, T, T, 0 with doubled ends); 0 from the end on.
    static float EnvelopeAt(float t, float fadeIn, float hold, float fadeOut, float target);

    // One table in use or still sounding.
    class TableEntry {
    public:
        static constexpr const char kMetaTypeName[] = "class LipSync::TableEntry";

        TableEntry(const TableEntry &) = delete;
        TableEntry &operator=(const TableEntry &) = delete;
        // Kills the table's controller, then every record's controller (active, then idle), frees
        // the records and mixers and lets go of the table.
        ~TableEntry();

        // An entry for the table, with a record prepared for each of its valid phonemes; null
        // unless the table is loaded, loading or known or found to exist.
        static TableEntry *Create(LipSync &owner, const Handle<PhonemeTable> &table);
        // Applies the mixers to the agent under the table's controller and plays it.
        void Apply(Agent *agent);
        // A record of the phoneme, with its controller and its values added to the mixers; null
        // when the phoneme plays nothing.
        ActivePhoneme *CreatePhoneme(const Symbol &phoneme, Agent *agent);
        // Takes an idle record of the phoneme (or makes one), plays it and makes it active.
        ActivePhoneme *StartPhoneme(const Symbol &phoneme, Agent *agent);
        void StopPhoneme(ActivePhoneme *record);
        // One envelope step of every active record, oldest first.
        void UpdatePhonemes(float dt);

        PlaybackController *GetController() const { return mpController.get(); }
        const Handle<PhonemeTable> &GetTable() const { return mhTable; }
        const Animation &GetMixers() const { return mMixers; }
        const PhonemeList &GetActive() const { return mActivePhonemes; }
        int32_t GetActiveCount() const { return mActivePhonemes.GetCount(); }
        // Idle records of the phoneme.
        int32_t GetIdleCount(const Symbol &phoneme) const;
        int32_t GetIdleCount() const;

    private:
        TableEntry() = default;
        void FreeRecord(ActivePhoneme *record);

        HandleLock<PhonemeTable> mhTable;
        Animation mMixers;
        Ptr<PlaybackController> mpController;
        Map<Symbol, PhonemeList> mIdlePhonemes;
        PhonemeList mActivePhonemes;
        // The agent the mixers were applied to (late mixers are bound to it).
        Agent *mpAppliedAgent = nullptr;
    };

    LipSync();
    // An independent empty module: a member-wise copy would share the source's entries.
    LipSync(const LipSync &other);
    LipSync &operator=(const LipSync &) = delete;
    // Destroys every entry, removes its key callbacks and flushes the controllers it dropped.
    ~LipSync() override;

    // The agent set-up: attaches a new module to an agent that inherits the module set.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Moves the key callbacks to the agent and starts from its current keys.
    void SetAgent(Agent *agent);

    void OnPhonemeChanged(const PhonemeKey &key);
    void OnPhonemeTableChanged(const Handle<PhonemeTable> &table);
    void OnPhonemeEnableChanged(bool enabled);

    void PeriodicCall() override;

    Agent *GetAgent() const { return mAgent.get(); }
    TableEntry *GetCurrentTable() const { return mCurrentTable; }
    const PhonemeKey &GetCurrentKey() const { return mCurrentKey; }
    int32_t GetNextPriority() const { return mNextPriority; }
    bool IsEnabled() const { return mbEnabled; }
    int32_t GetTableCount() const { return mTables.GetSize(); }
    // The entry of the table of that name, or null.
    TableEntry *FindTable(const String &name) const;

    // Members "mAgent", "mCurrentTable", "mCurrentKey".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mAgent; // counts nothing: the agent's node owns the module
    TableEntry *mCurrentTable = nullptr;

private:
    void DestroyTables();

    Map<String, TableEntry *> mTables;
    int32_t mNextPriority = kFirstPhonemePriority;
    PhonemeKey mCurrentKey;
    bool mbEnabled = true;
};
