// Script callbacks: references to script functions, their equality, their call, and the release
// of every reference when the script state goes away.
#include "Script/LUAFunction.h"

#include <typeinfo>

#include "Core/Reflection/MetaClassDescription.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"

LinkedList<LUAFunction, 0> LUAFunction::sList;

// A running InvalidateAll: the callback it visits next. A callback leaving the list hands the
// place to its successor, so deletions during the walk never leave it on a freed callback.
struct LUAFunction::Walk {
    LUAFunction *mpNext;
    Walk *mpOuter;
};

LUAFunction::Walk *LUAFunction::spWalks = nullptr;

LUAFunction::LUAFunction() {
    mCallKind = kCallKind;
    sList.AddTail(this);
}

LUAFunction::LUAFunction(int index) : LUAFunction() {
    lua_State *M = ScriptManager::GetState();
    if (M == nullptr)
        return;
    lua_pushvalue(M, index);
    mRef = luaL_ref(M, LUA_GLOBALSINDEX);
    lua_pop(M, 1);
}

LUAFunction::LUAFunction(const String &name) : LUAFunction() { SetFunctionName(name); }

LUAFunction::~LUAFunction() {
    for (Walk *walk = spWalks; walk != nullptr; walk = walk->mpOuter)
        if (walk->mpNext == this)
            walk->mpNext = LinkedList<LUAFunction, 0>::Next(this);
    sList.Remove(this);
}

bool LUAFunction::IsSameClass(const LUAFunction &other) const { return typeid(*this) == typeid(other); }

bool LUAFunction::ReferencesEqual(const LUAFunction &other) const {
    if (mRef == other.mRef)
        return true;
    lua_State *M = ScriptManager::GetState();
    if (M == nullptr || !lua_checkstack(M, 2))
        return false;
    lua_rawgeti(M, LUA_GLOBALSINDEX, mRef);
    lua_rawgeti(M, LUA_GLOBALSINDEX, other.mRef);
    const bool equal = lua_rawequal(M, -1, -2) != 0;
    lua_pop(M, 2);
    return equal;
}

bool LUAFunction::IsEqual(const FunctionBase &other) const {
    const auto *same = dynamic_cast<const LUAFunction *>(&other);
    return same != nullptr && IsSameClass(*same) && ReferencesEqual(*same);
}

MetaClassDescription *LUAFunction::GetArgumentClassDescription() const { return GetMetaClassDescription<LUAFunction>(); }

void LUAFunction::Call(void *value, void *type) {
    lua_State *M = ScriptManager::GetState();
    if (mRef == -1 || M == nullptr)
        return;
    const int32_t ref = mRef; // the call may release or delete this callback
    ScriptInternal::RunProtected(M, [&](lua_State *L) {
        ScriptManager::PushReference(L, ref);
        const int function = lua_gettop(L);
        ScriptManager::PushValue(L, value, static_cast<MetaClassDescription *>(type));
        ScriptManager::CallFunctionAt(L, function);
    });
}

void LUAFunction::SetFunctionName(const String &name) {
    ReleaseReference();
    lua_State *M = ScriptManager::GetState();
    if (name.empty() || M == nullptr)
        return;
    ScriptInternal::RunProtected(M, [&](lua_State *L) {
        lua_getfield(L, LUA_GLOBALSINDEX, name.c_str());
        mRef = luaL_ref(L, LUA_GLOBALSINDEX);
    });
}

void LUAFunction::ReleaseReference() {
    ScriptManager::ReleaseReference(mRef);
    mRef = -1;
}

void LUAFunction::InvalidateAll() {
    Walk walk{sList.GetHead(), spWalks};
    spWalks = &walk;
    while (LUAFunction *function = walk.mpNext) {
        walk.mpNext = LinkedList<LUAFunction, 0>::Next(function);
        function->ReleaseReference();
    }
    spWalks = walk.mpOuter;
}

// ---- Property-key callbacks ----------------------------------------------------------------------

int32_t LUAPropertyKeyCallback::SetFunctionFromStack(lua_State *L, int index) {
    lua_State *M = ScriptManager::GetState();
    if (M == nullptr)
        return mRef;
    // Without this the previous function's reference would stay in the globals table for good.
    ScriptManager::ReleaseReference(mRef);
    mRef = -1;
    lua_checkstack(L, 1);
    lua_pushvalue(L, index);
    ScriptManager::MoveValues(L, M, 1);
    mRef = luaL_ref(M, LUA_GLOBALSINDEX);
    return mRef;
}

void LUAPropertyKeyCallback::SetKey(const Symbol &key, PropertySet *set, MetaClassDescription *valueDescription) {
    mKey = key;
    mpPropertySet = set;
    mpValueDescription = valueDescription;
}

bool LUAPropertyKeyCallback::IsEqual(const FunctionBase &other) const {
    const auto *same = dynamic_cast<const LUAPropertyKeyCallback *>(&other);
    return same != nullptr && IsSameClass(*same) && same->mKey == mKey && same->mpPropertySet == mpPropertySet &&
           ReferencesEqual(*same);
}

void LUAPropertyKeyCallback::Call(void *, void *) {
    lua_State *M = ScriptManager::GetState();
    if (mRef == -1 || M == nullptr)
        return;
    // The call may release or delete this callback: everything it needs is copied first.
    const int32_t ref = mRef;
    const Symbol key = mKey;
    Ptr<PropertySet> set = mpPropertySet;
    ScriptInternal::RunProtected(M, [&](lua_State *L) {
        ScriptManager::PushReference(L, ref);
        const int function = lua_gettop(L);
        ScriptManager::PushSymbol(L, &key);
        if (ScriptManager::PushPropertyKeyValue(L, set.get(), key, true) == 0)
            lua_pushnil(L);
        ScriptManager::CallFunctionAt(L, function);
    });
}

void LUAPropertyKeyCallback::ReleaseReference() {
    LUAFunction::ReleaseReference();
    PropertySet *set = mpPropertySet.get();
    const Symbol key = mKey;
    // The set deletes the callback it holds that equals this one (perhaps this one): nothing
    // of this object is touched afterwards.
    if (set != nullptr)
        set->RemoveKeyCallback(key, *this);
}
