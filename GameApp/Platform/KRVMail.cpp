// The inactive mail object and the developer database setting.
#include "GameApp/Platform/KRVMail.h"

#include "GameApp/GameEngine.h"

namespace {
// Made before the entry point and never destroyed before exit.
KRVMailWin32 gMail;
} // namespace

void KRVMailWin32::GetInstance(KRVMail **out) {
    if (out != nullptr)
        *out = &gMail;
}

KRVContact::KRVContact() { mhProperties = mProperties.GetHandle(); }

bool SqlUseOnlyLocalDatabase() {
    Handle<PropertySet> *prefs = GameEngine::GetPrefs();
    if (prefs == nullptr || prefs->IsNull())
        return false;
    PropertySet *set = prefs->GetObject();
    if (set == nullptr)
        return false;
    bool flag = false;
    set->GetKeyValue<bool>(Symbol("SQL Use Only Local Database"), flag, 1);
    return flag;
}
