// Cursor objects: the list, positions, following the devices and the look.
#include "Scene/Cursor.h"

#include <string>

#include "Core/CRC.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Scene/Agent.h"

namespace {

// The property keys as symbols, built together the first time a look is read, so later reads reuse
// them instead of making symbols from text again.
struct CursorKeys {
    Symbol mSize{"Cursor Size"};
    Symbol mOffsetX{"Cursor Offset X"};
    Symbol mOffsetY{"Cursor Offset Y"};
    Symbol mColor{"Cursor Color"};
    Symbol mTexture{"Cursor Texture"};
};
const CursorKeys &CursorKeysOnce() {
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static const CursorKeys *sKeys = new CursorKeys();
    return *sKeys;
}

bool gMultipleEnabled = false;

} // namespace

// ---- The list -----------------------------------------------------------------------------------------

std::vector<Cursor *> &Cursor::List() {
    // The vector itself is never destroyed; DeleteAll only empties it, and Create can fill it
    // again afterwards.
    static std::vector<Cursor *> *sList = new std::vector<Cursor *>();
    return *sList;
}

Cursor::~Cursor() {
    ReleaseHandles();
    mRolledOnCallback.clear();
    mRolledOffCallback.clear();
    mpRolloverAgent.reset();
}

Cursor *Cursor::Create() {
    std::vector<Cursor *> &list = List();
    // The size is read before the append, so it equals the slot the cursor is about to take: the
    // first gets 0, the third gets 2.
    auto *cursor = new Cursor(static_cast<int32_t>(list.size()));
    list.push_back(cursor);
    // The cursors' textures are device resources: their locks go with the device.
    RenderDeviceHooks::Get().mpReleaseCursorTextures = &ReleaseAllHandles;
    return cursor;
}

void Cursor::Initialize() {
    if (List().empty())
        Create();
}

void Cursor::DeleteAll() {
    std::vector<Cursor *> &list = List();
    // Until the clear below, the list holds pointers to deleted cursors, so nothing run by a
    // destructor may look a cursor up.
    for (Cursor *cursor : list)
        delete cursor;
    list.clear();
}

int32_t Cursor::GetCount() { return static_cast<int32_t>(List().size()); }

Cursor *Cursor::Get(int32_t n) {
    std::vector<Cursor *> &list = List();
    return n >= 0 && static_cast<size_t>(n) < list.size() ? list[static_cast<size_t>(n)] : nullptr;
}

Cursor *Cursor::GetFirst() { return Get(0); }

void Cursor::SetMultipleEnabled(bool enabled) { gMultipleEnabled = enabled; }

bool Cursor::IsMultipleEnabled() { return gMultipleEnabled; }

Cursor *GetCursor(int32_t n) { return Cursor::Get(n); }

// ---- Position -----------------------------------------------------------------------------------------

void Cursor::SetPos(int32_t x, int32_t y) {
    if (x == mPosX && y == mPosY)
        return;
    // Stored before the window is told, and kept even when there is no window.
    mPosX = x;
    mPosY = y;
    if (GameWindow *window = GameWindow::Get())
        window->SetCursorPos(mIndex, x, y);
}

Vector2 Cursor::GetNormalizedPos() const {
    if (GameWindow::Get() == nullptr)
        return Vector2(0.0f, 0.0f);
    return GameWindow::PixelToNormalised(static_cast<float>(mPosX), static_cast<float>(mPosY));
}

void GetCursorDevicePos(int32_t n, int32_t &x, int32_t &y) {
    x = 0;
    y = 0;
    if (const Cursor *cursor = Cursor::Get(n))
        cursor->GetPos(x, y);
}

Vector2 GetCursorPos(int32_t n) {
    const Cursor *cursor = Cursor::Get(n);
    return cursor != nullptr ? cursor->GetNormalizedPos() : Vector2(0.0f, 0.0f);
}

void Cursor::UpdateFromDevices() {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr)
        return;
    // The count is read again after each device: reading one may add or drop a device.
    for (int device = 0; device < window->GetCursorCount(); ++device) {
        // Device numbers and cursor indices are separate numberings. An index outside the list
        // gives null here, and that device is skipped.
        Cursor *cursor = Get(window->GetCursorIndexOfDevice(device));
        if (cursor == nullptr || !cursor->mbEnabled)
            continue;
        // Seeded with the current position, so a coordinate the window does not write keeps its
        // old value.
        int x = cursor->mPosX, y = cursor->mPosY;
        window->GetCursorPos(device, x, y);
        // Written directly, since SetPos would send the position straight back to the window it
        // came from.
        cursor->mPosX = x;
        cursor->mPosY = y;
        // A window closed meanwhile ends the walk.
        if (GameWindow::Get() != window)
            return;
    }
}

// ---- Look -----------------------------------------------------------------------------------------------

MetaClassDescription *Cursor::GetTextureHandleDescription() {
    static MetaClassDescription *spDesc = nullptr;
    // Only a successful lookup is remembered; a call made before the type is registered returns
    // null and the next call searches again.
    if (spDesc == nullptr) {
        const std::string clean = MetaClassDescription::CleanTypeNameText("class Handle<class K7Texture>");
        spDesc = MetaClassDescription::FindByHash(CRC64FoldCase(0, clean.data(), clean.size()));
    }
    return spDesc;
}

void Cursor::SetProperties(const Handle<PropertySet> &props) {
    // A rollover swaps only the current set; this one is what ClearRolloverAgent goes back to.
    mhProperties = props;
    mhCurrentProperties = props;
    ApplyProperties();
}

void Cursor::ApplyProperties() {
    PropertySet *set = ReachPropertySet(mhCurrentProperties);
    if (set == nullptr)
        return;
    const CursorKeys &keys = CursorKeysOnce();
    // A set holding only a size of 32 makes mSize 32, leaves both offsets and the colour as they
    // were, and clears the texture.
    set->GetKeyValue<float>(keys.mSize, mSize, 1);
    set->GetKeyValue<float>(keys.mOffsetX, mOffsetX, 1);
    set->GetKeyValue<float>(keys.mOffsetY, mOffsetY, 1);
    set->GetKeyValue<Color>(keys.mColor, mColor, 1);
    // A fresh handle: a set without the key clears the texture.
    HandleBase texture;
    MetaClassDescription *handleType = GetTextureHandleDescription();
    PropertySet::KeyInfo *info = handleType != nullptr ? set->GetKeyInfo(keys.mTexture, false, true) : nullptr;
    // The stored data is untyped, so the description must match before the cast. A value of
    // another type counts as a missing key.
    if (info != nullptr && info->mValue.GetDescription() == handleType)
        texture = *static_cast<const HandleBase *>(info->mValue.GetData());
    mhTexture = texture;
}

// Size, offsets, colour and position survive, but the look cannot be read again until a set is
// assigned.
void Cursor::ReleaseHandles() {
    mhProperties.Clear();
    mhCurrentProperties.Clear();
    mhTexture.Clear();
}

void Cursor::ReleaseAllHandles() {
    for (Cursor *cursor : List())
        cursor->ReleaseHandles();
}
