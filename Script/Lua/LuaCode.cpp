// Code generator of the script compiler: instruction emission, jump lists, registers,
// constants and expression translation with short-circuit logic and constant folding.
// Invariant: a jump list is threaded through the sBx fields of its JMPs (offset -1 ends it);
// every list is patched before the function closes, and pendingJumps is patched to the next
// instruction emitted.
#include "Script/Lua/LuaCode.h"

#include <cmath>
#include <cstdlib>

#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaLexer.h"

namespace {

constexpr int32_t kMaxCodeSize = 0x7FFFFFFD;
constexpr int32_t kMaxConstants = 0x3FFFF;
constexpr int32_t kMaxRKIndex = 255;
constexpr int32_t kMaxSetListBlock = 511;

inline uint32_t& CodeRef(LuaCompileState* fs, int32_t pc) { return fs->prototype->code[pc]; }

inline bool IsNumeral(const LuaExpr* e) {
    return e->kind == EXPR_NUMBER && e->trueList == kNoJump && e->falseList == kNoJump;
}

inline bool HasJumps(const LuaExpr* e) { return e->trueList != e->falseList; }

// ---- jump lists ---------------------------------------------------------------------------

int32_t GetJump(LuaCompileState* fs, int32_t pc) {
    int32_t offset = LuaGetSBx(CodeRef(fs, pc));
    return offset == kNoJump ? kNoJump : pc + 1 + offset;
}

void FixJump(LuaCompileState* fs, int32_t pc, int32_t target) {
    int32_t offset = target - (pc + 1);
    if (std::abs(offset) > kLuaMaxArgSBx) LuaSyntaxError(fs->lexer, "control structure too long");
    LuaSetSBx(*&CodeRef(fs, pc), offset);
}

// The instruction that decides a jump: the test before it, or the jump itself.
uint32_t* JumpControl(LuaCompileState* fs, int32_t pc) {
    uint32_t* at = &CodeRef(fs, pc);
    if (pc >= 1 && LuaOpTestT(LuaGetOp(*(at - 1)))) return at - 1;
    return at;
}

bool ListNeedsValues(LuaCompileState* fs, int32_t list) {
    for (; list != kNoJump; list = GetJump(fs, list))
        if (LuaGetOp(*JumpControl(fs, list)) != OP_TESTSET) return true;
    return false;
}

// A TESTSET either copies into `reg` or, when no register is wanted, becomes a plain TEST.
bool PatchTestRegister(LuaCompileState* fs, int32_t node, int32_t reg) {
    uint32_t* i = JumpControl(fs, node);
    if (LuaGetOp(*i) != OP_TESTSET) return false;
    if (reg != kNoRegister && reg != LuaGetB(*i))
        LuaSetA(*i, reg);
    else
        *i = LuaCreateABC(OP_TEST, LuaGetB(*i), 0, LuaGetC(*i));
    return true;
}

void RemoveValues(LuaCompileState* fs, int32_t list) {
    for (; list != kNoJump; list = GetJump(fs, list)) PatchTestRegister(fs, list, kNoRegister);
}

void PatchListWith(LuaCompileState* fs, int32_t list, int32_t valueTarget, int32_t reg,
                   int32_t defaultTarget) {
    while (list != kNoJump) {
        int32_t next = GetJump(fs, list);
        if (PatchTestRegister(fs, list, reg))
            FixJump(fs, list, valueTarget);
        else
            FixJump(fs, list, defaultTarget);
        list = next;
    }
}

void DischargePendingJumps(LuaCompileState* fs) {
    PatchListWith(fs, fs->pendingJumps, fs->pc, kNoRegister, fs->pc);
    fs->pendingJumps = kNoJump;
}

int32_t CondJump(LuaCompileState* fs, int op, int a, int b, int c) {
    LuaCodeABC(fs, op, a, b, c);
    return LuaCodeJump(fs);
}

// ---- registers ---------------------------------------------------------------------------

void FreeRegister(LuaCompileState* fs, int32_t reg) {
    if (!LuaIsK(reg) && reg >= fs->activeLocals) fs->freeRegister--;
}

void FreeExpr(LuaCompileState* fs, LuaExpr* e) {
    if (e->kind == EXPR_REGISTER) FreeRegister(fs, e->u.s.info);
}

// ---- constants ---------------------------------------------------------------------------

// Appends a constant slot without looking for an equal one.
int32_t AppendConstant(LuaCompileState* fs, const LuaValue* value) {
    lua_State* L = fs->thread;
    LuaPrototype* f = fs->prototype;
    int32_t index = fs->constantCount;
    int32_t oldSize = f->sizek;
    if (index >= f->sizek) {
        f->k = LuaGrowArray(L, f->k, &f->sizek, kMaxConstants, "constant table overflow");
        for (int32_t i = oldSize; i < f->sizek; i++) f->k[i].SetNil(); // the collector reads them
    }
    f->k[index] = *value;
    LuaBarrierValue(L, f, value);
    return fs->constantCount++;
}

// Equal constants share one slot: the lookup table maps each key to its index.
int32_t AddConstant(LuaCompileState* fs, const LuaValue* key, const LuaValue* value) {
    lua_State* L = fs->thread;
    const LuaValue* known = LuaTableGet(fs->constants, key);
    if (known->IsNumber()) return static_cast<int32_t>(known->Number());
    LuaValue* slot = LuaTableSet(L, fs->constants, key);
    slot->SetNumber(static_cast<lua_Number>(fs->constantCount));
    LuaTableSlotStored(fs->constants, slot);
    LuaBarrierTable(L, fs->constants, key);
    return AppendConstant(fs, value);
}

int32_t BooleanConstant(LuaCompileState* fs, bool b) {
    LuaValue v;
    v.SetBoolean(b);
    return AddConstant(fs, &v, &v);
}

int32_t NilConstant(LuaCompileState* fs) {
    // nil cannot be a table key: the lookup table itself stands for it.
    LuaValue key, v;
    key.SetTable(fs->constants);
    v.SetNil();
    return AddConstant(fs, &key, &v);
}

// ---- expressions -------------------------------------------------------------------------

int32_t CodeLabel(LuaCompileState* fs, int a, int b, int jump) {
    LuaGetLabel(fs);
    return LuaCodeABC(fs, OP_LOADBOOL, a, b, jump);
}

void DischargeToRegister(LuaCompileState* fs, LuaExpr* e, int32_t reg) {
    LuaDischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_NIL:
        LuaCodeNil(fs, reg, 1);
        break;
    case EXPR_FALSE:
    case EXPR_TRUE:
        LuaCodeABC(fs, OP_LOADBOOL, reg, e->kind == EXPR_TRUE, 0);
        break;
    case EXPR_CONSTANT:
        LuaCodeABx(fs, OP_LOADK, reg, static_cast<uint32_t>(e->u.s.info));
        break;
    case EXPR_NUMBER:
        LuaCodeABx(fs, OP_LOADK, reg, static_cast<uint32_t>(LuaNumberConstant(fs, e->u.number)));
        break;
    case EXPR_RELOCATABLE:
        LuaSetA(*&CodeRef(fs, e->u.s.info), reg);
        break;
    case EXPR_REGISTER:
        if (reg != e->u.s.info) LuaCodeABC(fs, OP_MOVE, reg, e->u.s.info, 0);
        break;
    default:
        return; // EXPR_VOID and EXPR_JUMP have nothing to put in a register
    }
    e->u.s.info = reg;
    e->kind = EXPR_REGISTER;
}

