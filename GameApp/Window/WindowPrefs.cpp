// The window's preference keys in the live preference set. "Game Window Position" is a Rect,
// whose description belongs to the type registrations; it is reached through that description
// (members "left", "right", "top", "bottom"), so the window needs no type of its own for it.
#include "GameApp/Window/WindowPrefs.h"

#include "Core/Reflection/MetaClassDescription.h"
#include "GameApp/GameEngine.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// Reads and writes the window's settings in the live preference set, fetching that set anew on
// each call so that preferences loaded later are picked up. Plain values go through the property
// set's typed calls. The position rectangle is handled as untyped memory: its description is
// looked up by type name, its members are found by name, and their values are read or written at
// the offsets the description gives. SetRect does the writing for the window position and for
// other sets.
constexpr const char *kPositionKey = "Game Window Position";

// The description of the engine's integer rectangle, when the type registrations made it.
MetaClassDescription *RectDescription() {
    // Looked up on each call rather than cached, so a null answer before the type registrations
    // does not stick.
    return MetaClassDescription::FindByHash(Symbol(MetaClassDescription::CleanTypeName("class Rect")));
}

int32_t *RectMember(MetaClassDescription *desc, void *rect, const char *name) {
    MetaMemberDescription *member = desc->GetMemberDescription(name);
    // The type is checked before the cast, since the caller reads or writes an int32_t through the
    // returned pointer.
    if (member == nullptr || member->GetMemberType() != GetMetaClassDescription<int32_t>())
        return nullptr;
    return reinterpret_cast<int32_t *>(static_cast<char *>(rect) + member->mOffset);
}

} // namespace

namespace WindowPrefs {

bool IsLoaded() { return GameEngine::GetPrefsSet() != nullptr; }

bool GetVector2(const char *key, Vector2 &out) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    return prefs != nullptr && prefs->GetKeyValue<Vector2>(Symbol(key), out, 1);
}

void SetVector2(const char *key, const Vector2 &value) {
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->SetKeyValue<Vector2>(Symbol(key), value);
}

bool GetString(const char *key, String &out) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    return prefs != nullptr && prefs->GetKeyValue<String>(Symbol(key), out, 1);
}

void SetBool(const char *key, bool value) {
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->SetKeyValue<bool>(Symbol(key), value);
}

bool GetWindowPosition(int &left, int &top) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    MetaClassDescription *desc = RectDescription();
    if (prefs == nullptr || desc == nullptr)
        return false;
    PropertySet::KeyInfo *key = prefs->GetKeyInfo(Symbol(kPositionKey), false, true);
    // The member offsets come from desc, so they are valid only for a value of that very type; a
    // key holding another type is refused.
    if (key == nullptr || key->mValue.GetDescription() != desc)
        return false;
    void *rect = key->mValue.GetData();
    int32_t *l = RectMember(desc, rect, "left");
    int32_t *t = RectMember(desc, rect, "top");
    if (l == nullptr || t == nullptr)
        return false;
    // The outputs are written only once both members are found, so on a false answer the caller's
    // values are unchanged.
    left = *l;
    top = *t;
    return true;
}

bool SetRect(PropertySet &set, const char *keyName, int left, int right, int top, int bottom) {
    MetaClassDescription *desc = RectDescription();
    if (desc == nullptr)
        return false;
    void *rect = desc->New();
    if (rect == nullptr)
        return false;
    const char *const names[] = {"left", "right", "top", "bottom"};
    // Paired with names by index, so both lists must keep the same order: index 1 is right and
    // index 2 is top.
    const int values[] = {left, right, top, bottom};
    // A member that is absent or not an int32_t is skipped, and the others are still written.
    for (int i = 0; i < 4; ++i)
        if (int32_t *member = RectMember(desc, rect, names[i]))
            *member = values[i];
    PropertySet::KeyInfo *key = set.GetKeyInfo(Symbol(keyName), true, false);
    if (key != nullptr)
        key->SetValue(&set, rect, desc);
    // The temporary rectangle is released whether or not the key was obtained; an early return
    // above this line would leak it.
    desc->Delete(rect);
    return key != nullptr;
}

// The argument order changes on the way: this takes left, top, right, bottom, while SetRect takes
// left, right, top, bottom. A call with 100, 50, 900, 650 passes on 100, 900, 50, 650.
void SetWindowPosition(int left, int top, int right, int bottom) {
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        SetRect(*prefs, kPositionKey, left, right, top, bottom);
}

} // namespace WindowPrefs
