// Code verifier: checks that a prototype's instructions stay inside the prototype (registers,
// constants, upvalues, nested prototypes, jump targets) and keep the pairings the virtual machine
// relies on; the same symbolic walk tells the debug interface which instruction last wrote a
// register.
// Invariant: a prototype that passes can be run without any instruction reading or writing
// outside its register window, constant array, upvalue list, nested list or code array.
#include "Script/Lua/LuaParser.h"

namespace {

constexpr int kMaxStackSize = 250; // registers a function may use

struct Verifier {
    const LuaPrototype* pt;

    bool IsRegister(int r) const { return r >= 0 && r < pt->maxstacksize; }

    bool CheckOperand(int r, LuaOpArgMode mode) const {
        switch (mode) {
        case OpArgN: return r == 0;
        case OpArgU: return true;
        case OpArgR: return IsRegister(r);
        case OpArgK: return LuaIsK(r) ? LuaIndexK(r) < pt->sizek : IsRegister(r);
        }
        return false;
    }

    bool CheckPrototype() const {
        if (pt->maxstacksize > kMaxStackSize) return false;
        if (pt->numparams + (pt->is_vararg & kLuaVarargHasArg) > pt->maxstacksize) return false;
        if ((pt->is_vararg & kLuaVarargNeedsArg) && !(pt->is_vararg & kLuaVarargHasArg)) return false;
        if (pt->sizeupvalues > pt->nups || pt->sizeupvalues < 0) return false;
        if (pt->sizelineinfo != pt->sizecode && pt->sizelineinfo != 0) return false;
        if (pt->sizecode < 1 || pt->code == nullptr) return false;
        return LuaGetOp(pt->code[pt->sizecode - 1]) == OP_RETURN;
    }

    // The instruction after pc takes all values up to the stack top.
    bool NextTakesOpenList(int pc) const {
        if (pc + 1 >= pt->sizecode) return false;
        LuaInstruction i = pt->code[pc + 1];
        switch (LuaGetOp(i)) {
        case OP_CALL:
        case OP_TAILCALL:
        case OP_RETURN:
        case OP_SETLIST:
            return LuaGetB(i) == 0;
        default:
            return false;
        }
    }

    bool IsSetListData(int pc) const {
        LuaInstruction i = pt->code[pc];
        return LuaGetOp(i) == OP_SETLIST && LuaGetC(i) == 0;
    }

