// The acting preference keys and their typed reads.
#include "Acting/ActingPrefs.h"

#include "GameApp/GameEngine.h"
#include "Resource/PropertySet/PropertySet.h"

// Answers the acting code's preference questions from the engine's preference set, using keys
// built once and shared. The typed getters go through one template that fetches the set afresh on
// each call, so a set that becomes available later is picked up.
const ActingPrefKeys &GetActingPrefKeys() {
    static const ActingPrefKeys *sKeys = new ActingPrefKeys(); // lives until exit
    return *sKeys;
}

namespace ActingPrefs {

PropertySet *GetPrefs() {
    Handle<PropertySet> *prefs = GameEngine::GetPrefs();
    if (prefs == nullptr || prefs->IsNull())
        return nullptr;
    return prefs->GetObject();
}

namespace {

// Ignores the result of GetKeyValue and so relies on a failed lookup leaving `value` untouched.
template <class T> T Read(const Symbol &key, const T &fallback) {
    T value = fallback;
    if (PropertySet *prefs = GetPrefs())
        prefs->GetKeyValue<T>(key, value, 1);
    return value;
}

} // namespace

float GetFloat(const Symbol &key, float fallback) { return Read<float>(key, fallback); }
int32_t GetInt(const Symbol &key, int32_t fallback) { return Read<int>(key, fallback); }
bool GetBool(const Symbol &key, bool fallback) { return Read<bool>(key, fallback); }
TRange<float> GetRange(const Symbol &key, const TRange<float> &fallback) { return Read<TRange<float>>(key, fallback); }

bool GetString(const Symbol &key, String &out) {
    PropertySet *prefs = GetPrefs();
    return prefs != nullptr && prefs->GetKeyValue<String>(key, out, 1);
}

} // namespace ActingPrefs