void DischargeToAnyRegister(LuaCompileState* fs, LuaExpr* e) {
    if (e->kind != EXPR_REGISTER) {
        LuaReserveRegisters(fs, 1);
        DischargeToRegister(fs, e, fs->freeRegister - 1);
    }
}

// Puts the value in `reg`, resolving the expression's jump lists into boolean loads.
void ExpToRegister(LuaCompileState* fs, LuaExpr* e, int32_t reg) {
    DischargeToRegister(fs, e, reg);
    if (e->kind == EXPR_JUMP) LuaConcatJumps(fs, &e->trueList, e->u.s.info);
    if (HasJumps(e)) {
        int32_t loadFalse = kNoJump;
        int32_t loadTrue = kNoJump;
        if (ListNeedsValues(fs, e->trueList) || ListNeedsValues(fs, e->falseList)) {
            int32_t skip = (e->kind == EXPR_JUMP) ? kNoJump : LuaCodeJump(fs);
            loadFalse = CodeLabel(fs, reg, 0, 1);
            loadTrue = CodeLabel(fs, reg, 1, 0);
            LuaPatchToHere(fs, skip);
        }
        int32_t final = LuaGetLabel(fs);
        PatchListWith(fs, e->falseList, final, reg, loadFalse);
        PatchListWith(fs, e->trueList, final, reg, loadTrue);
    }
    e->trueList = e->falseList = kNoJump;
    e->u.s.info = reg;
    e->kind = EXPR_REGISTER;
}

