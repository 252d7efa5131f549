// The acting system's preference keys and the keys of its acting property sets, each a Symbol
// made once from its literal, with the typed reads every reader shares: a read searches the
// preferences' parent sets and keeps the reader's fallback when the key is absent, holds another
// type, or the preferences are not loaded.
//
// Invariant: a key's Symbol is made on the first call of GetActingPrefKeys and never changes, so
// no reader hashes a key text per lookup. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Math/Range.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class PropertySet;

struct ActingPrefKeys {
    // Read at run time from the preferences.
    Symbol mFadeTimeDefault{"Auto-acted Animation Fade Time Default"};
    Symbol mPreDelayDefault{"Auto-acted Animation Pre-delay Default"};
    Symbol mPostDelayDefault{"Auto-acted Animation Post-delay Default"};
    Symbol mPriorityDefault{"Auto-acted Animation Priority Default"};
    Symbol mScaleRangeDefault{"Auto-acted Animation Scale Range Default"};
    Symbol mContributionRangeDefault{"Auto-acted Contribution Scale Range Default"};
    Symbol mPauseDefaultLength{"Acting-Command Pause Default Length"};
    Symbol mMinDelayTalking{"Default min delay for first talking gesture"};
    Symbol mMaxDelayTalking{"Default max delay for first talking gesture"};
    Symbol mMinDelayListening{"Default min delay for first listening gesture"};
    Symbol mMaxDelayListening{"Default max delay for first listening gesture"};
    Symbol mMinDelayAlways{"Default min delay for first always gesture"};
    Symbol mMaxDelayAlways{"Default max delay for first always gesture"};
    Symbol mStyleIdleTransitionTime{"Style Idle Transition Time"};
    Symbol mStyleIdleTransitionInOverride{"Style Idle Transition In Time Override"};
    Symbol mStyleIdleTransitionOutOverride{"Style Idle Transition Out Time Override"};
    Symbol mStyleBaseIdleTransitionTime{"Style Base Idle Transition Time"};
    Symbol mTalkingIdleTransitionTime{"Talking Idle Transition Time"};
    Symbol mActorAgentMap{"Actor to Agent Map"};
    Symbol mStyleGuideOverrideMap{"Style Guide Override Map"};
    // Only in the default acting preference file.
    Symbol mLookAtBasePriority{"Procedural Look At Base Priority"};
    Symbol mLookPriorityIncrement{"Procedural Look Priority Increment"};
    Symbol mLookAtFadeTime{"Procedural Look At Fade Time"};
    Symbol mLookAtStrength{"Procedural Look At Strength"};
    Symbol mValidateCommandsOnEntry{"Validate embedded commands on entry"};
    Symbol mValidateVoice{"Validate Voice before Auto-acting"};
    Symbol mPreviewAgent{"Style Guide Preview Agent"};
    Symbol mPreviewLipSync{"Style Guide Preview Lip Sync"};
    // Made at start-up; nothing reads them.
    Symbol mApplyConflictToAll{"apply conflict to all"};
    Symbol mConflictAction{"conflict action"};

    // The keys of the acting property sets of guides, classes, palettes and resources.
    Symbol mPriority{"Priority"};
    Symbol mFadeTime{"Fade Time"};
    Symbol mPreDelay{"Pre-Delay"};
    Symbol mPostDelay{"Post-Delay"};
    Symbol mScaleRange{"Scale Range"};
    Symbol mContributionRange{"Contribution Range"};
    Symbol mResourceGroups{"Resource Groups"};
};

const ActingPrefKeys &GetActingPrefKeys();

namespace ActingPrefs {

// The engine's preference set, loaded on demand; null when there is none or it cannot be loaded.
PropertySet *GetPrefs();

// The key's value from the preferences (searching parents), or `fallback`.
float GetFloat(const Symbol &key, float fallback);
int32_t GetInt(const Symbol &key, int32_t fallback);
bool GetBool(const Symbol &key, bool fallback);
TRange<float> GetRange(const Symbol &key, const TRange<float> &fallback);
// Whether the key holds a String in the preferences; `out` is left alone when not.
bool GetString(const Symbol &key, String &out);

} // namespace ActingPrefs
