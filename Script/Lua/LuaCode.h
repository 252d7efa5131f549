// Code generator of the script compiler: emits instructions for one function at a time,
// allocates registers, keeps the constant table and patches jump lists.
// Invariant: locals occupy registers 0 .. activeLocals-1; temporaries sit above them and are
// freed in stack order, so freeRegister always equals activeLocals between statements.
#pragma once

#include <cstdint>

#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaObject.h"

struct LuaLexer;
struct LuaBlockScope;

// A jump list ends with this offset; an empty list is this index.
constexpr int32_t kNoJump = -1;
// TESTSET's A when the tested value is not wanted in a register.
constexpr int32_t kNoRegister = 255;

constexpr int kMaxUpvalues = 75;
constexpr int kMaxLocals = 200;
constexpr int kMaxRegisters = 250;    // a function may use registers 0 to 248
constexpr int kMaxSyntaxLevels = 200; // shared with the C-call depth
constexpr int kListItemsPerFlush = 50;

enum LuaExprKind : int32_t {
    EXPR_VOID = 0,
    EXPR_NIL,
    EXPR_TRUE,
    EXPR_FALSE,
    EXPR_CONSTANT,
    EXPR_NUMBER,
    EXPR_LOCAL,
    EXPR_UPVALUE,
    EXPR_GLOBAL,
    EXPR_INDEXED,
    EXPR_JUMP,
    EXPR_RELOCATABLE,
    EXPR_REGISTER,
    EXPR_CALL,
    EXPR_VARARG
};

struct LuaExpr {
    int32_t kind = EXPR_VOID;
    union {
        struct {
            int32_t info;
            int32_t aux;
        } s;
        lua_Number number;
    } u;
    int32_t trueList = kNoJump;
    int32_t falseList = kNoJump;
    LuaExpr() { u.s.info = u.s.aux = 0; }
};

struct LuaUpvalueDesc {
    uint8_t kind;  // EXPR_LOCAL or EXPR_UPVALUE in the enclosing function
    uint8_t index; // register or upvalue index there
};

struct LuaCompileState {
    LuaPrototype* prototype = nullptr;
    LuaTable* constants = nullptr; // constant value -> index; also anchors the lexer's strings
    LuaCompileState* enclosing = nullptr;
    LuaLexer* lexer = nullptr;
    lua_State* thread = nullptr;
    LuaBlockScope* block = nullptr;
    int32_t pc = 0;
    int32_t lastTarget = -1;
    int32_t pendingJumps = kNoJump;
    int32_t freeRegister = 0;
    int32_t constantCount = 0;
    int32_t nestedCount = 0;
    int16_t localRecords = 0;
    uint8_t activeLocals = 0;
    LuaUpvalueDesc upvalues[kMaxUpvalues];
    uint16_t activeLocalIndices[kMaxLocals];
};

// Operator codes used by the parser.
enum LuaBinaryOp {
    OPR_ADD, OPR_SUB, OPR_MUL, OPR_DIV, OPR_MOD, OPR_POW,
    OPR_CONCAT,
    OPR_NE, OPR_EQ, OPR_LT, OPR_LE, OPR_GT, OPR_GE,
    OPR_AND, OPR_OR,
    OPR_NOBINOPR
};
enum LuaUnaryOp { OPR_MINUS, OPR_NOT, OPR_LEN, OPR_NOUNOPR };

// Emission and jumps.
int32_t LuaCodeEmit(LuaCompileState* fs, uint32_t instruction, int32_t line);
int32_t LuaCodeABC(LuaCompileState* fs, int op, int a, int b, int c);
int32_t LuaCodeABx(LuaCompileState* fs, int op, int a, uint32_t bx);
int32_t LuaCodeAsBx(LuaCompileState* fs, int op, int a, int32_t sbx);
void LuaFixLine(LuaCompileState* fs, int32_t line);
int32_t LuaGetLabel(LuaCompileState* fs);
int32_t LuaCodeJump(LuaCompileState* fs);
void LuaConcatJumps(LuaCompileState* fs, int32_t* list, int32_t other);
void LuaPatchList(LuaCompileState* fs, int32_t list, int32_t target);
void LuaPatchToHere(LuaCompileState* fs, int32_t list);
void LuaCodeNil(LuaCompileState* fs, int32_t first, int32_t count);
void LuaCodeReturn(LuaCompileState* fs, int32_t first, int32_t count);
void LuaSetList(LuaCompileState* fs, int32_t base, int32_t items, int32_t toStore);

// Registers and constants.
void LuaCheckStack(LuaCompileState* fs, int32_t n);
void LuaReserveRegisters(LuaCompileState* fs, int32_t n);
int32_t LuaStringConstant(LuaCompileState* fs, LuaString* s);
int32_t LuaNumberConstant(LuaCompileState* fs, lua_Number n);

// Expressions.
void LuaDischargeVars(LuaCompileState* fs, LuaExpr* e);
void LuaExpToNextReg(LuaCompileState* fs, LuaExpr* e);
int32_t LuaExpToAnyReg(LuaCompileState* fs, LuaExpr* e);
void LuaExpToValue(LuaCompileState* fs, LuaExpr* e);
int32_t LuaExpToRK(LuaCompileState* fs, LuaExpr* e);
void LuaStoreVar(LuaCompileState* fs, LuaExpr* var, LuaExpr* value);
void LuaSelf(LuaCompileState* fs, LuaExpr* object, LuaExpr* key);
void LuaIndexed(LuaCompileState* fs, LuaExpr* table, LuaExpr* key);
void LuaGoIfTrue(LuaCompileState* fs, LuaExpr* e);
void LuaGoIfFalse(LuaCompileState* fs, LuaExpr* e);
void LuaSetReturns(LuaCompileState* fs, LuaExpr* e, int32_t count);
void LuaSetOneReturn(LuaCompileState* fs, LuaExpr* e);
void LuaPrefix(LuaCompileState* fs, LuaUnaryOp op, LuaExpr* e);
void LuaInfix(LuaCompileState* fs, LuaBinaryOp op, LuaExpr* left);
void LuaPosfix(LuaCompileState* fs, LuaBinaryOp op, LuaExpr* left, LuaExpr* right);

// The instruction at the index of an expression (EXPR_RELOCATABLE, EXPR_CALL, EXPR_VARARG).
uint32_t* LuaCodeAt(LuaCompileState* fs, int32_t index);

inline bool LuaExprHasMultipleResults(const LuaExpr* e) {
    return e->kind == EXPR_CALL || e->kind == EXPR_VARARG;
}

// Compiler vectors: grow by the memory helpers' rule (raising `message` at `limit`) and shrink to
// the count in use when a function closes.
template <class T>
T* LuaGrowArray(lua_State* L, T* v, int* size, int limit, const char* message) {
    return static_cast<T*>(LuaGrowVector(L, v, size, sizeof(T), limit, message));
}
template <class T>
T* LuaShrinkArray(lua_State* L, T* v, int* size, int count) {
    T* r = LuaReallocVector<T>(L, v, *size, count);
    *size = count;
    return r;
}