void InvertJump(LuaCompileState* fs, LuaExpr* e) {
    uint32_t* control = JumpControl(fs, e->u.s.info);
    LuaSetA(*control, !LuaGetA(*control));
}

int32_t JumpOnCondition(LuaCompileState* fs, LuaExpr* e, int cond) {
    if (e->kind == EXPR_RELOCATABLE) {
        uint32_t ie = CodeRef(fs, e->u.s.info);
        if (LuaGetOp(ie) == OP_NOT) {
            fs->pc--; // drop the NOT and test its operand the other way round
            return CondJump(fs, OP_TEST, LuaGetB(ie), 0, !cond);
        }
    }
    DischargeToAnyRegister(fs, e);
    FreeExpr(fs, e);
    return CondJump(fs, OP_TESTSET, kNoRegister, e->u.s.info, cond);
}

void CodeNot(LuaCompileState* fs, LuaExpr* e) {
    LuaDischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_NIL:
    case EXPR_FALSE:
        e->kind = EXPR_TRUE;
        break;
    case EXPR_CONSTANT:
    case EXPR_NUMBER:
    case EXPR_TRUE:
        e->kind = EXPR_FALSE;
        break;
    case EXPR_JUMP:
        InvertJump(fs, e);
        break;
    default:
        DischargeToAnyRegister(fs, e);
        FreeExpr(fs, e);
        e->u.s.info = LuaCodeABC(fs, OP_NOT, 0, e->u.s.info, 0);
        e->kind = EXPR_RELOCATABLE;
        break;
    }
    int32_t t = e->falseList;
    e->falseList = e->trueList;
    e->trueList = t;
    RemoveValues(fs, e->falseList);
    RemoveValues(fs, e->trueList);
}

// Folds an operation on two plain numbers with the interpreter's float rules.
bool FoldConstants(int op, LuaExpr* e1, LuaExpr* e2) {
    if (!IsNumeral(e1) || !IsNumeral(e2)) return false;
    lua_Number a = e1->u.number;
    lua_Number b = e2->u.number;
    lua_Number r;
    switch (op) {
    case OP_ADD: r = a + b; break;
    case OP_SUB: r = a - b; break;
    case OP_MUL: r = a * b; break;
    case OP_DIV:
        if (b == 0) return false;
        r = a / b;
        break;
    case OP_MOD:
        if (b == 0) return false;
        r = LuaNumberMod(a, b);
        break;
    case OP_POW: r = LuaNumberPow(a, b); break;
    case OP_UNM: r = -a; break;
    default: return false; // LEN is never folded
    }
    if (std::isnan(r)) return false;
    e1->u.number = r;
    return true;
}

void CodeArith(LuaCompileState* fs, int op, LuaExpr* e1, LuaExpr* e2) {
    if (FoldConstants(op, e1, e2)) return;
    int32_t o2 = (op != OP_UNM && op != OP_LEN) ? LuaExpToRK(fs, e2) : 0;
    int32_t o1 = LuaExpToRK(fs, e1);
    if (o1 > o2) {
        FreeExpr(fs, e1);
        FreeExpr(fs, e2);
    } else {
        FreeExpr(fs, e2);
        FreeExpr(fs, e1);
    }
    e1->u.s.info = LuaCodeABC(fs, op, 0, o1, o2);
    e1->kind = EXPR_RELOCATABLE;
}

