// The runtime of the graph dialogs: DlgManager runs the dialog instances each frame. So far the
// step the scenes need (closing every scene resets the manager; no instances run yet), the
// behaviour flag word and the id of the current dialog instance.
#pragma once

#include <cstdint>

class DlgManager {
public:
    // Bit of the behaviour flags: language aliases are followed to the end of their chain.
    static constexpr uint32_t kAllowEndlessLangAliasChain = 0x1;
    // The current instance id when no dialog instance is current.
    static constexpr int32_t kNoInstance = -1;

    // Stops every running graph dialog.
    void Reset();

    uint32_t GetBehaviorFlags() const { return mBehaviorFlags; }
    void SetBehaviorFlags(uint32_t flags) { mBehaviorFlags = flags; }
    bool AllowsEndlessLangAliasChain() const { return (mBehaviorFlags & kAllowEndlessLangAliasChain) != 0; }

    int32_t GetCurrentInstanceID() const { return mCurrentInstanceID; }
    void SetCurrentInstanceID(int32_t id) { mCurrentInstanceID = id; }

private:
    uint32_t mBehaviorFlags = 0;
    int32_t mCurrentInstanceID = kNoInstance;
};

// The one graph-dialog manager.
DlgManager &GetDlgManager();
