// PhonemeTable: the lip-sync resource ("ptable") that names, per phoneme, the animation or chore
// that moves the mouth. The lip-sync module looks a key's phoneme up here and plays what the entry
// names; the entry's relative priority is stored with the table and read by nothing at run time.
//
// A new table holds the twelve phonemes "AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN",
// "SH" and "Default", each naming nothing. Entries are ordered by the phoneme's Symbol, which is
// also the stored order.
//
// Ownership: the table owns its entries; a copy holds copies of them (an entry's AnimOrChore copies
// as AnimOrChore does). Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Chores/AnimOrChore.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class PlaybackController;

class PhonemeTable {
public:
    static constexpr const char kMetaTypeName[] = "class PhonemeTable";

    struct PhonemeEntry {
        static constexpr const char kMetaTypeName[] = "struct PhonemeTable::PhonemeEntry";

        AnimOrChore mAnimation;
        int32_t mRelativePriority = 0;

        // Members "mAnimation", "mRelativePriority"; operation 9, member by member (the name as
        // AnimOrChore compares it, then the priority): the default compares the entry's bytes,
        // padding included, and a copy leaves its padding as the fresh memory held it, so a copy
        // would differ from its source by chance.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // The twelve phonemes a new table holds, in the order they are listed above.
    static constexpr int kDefaultPhonemeCount = 12;
    static const char *const kDefaultPhonemes[kDefaultPhonemeCount];

    // An empty name and the twelve default phonemes, each naming nothing.
    PhonemeTable();

    // The phoneme's entry (made with priority 0 when absent) names the animation, or the chore.
    void SetAnimation(const Symbol &phoneme, const Handle<Animation> &animation);
    void SetChore(const Symbol &phoneme, const Handle<Chore> &chore);
    // The name of what the phoneme's entry names; empty when the table lacks the phoneme.
    String GetAnimationName(const Symbol &phoneme) const;
    // The length of what the phoneme's entry names; 0 when there is none.
    float GetLength(const Symbol &phoneme) const;
    // Inserts every phoneme whose entry names something that is loaded or can be loaded.
    void GetValidPhonemes(Set<Symbol> &phonemes) const;
    // What the phoneme plays on the agent under the controller: the entry's animation (its record
    // held by the controller), else an instance of the entry's chore attached to the controller
    // with the role named like the agent (else "default") bound to the agent, answering that
    // role's agent instance. Null when the table lacks the phoneme, when nothing can be had or
    // when the chore has no such role.
    Animation *CreateAnimation(const Symbol &phoneme, Agent *agent, PlaybackController *controller) const;

    // Operation 22: the object's name becomes mName.
    static int MetaOperation_SetObjectName(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);
    // Extension "ptable"; members "mName" (member flag 0x20), "mAnimations"; operations 20 (the
    // member walk) and 22.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    String mName;
    Map<Symbol, PhonemeEntry> mAnimations;
};