void CodeCompare(LuaCompileState* fs, int op, int cond, LuaExpr* e1, LuaExpr* e2) {
    int32_t o1 = LuaExpToRK(fs, e1);
    int32_t o2 = LuaExpToRK(fs, e2);
    FreeExpr(fs, e2);
    FreeExpr(fs, e1);
    if (cond == 0 && op != OP_EQ) {
        // a > b is b < a, a >= b is b <= a
        int32_t t = o1;
        o1 = o2;
        o2 = t;
        cond = 1;
    }
    e1->u.s.info = CondJump(fs, op, cond, o1, o2);
    e1->kind = EXPR_JUMP;
}

} // namespace

// ---- emission ----------------------------------------------------------------------------

uint32_t* LuaCodeAt(LuaCompileState* fs, int32_t index) { return &CodeRef(fs, index); }

int32_t LuaCodeEmit(LuaCompileState* fs, uint32_t instruction, int32_t line) {
    LuaPrototype* f = fs->prototype;
    DischargePendingJumps(fs);
    if (fs->pc >= f->sizecode)
        f->code = LuaGrowArray(fs->thread, f->code, &f->sizecode, kMaxCodeSize,
                                     "code size overflow");
    f->code[fs->pc] = instruction;
    if (fs->pc >= f->sizelineinfo)
        f->lineinfo = LuaGrowArray(fs->thread, f->lineinfo, &f->sizelineinfo, kMaxCodeSize,
                                         "code size overflow");
    f->lineinfo[fs->pc] = line;
    return fs->pc++;
}

int32_t LuaCodeABC(LuaCompileState* fs, int op, int a, int b, int c) {
    return LuaCodeEmit(fs, LuaCreateABC(op, a, b, c), fs->lexer->lastLine);
}

int32_t LuaCodeABx(LuaCompileState* fs, int op, int a, uint32_t bx) {
    return LuaCodeEmit(fs, LuaCreateABx(op, a, bx), fs->lexer->lastLine);
}

int32_t LuaCodeAsBx(LuaCompileState* fs, int op, int a, int32_t sbx) {
    return LuaCodeABx(fs, op, a, static_cast<uint32_t>(sbx + kLuaMaxArgSBx));
}

void LuaFixLine(LuaCompileState* fs, int32_t line) { fs->prototype->lineinfo[fs->pc - 1] = line; }

int32_t LuaGetLabel(LuaCompileState* fs) {
    fs->lastTarget = fs->pc;
    return fs->pc;
}

int32_t LuaCodeJump(LuaCompileState* fs) {
    int32_t pending = fs->pendingJumps;
    fs->pendingJumps = kNoJump;
    int32_t j = LuaCodeAsBx(fs, OP_JMP, 0, kNoJump);
    LuaConcatJumps(fs, &j, pending);
    return j;
}

void LuaConcatJumps(LuaCompileState* fs, int32_t* list, int32_t other) {
    if (other == kNoJump) return;
    if (*list == kNoJump) {
        *list = other;
        return;
    }
    int32_t last = *list;
    for (int32_t next; (next = GetJump(fs, last)) != kNoJump;) last = next;
    FixJump(fs, last, other);
}

void LuaPatchList(LuaCompileState* fs, int32_t list, int32_t target) {
    if (target == fs->pc)
        LuaPatchToHere(fs, list);
    else
        PatchListWith(fs, list, target, kNoRegister, target);
}

void LuaPatchToHere(LuaCompileState* fs, int32_t list) {
    LuaGetLabel(fs);
    LuaConcatJumps(fs, &fs->pendingJumps, list);
}

void LuaCodeNil(LuaCompileState* fs, int32_t first, int32_t count) {
    if (fs->pc > fs->lastTarget) { // no jump lands here, so earlier code may be reused
        if (fs->pc == 0) {
            if (first >= fs->activeLocals) return; // registers of a fresh function are nil
        } else {
            uint32_t* previous = &CodeRef(fs, fs->pc - 1);
            if (LuaGetOp(*previous) == OP_LOADNIL) {
                int32_t from = LuaGetA(*previous);
                int32_t to = LuaGetB(*previous);
                if (from <= first && first <= to + 1) {
                    if (first + count - 1 > to) LuaSetB(*previous, first + count - 1);
                    return;
                }
            }
        }
    }
    LuaCodeABC(fs, OP_LOADNIL, first, first + count - 1, 0);
}

void LuaCodeReturn(LuaCompileState* fs, int32_t first, int32_t count) {
    LuaCodeABC(fs, OP_RETURN, first, count + 1, 0);
}

