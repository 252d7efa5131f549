// The math library on 32-bit float numbers: each function widens its arguments to double, calls
// the C library and rounds the result once to float. math.random draws from the Windows
// runtime's generator (state * 214013 + 2531011, bits 16..30), so seeded sequences match the
// original platform's.
// Invariant: every value pushed is rounded to float exactly once, after the double computation.
#include <cmath>

#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

// Degrees per radian factor, as a double on purpose: deg and rad round only their result.
constexpr double kRadiansPerDegree = 0.017453292519943295;

double Arg(lua_State* L, int i) {
    return static_cast<double>(luaL_checknumber(L, i));
}

int PushFloat(lua_State* L, double v) {
    lua_pushnumber(L, static_cast<lua_Number>(v));
    return 1;
}

// One-argument functions that only widen, call and round.
template <double (*F)(double)>
int Unary(lua_State* L) {
    return PushFloat(L, F(Arg(L, 1)));
}

template <double (*F)(double, double)>
int Binary(lua_State* L) {
    return PushFloat(L, F(Arg(L, 1), Arg(L, 2)));
}

double CSin(double x) { return std::sin(x); }
double CCos(double x) { return std::cos(x); }
double CTan(double x) { return std::tan(x); }
double CAsin(double x) { return std::asin(x); }
double CAcos(double x) { return std::acos(x); }
double CAtan(double x) { return std::atan(x); }
double CSinh(double x) { return std::sinh(x); }
double CCosh(double x) { return std::cosh(x); }
double CTanh(double x) { return std::tanh(x); }
double CCeil(double x) { return std::ceil(x); }
double CFloor(double x) { return std::floor(x); }
double CSqrt(double x) { return std::sqrt(x); }
double CExp(double x) { return std::exp(x); }
double CLog(double x) { return std::log(x); }
double CLog10(double x) { return std::log10(x); }
double CAtan2(double y, double x) { return std::atan2(y, x); }
double CFmod(double a, double b) { return std::fmod(a, b); }
double CPow(double a, double b) { return std::pow(a, b); }
double CFabs(double x) { return std::fabs(x); }

// The one-argument functions the machine may compute itself for a number argument: each is
// exactly what its C function does with one (the result of fabs on the widened float is the
// float's own absolute value).
struct UnaryFastPath {
    const char* name;
    double (*f)(double);
};
const UnaryFastPath kUnaryFastPaths[] = {
    {"abs", CFabs},   {"acos", CAcos}, {"asin", CAsin}, {"atan", CAtan},   {"ceil", CCeil}, {"cosh", CCosh},
    {"cos", CCos},    {"exp", CExp},   {"floor", CFloor}, {"log10", CLog10}, {"log", CLog}, {"sinh", CSinh},
    {"sin", CSin},    {"sqrt", CSqrt}, {"tanh", CTanh},  {"tan", CTan},
};

int MathAbs(lua_State* L) {
    lua_pushnumber(L, std::fabs(luaL_checknumber(L, 1)));  // on the float itself
    return 1;
}

int MathModf(lua_State* L) {
    double ip;
    double fp = std::modf(Arg(L, 1), &ip);
    PushFloat(L, ip);
    PushFloat(L, fp);
    return 2;
}

int MathFrexp(lua_State* L) {
    int e;
    PushFloat(L, std::frexp(Arg(L, 1), &e));
    lua_pushinteger(L, e);
    return 2;
}

int MathLdexp(lua_State* L) {
    return PushFloat(L, std::ldexp(Arg(L, 1), luaL_checkint(L, 2)));
}

int MathDeg(lua_State* L) {
    return PushFloat(L, Arg(L, 1) / kRadiansPerDegree);
}

int MathRad(lua_State* L) {
    return PushFloat(L, Arg(L, 1) * kRadiansPerDegree);
}

// min and max: a later argument replaces the current one only when strictly better.
template <bool kWantMax>
int MinMax(lua_State* L) {
    int n = lua_gettop(L);
    lua_Number best = luaL_checknumber(L, 1);
    for (int i = 2; i <= n; i++) {
        lua_Number d = luaL_checknumber(L, i);
        if (kWantMax ? (d > best) : (d < best))
            best = d;
    }
    lua_pushnumber(L, best);
    return 1;
}

int MathRandom(lua_State* L) {
    // The generator advances on every call, before the arguments are looked at.
    float r = static_cast<float>(static_cast<double>(WinCRT::Rand() % WinCRT::kRandMax) / static_cast<double>(WinCRT::kRandMax));
    switch (lua_gettop(L)) {
    case 0:
        lua_pushnumber(L, r);
        break;
    case 1: {
        int u = luaL_checkint(L, 1);
        luaL_argcheck(L, 1 <= u, 1, "interval is empty");
        PushFloat(L, std::floor(static_cast<double>(r) * u) + 1);
        break;
    }
    case 2: {
        int l = luaL_checkint(L, 1);
        int u = luaL_checkint(L, 2);
        luaL_argcheck(L, l <= u, 2, "interval is empty");
        double span = static_cast<double>(u) - static_cast<double>(l) + 1.0;
        PushFloat(L, std::floor(static_cast<double>(r) * span) + l);
        break;
    }
    default:
        return luaL_error(L, "wrong number of arguments");
    }
    return 1;
}

int MathRandomSeed(lua_State* L) {
    WinCRT::SRand(static_cast<uint32_t>(luaL_checkint(L, 1)));
    return 0;
}

const luaL_Reg kMathFunctions[] = {
    {"abs", MathAbs},
    {"acos", Unary<CAcos>},
    {"asin", Unary<CAsin>},
    {"atan2", Binary<CAtan2>},
    {"atan", Unary<CAtan>},
    {"ceil", Unary<CCeil>},
    {"cosh", Unary<CCosh>},
    {"cos", Unary<CCos>},
    {"deg", MathDeg},
    {"exp", Unary<CExp>},
    {"floor", Unary<CFloor>},
    {"fmod", Binary<CFmod>},
    {"frexp", MathFrexp},
    {"ldexp", MathLdexp},
    {"log10", Unary<CLog10>},
    {"log", Unary<CLog>},
    {"max", MinMax<true>},
    {"min", MinMax<false>},
    {"modf", MathModf},
    {"pow", Binary<CPow>},
    {"rad", MathRad},
    {"random", MathRandom},
    {"randomseed", MathRandomSeed},
    {"sinh", Unary<CSinh>},
    {"sin", Unary<CSin>},
    {"sqrt", Unary<CSqrt>},
    {"tanh", Unary<CTanh>},
    {"tan", Unary<CTan>},
    {nullptr, nullptr},
};

} // namespace

int luaopen_math(lua_State* L) {
    luaL_register(L, LUA_MATHLIBNAME, kMathFunctions);
    for (const UnaryFastPath& u : kUnaryFastPaths) {
        lua_getfield(L, -1, u.name);
        LuaSetUnaryFastPath(L, -1, u.f);
        lua_pop(L, 1);
    }
    lua_pushnumber(L, 3.14159265358979323846f);
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, HUGE_VALF);
    lua_setfield(L, -2, "huge");
    lua_getfield(L, -1, "fmod");
    lua_setfield(L, -2, "mod");
    return 1;
}
