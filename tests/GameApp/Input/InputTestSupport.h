// Test support of the input tests: agents as plain weakly referenced objects with a name (the
// scene is not built yet), a game window whose client area, cursor and activity the test sets,
// picking by rectangles of the client area, and the queue read back as (code, kind) pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Core/Containers/WeakPtr.h"
#include "GameApp/Input/InputHooks.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Script/ScriptHooks.h"

namespace input_test {

// An agent as the input code sees one: weakly referenced, with a name.
struct FakeAgent : WeakPointerID {
    explicit FakeAgent(std::string name) : mName(std::move(name)) {}
    std::string mName;
    Agent *AsAgent() { return reinterpret_cast<Agent *>(this); }
    static FakeAgent *Of(Agent *agent) { return reinterpret_cast<FakeAgent *>(agent); }
};

// Picking: the first region holding the pixel names its agent.
struct PickRegion {
    WindowRect mRect;
    FakeAgent *mpAgent;
};

inline std::vector<PickRegion> &PickRegions() {
    static std::vector<PickRegion> sRegions;
    return sRegions;
}

inline Agent *PickByRegion(int x, int y, bool) {
    for (const PickRegion &region : PickRegions())
        if (x >= region.mRect.left && x < region.mRect.right && y >= region.mRect.top && y < region.mRect.bottom)
            return region.mpAgent->AsAgent();
    return nullptr;
}

// Installs the agent entries (identity, name) and picking; Uninstall takes them out again.
inline void InstallAgentHooks() {
    // No cursor objects: a scene subsystem installed by an earlier test would answer for the
    // pointer with cursors that these tests never move.
    GetInputHooks() = InputHooks();
    InputHooks &hooks = GetInputHooks();
    hooks.mpAgentToWeakID = [](Agent *agent) -> WeakPointerID * { return FakeAgent::Of(agent); };
    hooks.mpWeakIDToAgent = [](WeakPointerID *object) { return static_cast<FakeAgent *>(object)->AsAgent(); };
    GetScriptHooks().mpGetAgentName = [](Agent *agent, String &name) { name = FakeAgent::Of(agent)->mName.c_str(); };
    GameWindowServices services = GameWindowHooks::Get();
    services.mPickAgent = &PickByRegion;
    services.mIsAgentAtPoint = nullptr;
    services.mGetCursorObjectPos = nullptr;
    services.mIsMultipleCursors = nullptr;
    GameWindowHooks::Install(services);
    PickRegions().clear();
}

inline void UninstallAgentHooks() {
    GetInputHooks() = InputHooks();
    GetScriptHooks().mpGetAgentName = nullptr;
    GameWindowServices services = GameWindowHooks::Get();
    services.mPickAgent = nullptr;
    GameWindowHooks::Install(services);
    PickRegions().clear();
}

// A game window without a real window: the test sets its client area, cursor and activity.
class FakeWindow : public GameWindow {
public:
    FakeWindow() : GameWindow(this) { mClientRect = WindowRect{0, 0, 800, 600}; }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &x, int &y) override {
        x = mCursorX;
        y = mCursorY;
    }
    bool IsActive() override { return mbActive; }
    void SetClientRect(const WindowRect &rect) { mClientRect = rect; }

    int mCursorX = 0;
    int mCursorY = 0;
    bool mbActive = true;
};

// The queue as (code, kind) pairs.
inline std::vector<std::pair<int, int>> QueuedPairs() {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < InputMapper::GetQueuedEventCount(); ++i)
        out.emplace_back(InputMapper::GetQueuedEvent(i)->mKey, InputMapper::GetQueuedEvent(i)->mType);
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

} // namespace input_test