void LuaSetList(LuaCompileState* fs, int32_t base, int32_t items, int32_t toStore) {
    int32_t block = (items - 1) / kListItemsPerFlush + 1;
    int32_t b = (toStore == -1) ? 0 : toStore;
    if (block <= kMaxSetListBlock) {
        LuaCodeABC(fs, OP_SETLIST, base, b, block);
    } else {
        LuaCodeABC(fs, OP_SETLIST, base, b, 0);
        LuaCodeEmit(fs, static_cast<uint32_t>(block), fs->lexer->lastLine);
    }
    fs->freeRegister = base + 1;
}

// ---- registers and constants -------------------------------------------------------------

void LuaCheckStack(LuaCompileState* fs, int32_t n) {
    int32_t top = fs->freeRegister + n;
    if (top > fs->prototype->maxstacksize) {
        if (top >= kMaxRegisters) LuaSyntaxError(fs->lexer, "function or expression too complex");
        fs->prototype->maxstacksize = static_cast<uint8_t>(top);
    }
}

void LuaReserveRegisters(LuaCompileState* fs, int32_t n) {
    LuaCheckStack(fs, n);
    fs->freeRegister += n;
}

int32_t LuaStringConstant(LuaCompileState* fs, LuaString* s) {
    LuaValue v;
    v.SetString(s);
    return AddConstant(fs, &v, &v);
}

int32_t LuaNumberConstant(LuaCompileState* fs, lua_Number n) {
    LuaValue v;
    v.SetNumber(n);
    // NaN cannot be a lookup key ("table index is NaN"); such a constant gets a slot of its own.
    if (std::isnan(n)) return AppendConstant(fs, &v);
    return AddConstant(fs, &v, &v);
}

// ---- expressions -------------------------------------------------------------------------

void LuaDischargeVars(LuaCompileState* fs, LuaExpr* e) {
    switch (e->kind) {
    case EXPR_LOCAL:
        e->kind = EXPR_REGISTER;
        break;
    case EXPR_UPVALUE:
        e->u.s.info = LuaCodeABC(fs, OP_GETUPVAL, 0, e->u.s.info, 0);
        e->kind = EXPR_RELOCATABLE;
        break;
    case EXPR_GLOBAL:
        e->u.s.info = LuaCodeABx(fs, OP_GETGLOBAL, 0, static_cast<uint32_t>(e->u.s.info));
        e->kind = EXPR_RELOCATABLE;
        break;
    case EXPR_INDEXED:
        FreeRegister(fs, e->u.s.aux);
        FreeRegister(fs, e->u.s.info);
        e->u.s.info = LuaCodeABC(fs, OP_GETTABLE, 0, e->u.s.info, e->u.s.aux);
        e->kind = EXPR_RELOCATABLE;
        break;
    case EXPR_CALL:
    case EXPR_VARARG:
        LuaSetOneReturn(fs, e);
        break;
    default:
        break;
    }
}

void LuaExpToNextReg(LuaCompileState* fs, LuaExpr* e) {
    LuaDischargeVars(fs, e);
    FreeExpr(fs, e);
    LuaReserveRegisters(fs, 1);
    ExpToRegister(fs, e, fs->freeRegister - 1);
}

int32_t LuaExpToAnyReg(LuaCompileState* fs, LuaExpr* e) {
    LuaDischargeVars(fs, e);
    if (e->kind == EXPR_REGISTER) {
        if (!HasJumps(e)) return e->u.s.info;
        if (e->u.s.info >= fs->activeLocals) { // a temporary: materialise in place
            ExpToRegister(fs, e, e->u.s.info);
            return e->u.s.info;
        }
    }
    LuaExpToNextReg(fs, e);
    return e->u.s.info;
}

void LuaExpToValue(LuaCompileState* fs, LuaExpr* e) {
    if (HasJumps(e))
        LuaExpToAnyReg(fs, e);
    else
        LuaDischargeVars(fs, e);
}