    // Returns the index of the last instruction before lastpc that wrote reg, or -1 on failure.
    int Run(int lastpc, int reg) const;
};

constexpr int kFailed = -1;

int Verifier::Run(int lastpc, int reg) const {
    if (!CheckPrototype()) return kFailed;
    if (lastpc > pt->sizecode) lastpc = pt->sizecode;
    int last = pt->sizecode - 1; // points to the final return: a neutral instruction
    for (int pc = 0; pc < lastpc; pc++) {
        LuaInstruction i = pt->code[pc];
        int op = LuaGetOp(i);
        int a = LuaGetA(i);
        int b = 0;
        int c = 0;
        if (!LuaIsValidOp(op) || !IsRegister(a)) return kFailed;
        switch (LuaOpModeFormat(op)) {
        case iABC:
            b = LuaGetB(i);
            c = LuaGetC(i);
            if (!CheckOperand(b, LuaOpModeB(op)) || !CheckOperand(c, LuaOpModeC(op))) return kFailed;
            break;
        case iABx:
            b = LuaGetBx(i);
            if (LuaOpModeB(op) == OpArgK && b >= pt->sizek) return kFailed;
            break;
        case iAsBx:
            b = LuaGetSBx(i);
            if (LuaOpModeB(op) == OpArgR) {
                int dest = pc + 1 + b;
                if (dest < 0 || dest >= pt->sizecode) return kFailed;
                if (dest > 0) {
                    // A jump must not land on the data word of a SETLIST (an odd run of them).
                    int run = 0;
                    while (run < dest && IsSetListData(dest - 1 - run)) run++;
                    if (run & 1) return kFailed;
                }
            }
            break;
        }
        if (LuaOpTestA(op) && a == reg) last = pc;
        if (LuaOpTestT(op)) {
            if (pc + 2 >= pt->sizecode) return kFailed;
            if (LuaGetOp(pt->code[pc + 1]) != OP_JMP) return kFailed;
        }
        switch (op) {
        case OP_LOADBOOL:
            if (c == 1) {
                if (pc + 2 >= pt->sizecode) return kFailed;
                if (IsSetListData(pc + 1)) return kFailed;
            }
            break;
        case OP_LOADNIL:
            if (a <= reg && reg <= b) last = pc;
            break;
        case OP_GETUPVAL:
        case OP_SETUPVAL:
            if (b >= pt->nups) return kFailed;
            break;
        case OP_GETGLOBAL:
        case OP_SETGLOBAL:
            if (!pt->k[b].IsString()) return kFailed;
            break;
        case OP_SELF:
            if (!IsRegister(a + 1)) return kFailed;
            if (reg == a + 1) last = pc;
            break;
        case OP_CONCAT:
            if (b >= c) return kFailed;
            break;
        case OP_TFORLOOP:
            if (c < 1 || !IsRegister(a + 2 + c)) return kFailed;
            if (reg >= a + 2) last = pc;
            break;
        case OP_FORLOOP:
        case OP_FORPREP:
            if (!IsRegister(a + 3)) return kFailed;
            [[fallthrough]];
        case OP_JMP: {
            int dest = pc + 1 + b;
            // Follow a forward jump when tracking a register: the skipped code never ran.
            if (reg != kLuaNoReg && pc < dest && dest <= lastpc) pc += b;
            break;
        }
        case OP_CALL:
        case OP_TAILCALL:
            if (b != 0 && !IsRegister(a + b - 1)) return kFailed;
            if (c == 0) {
                if (!NextTakesOpenList(pc)) return kFailed;
            } else if (c >= 2 && !IsRegister(a + c - 2)) {
                return kFailed;
            }
            if (reg >= a) last = pc; // a call may change every register from its base up
            break;
        case OP_RETURN:
            if (b >= 2 && !IsRegister(a + b - 2)) return kFailed;
            break;
        case OP_SETLIST:
            if (b > 0 && !IsRegister(a + b)) return kFailed;
            if (c == 0) {
                pc++; // the next word is the block number
                if (pc >= pt->sizecode - 1) return kFailed;
            }
            break;
        case OP_CLOSURE: {
            if (b >= pt->sizep || pt->p[b] == nullptr) return kFailed;
            int nup = pt->p[b]->nups;
            if (pc + nup >= pt->sizecode) return kFailed;
            for (int j = 1; j <= nup; j++) {
                int pseudo = LuaGetOp(pt->code[pc + j]);
                if (pseudo != OP_GETUPVAL && pseudo != OP_MOVE) return kFailed;
            }
            if (reg != kLuaNoReg) pc += nup; // the pseudo-instructions write no register
            break;
        }
        case OP_VARARG:
            if ((pt->is_vararg & kLuaVarargNeedsArg) || !(pt->is_vararg & kLuaVarargIsVararg))
                return kFailed;
            if (b == 0 && !NextTakesOpenList(pc)) return kFailed;
            if (b >= 2 && !IsRegister(a + b - 2)) return kFailed;
            break;
        default:
            break;
        }
    }
    return last;
}

} // namespace

LuaInstruction LuaSymbolicExecute(const LuaPrototype* pt, int lastpc, int reg) {
    Verifier v{pt};
    int last = v.Run(lastpc, reg);
    return last == kFailed ? 0 : pt->code[last];
}

bool LuaCheckCode(const LuaPrototype* pt) {
    Verifier v{pt};
    return v.Run(pt->sizecode, kLuaNoReg) != kFailed;
}
