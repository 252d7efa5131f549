// Script functions that read one argument of each kind and push back what they read, for the
// script-layer tests and the script bridge fuzz target. The start values (9s) show an argument
// the reader left untouched.
#pragma once

#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Script/ScriptManager.h"

namespace script_test::echo {

inline int EchoColor(lua_State *L) {
    Color c(9, 9, 9, 9);
    ScriptManager::GetColorArg(L, 1, c);
    return ScriptManager::PushColor(L, c) != 0 ? 1 : 0;
}
inline int EchoVector2(lua_State *L) {
    Vector2 v(9, 9);
    ScriptManager::GetVector2Arg(L, 1, v);
    return ScriptManager::PushVector2(L, v) != 0 ? 1 : 0;
}
inline int EchoVector3(lua_State *L) {
    Vector3 v(9, 9, 9);
    ScriptManager::GetVector3Arg(L, 1, v);
    return ScriptManager::PushVector3(L, v) != 0 ? 1 : 0;
}
inline int EchoQuaternion(lua_State *L) {
    Quaternion q;
    q.x = q.y = q.z = q.w = 9;
    ScriptManager::GetQuaternionArg(L, 1, q);
    return ScriptManager::PushQuaternion(L, q) != 0 ? 1 : 0;
}
inline int EchoPolar(lua_State *L) {
    Polar p;
    p.mR = p.mTheta = p.mPhi = 9;
    ScriptManager::GetPolarArg(L, 1, p);
    return ScriptManager::PushPolar(L, p) != 0 ? 1 : 0;
}
inline int EchoRange(lua_State *L) {
    TRange<float> r(9, 9);
    ScriptManager::GetRangeArg(L, 1, r);
    return ScriptManager::PushRange(L, r) != 0 ? 1 : 0;
}
inline int EchoSymbol(lua_State *L) {
    const Symbol s = ScriptManager::GetSymbolArg(L, 1);
    ScriptManager::PushSymbol(L, &s);
    return 1;
}

} // namespace script_test::echo