int32_t LuaExpToRK(LuaCompileState* fs, LuaExpr* e) {
    LuaExpToValue(fs, e);
    switch (e->kind) {
    case EXPR_NUMBER:
    case EXPR_TRUE:
    case EXPR_FALSE:
    case EXPR_NIL:
        if (fs->constantCount <= kMaxRKIndex) {
            if (e->kind == EXPR_NIL)
                e->u.s.info = NilConstant(fs);
            else if (e->kind == EXPR_NUMBER)
                e->u.s.info = LuaNumberConstant(fs, e->u.number);
            else
                e->u.s.info = BooleanConstant(fs, e->kind == EXPR_TRUE);
            e->kind = EXPR_CONSTANT;
            return LuaRKAsK(e->u.s.info);
        }
        break;
    case EXPR_CONSTANT:
        if (e->u.s.info <= kMaxRKIndex) return LuaRKAsK(e->u.s.info);
        break;
    default:
        break;
    }
    return LuaExpToAnyReg(fs, e);
}

void LuaStoreVar(LuaCompileState* fs, LuaExpr* var, LuaExpr* value) {
    switch (var->kind) {
    case EXPR_LOCAL:
        FreeExpr(fs, value);
        ExpToRegister(fs, value, var->u.s.info);
        return;
    case EXPR_UPVALUE: {
        int32_t r = LuaExpToAnyReg(fs, value);
        LuaCodeABC(fs, OP_SETUPVAL, r, var->u.s.info, 0);
        break;
    }
    case EXPR_GLOBAL: {
        int32_t r = LuaExpToAnyReg(fs, value);
        LuaCodeABx(fs, OP_SETGLOBAL, r, static_cast<uint32_t>(var->u.s.info));
        break;
    }
    case EXPR_INDEXED: {
        int32_t rk = LuaExpToRK(fs, value);
        LuaCodeABC(fs, OP_SETTABLE, var->u.s.info, var->u.s.aux, rk);
        break;
    }
    default:
        break; // the parser only passes assignable kinds
    }
    FreeExpr(fs, value);
}

void LuaSelf(LuaCompileState* fs, LuaExpr* object, LuaExpr* key) {
    LuaExpToAnyReg(fs, object);
    FreeExpr(fs, object);
    int32_t base = fs->freeRegister;
    LuaReserveRegisters(fs, 2);
    LuaCodeABC(fs, OP_SELF, base, object->u.s.info, LuaExpToRK(fs, key));
    FreeExpr(fs, key);
    object->u.s.info = base;
    object->kind = EXPR_REGISTER;
}

void LuaIndexed(LuaCompileState* fs, LuaExpr* table, LuaExpr* key) {
    table->u.s.aux = LuaExpToRK(fs, key);
    table->kind = EXPR_INDEXED;
}

void LuaGoIfTrue(LuaCompileState* fs, LuaExpr* e) {
    int32_t jump;
    LuaDischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_CONSTANT:
    case EXPR_NUMBER:
    case EXPR_TRUE:
        jump = kNoJump; // always true: fall through
        break;
    case EXPR_FALSE:
        jump = LuaCodeJump(fs);
        break;
    case EXPR_JUMP:
        InvertJump(fs, e);
        jump = e->u.s.info;
        break;
    default:
        jump = JumpOnCondition(fs, e, 0);
        break;
    }
    LuaConcatJumps(fs, &e->falseList, jump);
    LuaPatchToHere(fs, e->trueList);
    e->trueList = kNoJump;
}

void LuaGoIfFalse(LuaCompileState* fs, LuaExpr* e) {
    int32_t jump;
    LuaDischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_NIL:
    case EXPR_FALSE:
        jump = kNoJump; // always false: fall through
        break;
    case EXPR_TRUE:
        jump = LuaCodeJump(fs);
        break;
    case EXPR_JUMP:
        jump = e->u.s.info;
        break;
    default:
        jump = JumpOnCondition(fs, e, 1);
        break;
    }
    LuaConcatJumps(fs, &e->trueList, jump);
    LuaPatchToHere(fs, e->falseList);
    e->falseList = kNoJump;
}

void LuaSetReturns(LuaCompileState* fs, LuaExpr* e, int32_t count) {
    if (e->kind == EXPR_CALL) {
        LuaSetC(*&CodeRef(fs, e->u.s.info), count + 1);
    } else if (e->kind == EXPR_VARARG) {
        uint32_t* i = &CodeRef(fs, e->u.s.info);
        LuaSetB(*i, count + 1);
        LuaSetA(*i, fs->freeRegister);
        LuaReserveRegisters(fs, 1);
    }
}

