// Instruction encoding of the virtual machine: the 45-code numbering (38 working codes and seven
// that do nothing), the field layout of the 32-bit word and the per-code mode table that the code
// generator, the verifier and the debug interface read.
// Invariant: op bits 0-5, A bits 6-13, C bits 14-22, B bits 23-31, Bx = bits 14-31,
// sBx = Bx - 131071; codes 45 to 63 have no mode entry and are never valid.
#pragma once

#include <cstdint>

typedef uint32_t LuaInstruction;
// The machine's own form of an instruction (LuaVM.h): decoded once when a prototype is finished,
// one word per instruction of the stored code.
typedef uint64_t LuaExecInstruction;

enum LuaOpcode : int {
    OP_NOP0 = 0,
    OP_MOVE = 1,
    OP_LOADK = 2,
    OP_LOADBOOL = 3,
    OP_LOADNIL = 4,
    OP_GETUPVAL = 5,
    OP_GETGLOBAL = 6,
    OP_GETTABLE = 7,
    OP_NOP8 = 8,
    OP_SETGLOBAL = 9,
    OP_SETUPVAL = 10,
    OP_SETTABLE = 11,
    OP_NEWTABLE = 12,
    OP_NOP13 = 13,
    OP_SELF = 14,
    OP_NOP15 = 15,
    OP_ADD = 16,
    OP_SUB = 17,
    OP_MUL = 18,
    OP_DIV = 19,
    OP_MOD = 20,
    OP_POW = 21,
    OP_UNM = 22,
    OP_NOT = 23,
    OP_LEN = 24,
    OP_CONCAT = 25,
    OP_NOP26 = 26,
    OP_JMP = 27,
    OP_EQ = 28,
    OP_LT = 29,
    OP_LE = 30,
    OP_TEST = 31,
    OP_TESTSET = 32,
    OP_CALL = 33,
    OP_TAILCALL = 34,
    OP_NOP35 = 35,
    OP_RETURN = 36,
    OP_FORLOOP = 37,
    OP_FORPREP = 38,
    OP_TFORLOOP = 39,
    OP_SETLIST = 40,
    OP_NOP41 = 41,
    OP_CLOSE = 42,
    OP_CLOSURE = 43,
    OP_VARARG = 44,
};

constexpr int kLuaOpcodeCount = 45;

// Field sizes and positions.
constexpr int kLuaSizeOp = 6, kLuaSizeA = 8, kLuaSizeB = 9, kLuaSizeC = 9, kLuaSizeBx = 18;
constexpr int kLuaPosOp = 0, kLuaPosA = 6, kLuaPosC = 14, kLuaPosB = 23, kLuaPosBx = 14;
constexpr int kLuaMaxArgA = (1 << kLuaSizeA) - 1;
constexpr int kLuaMaxArgB = (1 << kLuaSizeB) - 1;
constexpr int kLuaMaxArgC = (1 << kLuaSizeC) - 1;
constexpr int kLuaMaxArgBx = (1 << kLuaSizeBx) - 1;
constexpr int kLuaMaxArgSBx = kLuaMaxArgBx >> 1; // 131071

// RK operands: bit 8 of B or C selects a constant.
constexpr int kLuaBitRK = 1 << (kLuaSizeB - 1);
constexpr int kLuaMaxIndexRK = kLuaBitRK - 1;
inline bool LuaIsK(int x) { return (x & kLuaBitRK) != 0; }
inline int LuaIndexK(int x) { return x & ~kLuaBitRK; }
inline int LuaRKAsK(int x) { return x | kLuaBitRK; }

// "No register" for the symbolic execution and the code generator.
constexpr int kLuaNoReg = kLuaMaxArgA;

// List items stored per SETLIST.
constexpr int kLuaFieldsPerFlush = 50;

