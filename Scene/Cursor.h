// Cursor: one of the engine's own mouse pointers. A position in game-window client pixels, a
// visibility (drawn only when visible) and an enable flag (follows its input device only when
// enabled), and a look: size, offset, colour and texture, read from a property set ("Cursor
// Size", "Cursor Offset X", "Cursor Offset Y", "Cursor Color", "Cursor Texture"). A cursor also
// carries its rollover state: the agent it is over and the script functions told when it rolls
// on and off an agent (CursorRollover.cpp; the Rollover module holds the agent's side).
//
// The cursor list owns every cursor; a cursor's index is its place in the list, so indices run
// 0, 1, 2, ... and never change. Normally there is exactly one; with several mice the game
// window maps each device to a cursor index. A new cursor is 24 pixels with offsets of 1 and
// white, while the module's set gives 32 and 0: the set's values arrive only through SetProperties
// or ApplyProperties.
//
// The texture handle names the render layer's texture type without its header (the render layer
// sits beside this one and includes it): the cursor moves the handle's lock, reads the key through
// the handle type's registered description, and leaves drawing to the cursor pass.
//
// Invariants: every handle the cursor holds is locked once while held and unlocked when it lets
// go (ReleaseHandles empties all three); the rollover agent is held weakly, so an agent deleted
// while rolled over reads as gone. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class K7Texture;

class Cursor {
public:
    int32_t mIndex;
    int32_t mPosX = 0, mPosY = 0;
    bool mbVisible = false;
    bool mbEnabled = true;
    HandleLock<PropertySet> mhProperties;
    HandleLock<PropertySet> mhCurrentProperties;
    HandleLock<K7Texture> mhTexture;
    WeakPtr<Agent> mpRolloverAgent;
    String mRolledOnCallback;
    String mRolledOffCallback;
    float mSize = 24.0f;
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    float mOffsetX = 1.0f, mOffsetY = 1.0f;

    explicit Cursor(int32_t index) : mIndex(index) {}
    ~Cursor();
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    // ---- The list -----------------------------------------------------------------------------
    // A new cursor with the next index, appended.
    static Cursor *Create();
    // Creates cursor 0 when the list is empty (engine start-up).
    static void Initialize();
    // Destroys every cursor in index order and empties the list (engine shutdown).
    static void DeleteAll();
    static int32_t GetCount();
    // Cursor n, or null when n < 0 or n >= the count.
    static Cursor *Get(int32_t n);
    // Cursor 0, or null before start-up.
    static Cursor *GetFirst();
    // The multiple-cursors switch ("CursorEnableMultiple"), read by the game window.
    static void SetMultipleEnabled(bool enabled);
    static bool IsMultipleEnabled();

    // ---- Position -----------------------------------------------------------------------------
    int32_t GetIndex() const { return mIndex; }
    void GetPos(int32_t &x, int32_t &y) const {
        x = mPosX;
        y = mPosY;
    }
    // Stores a new position and tells the game window (nothing when it is the current one).
    void SetPos(int32_t x, int32_t y);
    // The position over the client size; (0, 0) without a game window.
    Vector2 GetNormalizedPos() const;
    // Copies each device's position into the enabled cursor the window assigns to it.
    static void UpdateFromDevices();

    // ---- Look -----------------------------------------------------------------------------------
    void SetVisible(bool visible) { mbVisible = visible; }
    bool IsVisible() const { return mbVisible; }
    void SetEnabled(bool enabled) { mbEnabled = enabled; }
    bool IsEnabled() const { return mbEnabled; }
    void SetSize(float size) { mSize = size; }
    float GetSize() const { return mSize; }
    void SetOffset(float x, float y) {
        mOffsetX = x;
        mOffsetY = y;
    }
    void GetOffset(float &x, float &y) const {
        x = mOffsetX;
        y = mOffsetY;
    }
    void SetColor(const Color &color) { mColor = color; }
    const Color &GetColor() const { return mColor; }
    // The lock moves from the old texture to the new one.
    void SetTexture(const HandleBase &texture) { mhTexture = texture; }
    const Handle<K7Texture> &GetTexture() const { return mhTexture; }
    // The cursor's own set, which becomes the set its look is read from; then the look is read.
    void SetProperties(const Handle<PropertySet> &props);
    // Reads the look from the current set: each key found (in the set or its parents) replaces
    // its field; the texture is replaced by the key's value, or cleared when the key is missing.
    // Nothing happens without a set, or with one that cannot be loaded.
    void ApplyProperties();
    // Empties the three handles, dropping their locks.
    void ReleaseHandles();
    static void ReleaseAllHandles();

    // ---- Rollover (CursorRollover.cpp) -------------------------------------------------------
    // Roll on: the agent's rollover module decides (none: nothing). With a rolled-on function
    // name the function is called with the agent; otherwise the cursor takes the agent's look.
    void SetRolloverAgent(Agent *agent);
    // Roll off: the rolled-off function is called with the agent, or the cursor's own look comes
    // back; nothing when the agent is gone.
    void ClearRolloverAgent();
    // A new weak reference to the agent rolled over (empty for none).
    WeakPtr<Agent> GetRolloverAgent() const { return mpRolloverAgent; }
    void SetRolledOnCallback(const String &name) { mRolledOnCallback = name; }
    void SetRolledOffCallback(const String &name) { mRolledOffCallback = name; }
    // Empties both names on every cursor (script set-up and reset).
    static void ClearAllRolloverCallbacks();
    // Drops every cursor's rolled-over agent without a call and without restoring a look.
    static void ResetAllRollovers();

    // The description of the texture handle type ("class Handle<class K7Texture>"), registered
    // by the render layer; null before it is.
    static MetaClassDescription *GetTextureHandleDescription();

private:
    static std::vector<Cursor *> &List();
};

// Cursor n, or null when n < 0 or n >= the count.
Cursor *GetCursor(int32_t n);
// Cursor n's position; (0, 0) when there is none.
void GetCursorDevicePos(int32_t n, int32_t &x, int32_t &y);
// Cursor n's normalised position; (0, 0) when there is none or no game window.
Vector2 GetCursorPos(int32_t n);