void LuaSetOneReturn(LuaCompileState* fs, LuaExpr* e) {
    if (e->kind == EXPR_CALL) {
        e->kind = EXPR_REGISTER;
        e->u.s.info = LuaGetA(CodeRef(fs, e->u.s.info));
    } else if (e->kind == EXPR_VARARG) {
        LuaSetB(*&CodeRef(fs, e->u.s.info), 2);
        e->kind = EXPR_RELOCATABLE;
    }
}

void LuaPrefix(LuaCompileState* fs, LuaUnaryOp op, LuaExpr* e) {
    LuaExpr zero;
    zero.kind = EXPR_NUMBER;
    zero.u.number = 0;
    switch (op) {
    case OPR_MINUS:
        if (!IsNumeral(e)) LuaExpToAnyReg(fs, e);
        CodeArith(fs, OP_UNM, e, &zero);
        break;
    case OPR_NOT:
        CodeNot(fs, e);
        break;
    case OPR_LEN:
        LuaExpToAnyReg(fs, e);
        CodeArith(fs, OP_LEN, e, &zero);
        break;
    default:
        break;
    }
}

void LuaInfix(LuaCompileState* fs, LuaBinaryOp op, LuaExpr* left) {
    switch (op) {
    case OPR_AND:
        LuaGoIfTrue(fs, left);
        break;
    case OPR_OR:
        LuaGoIfFalse(fs, left);
        break;
    case OPR_CONCAT:
        LuaExpToNextReg(fs, left); // operands of CONCAT must be consecutive registers
        break;
    case OPR_ADD:
    case OPR_SUB:
    case OPR_MUL:
    case OPR_DIV:
    case OPR_MOD:
    case OPR_POW:
        if (!IsNumeral(left)) LuaExpToRK(fs, left); // plain numbers wait for folding
        break;
    default:
        LuaExpToRK(fs, left);
        break;
    }
}

void LuaPosfix(LuaCompileState* fs, LuaBinaryOp op, LuaExpr* left, LuaExpr* right) {
    switch (op) {
    case OPR_AND:
        LuaDischargeVars(fs, right);
        LuaConcatJumps(fs, &right->falseList, left->falseList);
        *left = *right;
        break;
    case OPR_OR:
        LuaDischargeVars(fs, right);
        LuaConcatJumps(fs, &right->trueList, left->trueList);
        *left = *right;
        break;
    case OPR_CONCAT:
        LuaExpToValue(fs, right);
        if (right->kind == EXPR_RELOCATABLE &&
            LuaGetOp(CodeRef(fs, right->u.s.info)) == OP_CONCAT) {
            // a .. (b .. c): widen the right CONCAT to start at the left operand
            FreeExpr(fs, left);
            LuaSetB(*&CodeRef(fs, right->u.s.info), left->u.s.info);
            left->kind = EXPR_RELOCATABLE;
            left->u.s.info = right->u.s.info;
        } else {
            LuaExpToNextReg(fs, right);
            CodeArith(fs, OP_CONCAT, left, right);
        }
        break;
    case OPR_ADD: CodeArith(fs, OP_ADD, left, right); break;
    case OPR_SUB: CodeArith(fs, OP_SUB, left, right); break;
    case OPR_MUL: CodeArith(fs, OP_MUL, left, right); break;
    case OPR_DIV: CodeArith(fs, OP_DIV, left, right); break;
    case OPR_MOD: CodeArith(fs, OP_MOD, left, right); break;
    case OPR_POW: CodeArith(fs, OP_POW, left, right); break;
    case OPR_EQ: CodeCompare(fs, OP_EQ, 1, left, right); break;
    case OPR_NE: CodeCompare(fs, OP_EQ, 0, left, right); break;
    case OPR_LT: CodeCompare(fs, OP_LT, 1, left, right); break;
    case OPR_LE: CodeCompare(fs, OP_LE, 1, left, right); break;
    case OPR_GT: CodeCompare(fs, OP_LT, 0, left, right); break;
    case OPR_GE: CodeCompare(fs, OP_LE, 0, left, right); break;
    default: break;
    }
}