inline int LuaGetOp(LuaInstruction i) { return static_cast<int>(i & 0x3Fu); }
inline int LuaGetA(LuaInstruction i) { return static_cast<int>((i >> kLuaPosA) & 0xFFu); }
inline int LuaGetB(LuaInstruction i) { return static_cast<int>((i >> kLuaPosB) & 0x1FFu); }
inline int LuaGetC(LuaInstruction i) { return static_cast<int>((i >> kLuaPosC) & 0x1FFu); }
inline int LuaGetBx(LuaInstruction i) { return static_cast<int>(i >> kLuaPosBx); }
inline int LuaGetSBx(LuaInstruction i) { return LuaGetBx(i) - kLuaMaxArgSBx; }

inline void LuaSetOp(LuaInstruction& i, int op) { i = (i & ~0x3Fu) | (static_cast<uint32_t>(op) & 0x3Fu); }
inline void LuaSetA(LuaInstruction& i, int a) {
    i = (i & ~(0xFFu << kLuaPosA)) | ((static_cast<uint32_t>(a) & 0xFFu) << kLuaPosA);
}
inline void LuaSetB(LuaInstruction& i, int b) {
    i = (i & ~(0x1FFu << kLuaPosB)) | ((static_cast<uint32_t>(b) & 0x1FFu) << kLuaPosB);
}
inline void LuaSetC(LuaInstruction& i, int c) {
    i = (i & ~(0x1FFu << kLuaPosC)) | ((static_cast<uint32_t>(c) & 0x1FFu) << kLuaPosC);
}
inline void LuaSetBx(LuaInstruction& i, int bx) {
    i = (i & 0x3FFFu) | ((static_cast<uint32_t>(bx) & 0x3FFFFu) << kLuaPosBx);
}
inline void LuaSetSBx(LuaInstruction& i, int sbx) { LuaSetBx(i, sbx + kLuaMaxArgSBx); }

inline LuaInstruction LuaCreateABC(int op, int a, int b, int c) {
    return (static_cast<uint32_t>(op) & 0x3Fu) | ((static_cast<uint32_t>(a) & 0xFFu) << kLuaPosA) |
           ((static_cast<uint32_t>(b) & 0x1FFu) << kLuaPosB) | ((static_cast<uint32_t>(c) & 0x1FFu) << kLuaPosC);
}
inline LuaInstruction LuaCreateABx(int op, int a, int bx) {
    return (static_cast<uint32_t>(op) & 0x3Fu) | ((static_cast<uint32_t>(a) & 0xFFu) << kLuaPosA) |
           ((static_cast<uint32_t>(bx) & 0x3FFFFu) << kLuaPosBx);
}
inline LuaInstruction LuaCreateAsBx(int op, int a, int sbx) { return LuaCreateABx(op, a, sbx + kLuaMaxArgSBx); }

// Mode table: bit 7 T (a JMP must follow), bit 6 A (writes register A), bits 4-5 use of B,
// bits 2-3 use of C, bits 0-1 the format.
enum LuaOpFormat { iABC = 0, iABx = 1, iAsBx = 2 };
enum LuaOpArgMode { OpArgN = 0, OpArgU = 1, OpArgR = 2, OpArgK = 3 };

extern const uint8_t kLuaOpModes[kLuaOpcodeCount];
extern const char* const kLuaOpNames[kLuaOpcodeCount];

inline bool LuaIsValidOp(int op) { return op >= 0 && op < kLuaOpcodeCount; }
inline bool LuaIsNop(int op) {
    return op == OP_NOP0 || op == OP_NOP8 || op == OP_NOP13 || op == OP_NOP15 || op == OP_NOP26 ||
           op == OP_NOP35 || op == OP_NOP41;
}
inline LuaOpFormat LuaOpModeFormat(int op) { return static_cast<LuaOpFormat>(kLuaOpModes[op] & 3); }
inline LuaOpArgMode LuaOpModeB(int op) { return static_cast<LuaOpArgMode>((kLuaOpModes[op] >> 4) & 3); }
inline LuaOpArgMode LuaOpModeC(int op) { return static_cast<LuaOpArgMode>((kLuaOpModes[op] >> 2) & 3); }
inline bool LuaOpTestA(int op) { return (kLuaOpModes[op] & (1 << 6)) != 0; }
inline bool LuaOpTestT(int op) { return (kLuaOpModes[op] & (1 << 7)) != 0; }
