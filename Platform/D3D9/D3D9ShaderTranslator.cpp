// Token-stream validation and MojoShader translation (see the header for the rules).
#include "Platform/D3D9/D3D9ShaderTranslator.h"

#include <mojoshader.h>

#include <cstring>
#include <initializer_list>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/CRT/WinCRT.h"

namespace {

constexpr DWORD kEndToken = 0x0000FFFF;
constexpr DWORD kOpComment = 0xFFFE;
constexpr DWORD kOpPhase = 0xFFFD;
constexpr DWORD kOpDcl = 31;
constexpr DWORD kOpDef = 81;
constexpr DWORD kOpDefI = 48;
constexpr DWORD kOpDefB = 47;
constexpr DWORD kOpLoop = 27;
constexpr DWORD kOpEndLoop = 29;
constexpr DWORD kOpCall = 25;
constexpr DWORD kOpCallNz = 26;
constexpr DWORD kOpLabel = 30;
constexpr DWORD kOpRet = 28;
constexpr DWORD kOpRep = 38;
constexpr DWORD kOpEndRep = 39;
constexpr DWORD kOpIf = 40;
constexpr DWORD kOpIfC = 41;
constexpr DWORD kOpElse = 42;
constexpr DWORD kOpEndIf = 43;

// Operand tokens (destination plus sources) of the shader model 1 opcodes, whose instruction
// tokens carry no length; -1 = not an opcode of shader model 1.
int Sm1OperandCount(DWORD opcode) {
    switch (opcode) {
    case 0: return 0;                                                    // nop
    case 1: case 6: case 7: case 14: case 15: case 16: case 19: return 2;  // mov rcp rsq exp log lit frc
    case 2: case 3: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 17: return 3;
    case 4: case 18: return 4;                                           // mad lrp
    case 20: case 21: case 22: case 23: case 24: return 3;              // m4x4 .. m3x2
    case 31: return 2;                                                   // dcl: usage token + register
    case 78: case 79: return 2;                                          // expp logp
    case 80: case 88: return 4;                                          // cnd cmp
    case 81: return 5;                                                   // def
    case 89: return 3;                                                   // bem
    case 64: return 2;                                                   // texcrd
    case 65: return 1;                                                   // texkill
    case 66: return 2;                                                   // texld
    case 87: return 1;                                                   // texdepth
    default: return -1;
    }
}

// Operands (destination plus sources, each possibly followed by its relative-address token) of
// the opcodes of shader model 2 and later, whose instruction tokens carry the length: the length
// must agree, since MojoShader reads each opcode's own operand count and a disagreement would
// let it read a stream other than the one checked here. A declaration counts its usage token, a
// predicated instruction its predicate register. -1 = not an opcode.
int Sm2OperandCount(DWORD opcode, DWORD major) {
    switch (opcode) {
    case 0: case 28: case 29: case 39: case 42: case 43: case 44: return 0;  // nop ret endloop endrep else endif break
    case 25: case 30: case 38: case 40: case 65: case 87: case 96: return 1;  // call label rep if texkill texdepth breakp
    case 64: return 1;                                                      // texcoord
    case 1: case 6: case 7: case 14: case 15: case 16: case 19: case 35: case 36: case 46: case 78: case 79:
    case 91: case 92: return 2;  // mov rcp rsq exp log lit frc abs nrm mova expp logp dsx dsy
    case 26: case 27: case 41: case 45: return 2;                           // callnz loop ifc breakc
    case 31: return 2;                                                      // dcl: usage token + register
    case 67: case 68: case 69: case 70: case 71: case 72: case 73: case 74: case 77: case 82: case 83: case 84:
    case 85: case 86: return 2;  // the texture-address opcodes of pixel shader 1.x
    case 2: case 3: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 17: case 20: case 21: case 22:
    case 23: case 24: case 32: case 33: case 66: case 76: case 89: case 94: case 95: return 3;
    case 37: return major >= 3 ? 2 : 4;                                     // sincos
    case 4: case 18: case 34: case 80: case 88: case 90: return 4;          // mad lrp sgn cnd cmp dp2add
    case 93: return 5;                                                      // texldd
    default: return -1;
    }
}

bool IsDefinition(DWORD opcode) { return opcode == kOpDef || opcode == kOpDefI || opcode == kOpDefB; }

// Control-flow blocks must nest and close, and a subroutine label or a ret may only stand
// outside every block: MojoShader's GLSL writer assumes all three (it asserts, taking the
// process down, on a label inside a block or after a ret inside one). `open` holds the opening opcode of each open block (an if turns into an else).
bool CheckBlocks(DWORD opcode, std::vector<DWORD> &open, std::string &error) {
    switch (opcode) {
    case kOpIf:
    case kOpIfC:
    case kOpLoop:
    case kOpRep: open.push_back(opcode == kOpIfC ? kOpIf : opcode); return true;
    case kOpElse:
        if (open.empty() || open.back() != kOpIf) {
            error = "else without its if";
            return false;
        }
        open.back() = kOpElse;
        return true;
    case kOpEndIf:
    case kOpEndLoop:
    case kOpEndRep: {
        const DWORD opener = opcode == kOpEndLoop ? kOpLoop : opcode == kOpEndRep ? kOpRep : kOpIf;
        if (open.empty() || (open.back() != opener && !(opener == kOpIf && open.back() == kOpElse))) {
            error = "block end without its start";
            return false;
        }
        open.pop_back();
        return true;
    }
    case kOpLabel:
        if (!open.empty()) {
            error = "label inside a block";
            return false;
        }
        return true;
    case kOpRet:
        // A ret ends its function; MojoShader closes the function there and asserts later.
        if (!open.empty()) {
            error = "ret inside a block";
            return false;
        }
        return true;
    default: return true;
    }
}

// Registers of a block's opening instruction have fixed types: MojoShader refuses others, but
// still writes the block's end, which would leave its GLSL writer's nesting off by one.
bool CheckBlockOperands(DWORD opcode, const DWORD *operands, size_t count, std::string &error) {
    auto type = [](DWORD token) { return ((token >> 28) & 7u) | ((token >> 8) & 0x18u); };
    constexpr DWORD kConstInt = 7, kConstBool = 14, kLoop = 15, kPredicate = 19;
    auto plain = [&](size_t i, std::initializer_list<DWORD> types) {
        if (i >= count || (operands[i] & 0x0F002000u) != 0)  // no source modifier, no relative address
            return false;
        for (DWORD t : types)
            if (type(operands[i]) == t)
                return true;
        return false;
    };
    bool ok = true;
    switch (opcode) {
    case kOpRep: ok = count == 1 && plain(0, {kConstInt}); break;
    case kOpLoop: ok = count == 2 && plain(0, {kLoop}) && plain(1, {kConstInt}); break;
    case kOpIf: {
        ok = count == 1 && plain(0, {kConstBool, kPredicate});
        const DWORD swizzle = (operands[0] >> 16) & 0xFFu;
        if (ok && type(operands[0]) == kPredicate && swizzle != (swizzle & 3u) * 0x55u)
            ok = false;
        break;
    }
    default: return true;
    }
    if (!ok)
        error = "block opened with a register of the wrong kind";
    return ok;
}

DWORD RegisterType(DWORD token) { return ((token >> 28) & 7u) | ((token >> 8) & 0x18u); }

// A subroutine's label and its calls: a call names a label register, callnz adds a boolean
// constant or the predicate (one component) as its condition.
bool CheckSubroutineOperands(DWORD opcode, const DWORD *operands, size_t count, std::string &error) {
    constexpr DWORD kConstBool = 14, kLabel = 18, kPredicate = 19;
    auto plain = [&](size_t i, DWORD type) {
        return i < count && (operands[i] & 0x0F002000u) == 0 && RegisterType(operands[i]) == type;
    };
    bool ok = true;
    switch (opcode) {
    case kOpLabel:
    case kOpCall: ok = count == 1 && plain(0, kLabel); break;
    case kOpCallNz: {
        const DWORD swizzle = count == 2 ? (operands[1] >> 16) & 0xFFu : 0;
        ok = count == 2 && plain(0, kLabel) &&
             (plain(1, kConstBool) || (plain(1, kPredicate) && swizzle == (swizzle & 3u) * 0x55u));
        break;
    }
    default: return true;
    }
    if (!ok)
        error = "subroutine label or call with a register of the wrong kind";
    return ok;
}

// The subroutines of a shader and who calls whom. MojoShader writes each label as a GLSL
// function, and GLSL refuses a call to a function that does not exist, two functions of one
// name and recursion, direct or not; Direct3D's own validation refuses the same shaders.
class CallGraph {
public:
    static constexpr DWORD kMain = 0xFFFFFFFFu;

    // A label starts subroutine `index` (what follows belongs to it); false if it is defined twice.
    bool Label(DWORD index, std::string &error) {
        if (!mDefined.insert(index).second) {
            error = "label " + std::to_string(index) + " defined twice";
            return false;
        }
        mCurrent = index;
        return true;
    }
    void Call(DWORD index) { mCalls[mCurrent].insert(index); }

    // Every call names a defined label and no subroutine reaches itself.
    bool Check(std::string &error) const {
        for (const auto &[caller, callees] : mCalls) {
            for (DWORD callee : callees) {
                if (!mDefined.count(callee)) {
                    error = "call to label " + std::to_string(callee) + ", which the shader does not define";
                    return false;
                }
            }
        }
        // Depth-first walk from every subroutine; a subroutine met again on the current path is
        // a cycle.
        std::map<DWORD, int> state;  // 1 on the path, 2 done
        for (DWORD start : mDefined) {
            std::vector<std::pair<DWORD, std::set<DWORD>::const_iterator>> path;
            auto enter = [&](DWORD label) {
                state[label] = 1;
                auto found = mCalls.find(label);
                path.emplace_back(label, found == mCalls.end() ? kNoCalls.end() : found->second.begin());
            };
            if (state[start] != 0) {
                continue;
            }
            enter(start);
            while (!path.empty()) {
                auto &[label, next] = path.back();
                auto found = mCalls.find(label);
                if (found == mCalls.end() || next == found->second.end()) {
                    state[label] = 2;
                    path.pop_back();
                    continue;
                }
                DWORD callee = *next++;
                if (state[callee] == 1) {
                    error = "subroutine " + std::to_string(callee) + " calls itself";
                    return false;
                }
                if (state[callee] == 0) {
                    enter(callee);
                }
            }
        }
        return true;
    }

private:
    static inline const std::set<DWORD> kNoCalls;
    std::set<DWORD> mDefined;
    std::map<DWORD, std::set<DWORD>> mCalls;
    DWORD mCurrent = kMain;
};

// What an operand may name. The special registers (integer and boolean constants, samplers, the
// loop counter, labels, the predicate) only where their instruction takes them, and a
// destination only a register the shader may write: an address register by mova alone (GLSL
// holds it as integers), the predicate by setp alone; the not modifier only on a truth value. MojoShader checks some of these itself and
// writes GLSL that cannot compile for the rest. `operand` counts from 0, the destination first.
bool CheckOperandKind(bool pixel, DWORD major, DWORD opcode, int operand, bool destination, bool predicated,
                      DWORD token, std::string &error) {
    constexpr DWORD kMova = 46, kSetp = 94, kBreakp = 96, kTexld = 66, kTexldd = 93, kTexldl = 95;
    const DWORD type = RegisterType(token);
    bool ok = true;
    switch (type) {
    case 7: ok = (opcode == kOpLoop && operand == 1) || (opcode == kOpRep && operand == 0); break;
    case 10: ok = (opcode == kTexld || opcode == kTexldd || opcode == kTexldl) && operand == 2; break;
    case 14: ok = (opcode == kOpIf && operand == 0) || (opcode == kOpCallNz && operand == 1); break;
    case 15: ok = opcode == kOpLoop && operand == 0; break;
    case 18: ok = (opcode == kOpCall || opcode == kOpCallNz || opcode == kOpLabel) && operand == 0; break;
    case 19:
        ok = predicated || ((opcode == kSetp || opcode == kOpIf || opcode == kBreakp) && operand == 0) ||
             (opcode == kOpCallNz && operand == 1);
        break;
    default: break;
    }
    // Pixel shader 1.4 reads texture coordinates through texcrd, texld and texkill only.
    constexpr DWORD kTexcrd = 64, kTexkill = 65;
    if (ok && pixel && major < 2 && type == 3) {
        ok = (opcode == kTexcrd || opcode == kTexld) ? operand == 1 : opcode == kTexkill && operand == 0;
    }
    // Outputs are written, never read.
    if (ok && !(destination && operand == 0) && (pixel ? type == 8 || type == 9 : type >= 4 && type <= 6)) {
        ok = false;
    }
    // Bias, sign, complement, doubling and the divisions are pixel shader 1.x modifiers.
    const DWORD modifier = (token >> 24) & 0xFu;
    if (ok && !(destination && operand == 0) && modifier >= 2 && modifier <= 10 && !(pixel && major < 2)) {
        error = "a pixel shader 1.x source modifier on register " + std::to_string(type) + ":" +
                std::to_string(token & 0x7FF);
        return false;
    }
    // The not modifier negates a truth value (a boolean constant or the predicate).
    const DWORD kNot = 13;
    if (ok && !(destination && operand == 0) && ((token >> 24) & 0xFu) == kNot && type != 14 && type != 19) {
        error = "the not modifier on register " + std::to_string(type) + ":" + std::to_string(token & 0x7FF);
        return false;
    }
    // Saturation clamps a number to [0, 1]: not what the address register or the predicate hold.
    if (ok && destination && operand == 0 && (opcode == kMova || opcode == kSetp) && (token & 0x100000u)) {
        error = "saturation of an address or predicate register";
        return false;
    }
    if (ok && destination && operand == 0) {
        switch (type) {
        case 0: break;                                     // temporaries
        case 3: ok = !pixel && opcode == kMova; break;     // the address register
        case 4: case 5: case 6: ok = !pixel; break;        // vertex outputs
        case 8: case 9: ok = pixel; break;                 // colour and depth outputs
        case 19: ok = opcode == kSetp; break;
        default: ok = false; break;
        }
    }
    if (!ok) {
        error = "register " + std::to_string(type) + ":" + std::to_string(token & 0x7FF) +
                (destination && operand == 0 ? " cannot be written by opcode " : " cannot be an operand of opcode ") +
                std::to_string(opcode);
    }
    return ok;
}

// Whether the instruction's first operand is a destination it writes (texkill's names what it
// tests; declarations and definitions are checked apart).
bool HasDestination(DWORD opcode, int operands) {
    constexpr DWORD kTexkill = 65, kTexdepth = 87;
    if (opcode == kTexdepth) {
        return true;
    }
    return operands >= 2 && opcode != kOpCallNz && opcode != kOpLoop && opcode != kOpIfC && opcode != 45 /* breakc */ &&
           opcode != kTexkill && opcode != kOpDcl;
}

// Registers Direct3D wants declared before their use: a vertex shader's inputs and a vertex
// shader 3.0's outputs; from pixel shader 2.0 on its inputs, texture coordinates, samplers and
// (3.0) vPos and vFace. MojoShader's GLSL names only declared registers, so an undeclared one
// would not compile.
bool NeedsDeclaration(bool pixel, DWORD major, DWORD type) {
    if (!pixel) {
        return type == 1 || (major >= 3 && type == 6);
    }
    return major >= 2 && (type == 1 || type == 3 || type == 10 || type == 17);
}

// Registers per register type for this shader model; 0 = the type is not allowed.
DWORD RegisterLimit(bool pixel, DWORD major, DWORD minor, DWORD type) {
    if (!pixel) {
        switch (type) {
        case 0: return major >= 2 ? 32 : 12;  // temporaries
        case 1: return 16;                     // inputs
        case 2: return 256;                    // float constants
        case 3: return 1;                      // address register
        case 4: return 3;                      // position, fog, point size
        case 5: return 2;                      // colour outputs
        case 6: return major >= 3 ? 12 : 8;    // texture coordinate / general outputs
        case 7: return major >= 2 ? 16 : 0;    // integer constants
        case 14: return major >= 2 ? 16 : 0;   // boolean constants
        case 15: return major >= 2 ? 1 : 0;    // loop counter
        case 18: return major >= 2 ? 2048 : 0; // labels
        case 19: return major >= 2 ? 1 : 0;    // predicate
        default: return 0;
        }
    }
    switch (type) {
    case 0: return major >= 3 ? 32 : (major == 2 ? 32 : 6);
    case 1: return major >= 3 ? 10 : 2;
    case 2: return major >= 3 ? 224 : (major == 2 ? 32 : 8);
    case 3: return major >= 3 ? 0 : (major == 2 ? 8 : 6);  // texture coordinates
    case 7: return major >= 2 ? 16 : 0;
    case 8: return major >= 2 ? 4 : 0;   // colour outputs
    case 9: return major >= 2 ? 1 : 0;   // depth output
    case 10: return major >= 2 ? 16 : 0; // samplers
    case 14: return major >= 2 ? 16 : 0;
    case 15: return major >= 3 ? 1 : 0;
    case 17: return major >= 3 ? 2 : 0;  // vPos, vFace
    case 18: return major >= 3 || (major == 2 && minor == 1) ? 2048 : 0;  // labels (ps_2_x calls them too)
    case 19: return major >= 2 ? 1 : 0;
    default: return 0;
    }
}

// Rules of single instructions whose GLSL would not compile: comparisons name one of the six
// comparisons; crs writes some of x, y and z; a matrix product's rows lie in the register file
// and its destination is neither its vector nor one of its rows (the rows are read after the
// destination's first components are written). `operands` are the positions of the operand
// registers (relative-address tokens left out).
bool CheckInstruction(DWORD token, DWORD opcode, const DWORD *tokens, const size_t *operands, int count, bool pixel,
                      DWORD major, DWORD minor, std::string &error) {
    constexpr DWORD kBreakC = 45, kSetp = 94, kCrs = 33, kM4x4 = 20, kM3x2 = 24;
    if (opcode == kOpIfC || opcode == kBreakC || opcode == kSetp) {
        const DWORD comparison = (token >> 16) & 0xFFu;
        if (comparison < 1 || comparison > 6) {
            error = "comparison " + std::to_string(comparison) + " is none of the six";
            return false;
        }
    }
    if (opcode == kCrs && count >= 1) {
        const DWORD mask = (tokens[operands[0]] >> 16) & 0xFu;
        if (mask == 0 || (mask & 8u)) {
            error = "crs writes none of x, y and z, or w";
            return false;
        }
    }
    if (opcode >= kM4x4 && opcode <= kM3x2 && count >= 3) {
        static const DWORD kRows[] = {4, 3, 4, 3, 2};  // m4x4 m4x3 m3x4 m3x3 m3x2
        const DWORD rows = kRows[opcode - kM4x4];
        const DWORD dst = tokens[operands[0]], vector = tokens[operands[1]], matrix = tokens[operands[2]];
        const DWORD matrixIndex = matrix & 0x7FF;
        if (matrixIndex + rows > RegisterLimit(pixel, major, minor, RegisterType(matrix))) {
            error = "matrix rows outside the register file";
            return false;
        }
        const bool sameAsVector = RegisterType(dst) == RegisterType(vector) && (dst & 0x7FF) == (vector & 0x7FF);
        const bool inMatrix = RegisterType(dst) == RegisterType(matrix) && !(matrix & 0x2000u) &&
                              (dst & 0x7FF) >= matrixIndex && (dst & 0x7FF) < matrixIndex + rows;
        if (sameAsVector || inMatrix) {
            error = "matrix product written over its own source";
            return false;
        }
    }
    return true;
}

bool CheckRegister(DWORD token, bool pixel, DWORD major, DWORD minor, std::string &error) {
    if ((token & 0x80000000u) == 0) {
        error = "parameter token without its marker bit";
        return false;
    }
    DWORD type = ((token >> 28) & 0x7) | ((token >> 8) & 0x18);
    DWORD index = token & 0x7FF;
    if (major < 2 && type == 0 && pixel && index >= 6) {
        error = "temporary register out of range";
        return false;
    }
    DWORD limit = RegisterLimit(pixel, major, minor, type);
    if (index >= limit) {
        error = "register " + std::to_string(type) + ":" + std::to_string(index) + " out of range";
        return false;
    }
    return true;
}

// A constant table (a comment starting "CTAB"). MojoShader reads it with checks of its own that
// leave gaps: it takes each constant's register range as it stands and indexes its register
// arrays with it, it reads a structure's member list at the low 16 bits of its offset without
// bounding the list, it follows member types up to 300 levels deep (each level may list 65535
// members, so a small table can describe an endless walk), and it asserts on a second table. So
// here a shader has at most one table, every offset and string lies within it, every register
// range lies within its register file, and the types form a small tree. `words` are the
// comment's words after the comment token; `seen` says whether an earlier comment was a table.
bool CheckConstantTable(const DWORD *words, size_t count, bool pixel, DWORD major, DWORD minor, bool &seen,
                        std::string &error) {
    constexpr DWORD kCtab = 0x42415443;  // "CTAB"
    if (count == 0 || words[0] != kCtab) {
        return true;
    }
    if (seen) {
        error = "a second constant table";
        return false;
    }
    seen = true;
    const uint8_t *table = reinterpret_cast<const uint8_t *>(words + 1);
    const size_t bytes = (count - 1) * sizeof(DWORD);
    auto word = [&](size_t at) { return static_cast<uint32_t>(table[at] | table[at + 1] << 8 | table[at + 2] << 16 | uint32_t(table[at + 3]) << 24); };
    auto half = [&](size_t at) { return static_cast<uint32_t>(table[at] | table[at + 1] << 8); };
    // A zero-terminated string starting within the table.
    auto text = [&](uint64_t at) { return at < bytes && std::memchr(table + at, 0, bytes - at) != nullptr; };
    constexpr size_t kHeader = 28, kConstant = 20, kType = 16, kMember = 8;
    auto corrupt = [&](const char *why) {
        error = std::string("constant table ") + why;
        return false;
    };
    if (bytes < kHeader) {
        return corrupt("shorter than its header");
    }
    const uint64_t creator = word(4), constants = word(12), info = word(16), target = word(24);
    if (info > bytes || constants > (bytes - info) / kConstant) {
        return corrupt("runs past its comment");
    }
    if (!text(creator) || !text(target)) {
        return corrupt("names text outside itself");
    }
    // The type tree, walked without recursion; at most kMaxTypes type records in all.
    constexpr int kMaxTypes = 4096, kMaxDepth = 16;
    int types = 0;
    std::vector<std::pair<uint64_t, int>> pending;  // type record offset, depth
    for (uint64_t i = 0; i < constants; ++i) {
        const size_t at = static_cast<size_t>(info + i * kConstant);
        const uint32_t set = half(at + 4), index = half(at + 6), registers = half(at + 8);
        // Bool, int4, float4 and sampler registers.
        const DWORD limit = set == 2 ? RegisterLimit(pixel, major, minor, 2) : set <= 3 ? 16 : 0;
        if (set > 3 || index + registers > limit) {
            return corrupt("names registers outside the register file");
        }
        const uint64_t defaults = word(at + 16);
        if (!text(word(at)) || defaults >= bytes) {
            return corrupt("names text outside itself");
        }
        pending.emplace_back(word(at + 12), 0);
        while (!pending.empty()) {
            const auto [type, depth] = pending.back();
            pending.pop_back();
            if (++types > kMaxTypes || depth > kMaxDepth) {
                return corrupt("describes too many or too deeply nested types");
            }
            if (type > bytes || bytes - type < kType) {
                return corrupt("has a type outside itself");
            }
            const uint64_t members = half(type + 10), list = word(type + 12);
            if (members == 0) {
                continue;
            }
            if (list > 0xFFFF || list > bytes || members > (bytes - list) / kMember) {
                return corrupt("has a member list outside itself");
            }
            if (static_cast<uint64_t>(types) + pending.size() + members > kMaxTypes) {
                return corrupt("describes too many or too deeply nested types");
            }
            for (uint64_t m = 0; m < members; ++m) {
                const size_t member = static_cast<size_t>(list + m * kMember);
                if (!text(word(member))) {
                    return corrupt("names text outside itself");
                }
                pending.emplace_back(word(member + 4), depth + 1);
            }
        }
    }
    return true;
}

}  // namespace

namespace {

// Where a validated stream keeps what the translation rewrites.
struct StreamLayout {
    std::vector<size_t> instructions;      // every instruction token
    std::vector<size_t> floatDefinitions;  // the register token of every def (four values follow)
};

// The validation; `layout`, when given, receives the stream's layout.
HRESULT Validate(const DWORD *tokens, size_t maxTokens, bool pixel, size_t &tokenCount, std::string &error,
                 StreamLayout *layout) {
    tokenCount = 0;
    if (!tokens || maxTokens < 2) {
        error = "no bytecode";
        return D3DERR_INVALIDCALL;
    }
    if (maxTokens > kD3D9MaxShaderTokens) {
        maxTokens = kD3D9MaxShaderTokens;
    }
    const DWORD version = tokens[0];
    const DWORD kind = version >> 16;
    const DWORD major = (version >> 8) & 0xFF;
    const DWORD minor = version & 0xFF;
    if (kind != (pixel ? 0xFFFFu : 0xFFFEu)) {
        error = pixel ? "not a pixel shader" : "not a vertex shader";
        return D3DERR_INVALIDCALL;
    }
    bool knownVersion = pixel ? (major == 1 && minor == 4) || (major == 2 && (minor == 0 || minor == 1)) ||
                                    (major == 3 && minor == 0)
                              : (major == 1 && minor == 1) || (major == 2 && (minor == 0 || minor == 1)) ||
                                    (major == 3 && minor == 0);
    if (!knownVersion) {
        error = "unsupported shader version " + std::to_string(major) + "." + std::to_string(minor);
        return D3DERR_INVALIDCALL;
    }
    std::vector<DWORD> openBlocks;
    CallGraph calls;
    bool afterRet = false;  // the last instruction was a ret that ended a function
    std::set<DWORD> defined;   // constant registers a definition gave a value, as type << 16 | index
    std::set<DWORD> declared;  // registers a declaration named, the same way
    auto key = [](DWORD token) { return RegisterType(token) << 16 | (token & 0x7FF); };
    // A declaration: a usage Direct3D defines (D3DDECLUSAGE, 0 to 13), each register once, and
    // (where MojoShader names the GLSL variable after the usage) each usage and index once among
    // vertex shader 3.0 outputs and pixel shader 3.0 inputs. MojoShader reads the usage from
    // the token's low four bits alone, so a usage of 16 or more would be taken for another one
    // (16 for the position) and two registers could share a GLSL variable after all.
    std::set<DWORD> usages;
    auto declare = [&](DWORD usageToken, DWORD registerToken) {
        constexpr DWORD kLastUsage = 13;  // D3DDECLUSAGE_SAMPLE
        if ((usageToken & 0x1Fu) > kLastUsage) {
            error = "declaration with unknown usage " + std::to_string(usageToken & 0x1Fu);
            return false;
        }
        if (!declared.insert(key(registerToken)).second) {
            error = "register declared twice";
            return false;
        }
        const DWORD type = RegisterType(registerToken);
        if (major >= 3 && (pixel ? type == 1 : type == 6) &&
            !usages.insert((usageToken & 0x1Fu) << 8 | ((usageToken >> 16) & 0xFu)).second) {
            error = "two registers declared with one usage";
            return false;
        }
        return true;
    };
    // A register of an ordinary operand: declared first where it has to be.
    auto checkDeclared = [&](DWORD token) {
        if (NeedsDeclaration(pixel, major, RegisterType(token)) && !declared.count(key(token))) {
            error = "register " + std::to_string(RegisterType(token)) + ":" + std::to_string(token & 0x7FF) +
                    " used without its declaration";
            return false;
        }
        return true;
    };
    bool sawConstantTable = false;
    size_t at = 1;
    while (at < maxTokens) {
        const DWORD token = tokens[at];
        if (token == kEndToken) {
            if (!openBlocks.empty()) {
                error = "block not closed";
                return D3DERR_INVALIDCALL;
            }
            if (!calls.Check(error)) {
                return D3DERR_INVALIDCALL;
            }
            tokenCount = at + 1;
            return D3D_OK;
        }
        const DWORD opcode = token & 0xFFFF;
        if (opcode == kOpComment) {
            size_t length = (token >> 16) & 0x7FFF;
            if ((token & 0x80000000u) || length > maxTokens - at - 1) {
                error = "comment runs past the end";
                return D3DERR_INVALIDCALL;
            }
            if (!CheckConstantTable(tokens + at + 1, length, pixel, major, minor, sawConstantTable, error)) {
                return D3DERR_INVALIDCALL;
            }
            at += 1 + length;
            continue;
        }
        if (token & 0x80000000u) {
            error = "instruction token with the parameter bit set";
            return D3DERR_INVALIDCALL;
        }
        if ((token & 0x40000000u) && !(pixel && major == 1)) {
            error = "co-issue outside pixel shader 1.x";
            return D3DERR_INVALIDCALL;
        }
        if (opcode == kOpPhase) {
            if (!pixel || major != 1) {
                error = "phase outside ps_1_4";
                return D3DERR_INVALIDCALL;
            }
            ++at;
            continue;
        }
        size_t length;
        if (major >= 2) {
            length = (token >> 24) & 0xF;
        } else {
            int count = Sm1OperandCount(opcode);
            if (count < 0) {
                error = "unknown shader model 1 opcode " + std::to_string(opcode);
                return D3DERR_INVALIDCALL;
            }
            length = static_cast<size_t>(count);
        }
        if (length > maxTokens - at - 1) {
            error = "instruction runs past the end";
            return D3DERR_INVALIDCALL;
        }
        int operands = opcode > 96 ? -1 : major >= 2 ? Sm2OperandCount(opcode, major) : 0;
        if (operands < 0 && !IsDefinition(opcode)) {
            error = "unknown opcode " + std::to_string(opcode);
            return D3DERR_INVALIDCALL;
        }
        const bool predicated = major >= 2 && (token & 0x10000000u) != 0;
        if (predicated) {
            ++operands;  // the predicate register
        }
        if (!CheckBlocks(opcode, openBlocks, error)) {
            return D3DERR_INVALIDCALL;
        }
        if (layout) {
            layout->instructions.push_back(at);
        }
        // A ret outside every block ends the main function or a subroutine: only the next
        // subroutine's label may follow (MojoShader would close a function that is not open).
        if (afterRet && opcode != kOpLabel) {
            error = "instruction after ret outside a subroutine";
            return D3DERR_INVALIDCALL;
        }
        afterRet = opcode == kOpRet && openBlocks.empty();
        // Operands: a declaration has its usage token first; definitions carry literal values
        // after the destination; every other operand is a register, possibly followed by its
        // relative-address token (shader model 2 and later).
        size_t first = at + 1;
        size_t end = first + length;
        if (opcode == kOpDcl) {
            if (length < 2) {
                error = "declaration without a register";
                return D3DERR_INVALIDCALL;
            }
            first += 1;
        }
        if (IsDefinition(opcode)) {
            if (length < 2 || !CheckRegister(tokens[first], pixel, major, minor, error)) {
                if (error.empty()) {
                    error = "definition without a register";
                }
                return D3DERR_INVALIDCALL;
            }
            if (major >= 2 && length != (opcode == kOpDefB ? 2u : 5u)) {
                error = "definition of the wrong length";
                return D3DERR_INVALIDCALL;
            }
            // GLSL declares each definition as a constant of the register's name.
            if (!defined.insert(key(tokens[first])).second) {
                error = "constant register defined twice";
                return D3DERR_INVALIDCALL;
            }
            if (opcode == kOpDef && layout && length == 5) {
                layout->floatDefinitions.push_back(first);
            }
        } else if (major >= 2) {
            // Exactly the opcode's operands, each register followed by its relative-address
            // token when it has one.
            size_t p = first;
            size_t operandAt[8];
            int operandCount = 0;
            for (int k = opcode == kOpDcl ? 1 : 0; k < operands; ++k) {
                const bool relative = p < end && (tokens[p] & 0x2000u) != 0;
                if (operandCount < 8 && p < end) {
                    operandAt[operandCount++] = p;
                }
                for (int part = 0; part < (relative ? 2 : 1); ++part, ++p) {
                    if (p >= end) {
                        error = "instruction shorter than its operands";
                        return D3DERR_INVALIDCALL;
                    }
                    if (!CheckRegister(tokens[p], pixel, major, minor, error) ||
                        (opcode != kOpDcl && part == 0 &&
                         (!checkDeclared(tokens[p]) ||
                          !CheckOperandKind(pixel, major, opcode, k, k == 0 && HasDestination(opcode, operands - (predicated ? 1 : 0)),
                                            predicated, tokens[p], error)))) {
                        return D3DERR_INVALIDCALL;
                    }
                }
            }
            if (opcode == kOpDcl && !declare(tokens[first - 1], tokens[first])) {
                return D3DERR_INVALIDCALL;
            }
            if (p != end) {
                error = "instruction longer than its operands";
                return D3DERR_INVALIDCALL;
            }
            if (!CheckInstruction(token, opcode, tokens, operandAt, operandCount, pixel, major, minor, error)) {
                return D3DERR_INVALIDCALL;
            }
            if (!CheckBlockOperands(opcode, tokens + first, end - first, error) ||
                !CheckSubroutineOperands(opcode, tokens + first, end - first, error)) {
                return D3DERR_INVALIDCALL;
            }
            if (opcode == kOpLabel && !calls.Label(tokens[first] & 0x7FF, error)) {
                return D3DERR_INVALIDCALL;
            }
            if (opcode == kOpCall || opcode == kOpCallNz) {
                calls.Call(tokens[first] & 0x7FF);
            }
        } else {
            for (size_t p = first; p < end; ++p) {
                const int operand = static_cast<int>(p - first);
                if (!CheckRegister(tokens[p], pixel, major, minor, error) ||
                    (opcode != kOpDcl &&
                     (!checkDeclared(tokens[p]) ||
                      !CheckOperandKind(pixel, major, opcode, operand, operand == 0 && HasDestination(opcode, static_cast<int>(length)),
                                        false, tokens[p], error)))) {
                    return D3DERR_INVALIDCALL;
                }
            }
            if (opcode == kOpDcl && first < end && !declare(tokens[first - 1], tokens[first])) {
                return D3DERR_INVALIDCALL;
            }
            size_t operandAt[8];
            int operandCount = 0;
            for (size_t p = first; p < end && operandCount < 8; ++p) {
                operandAt[operandCount++] = p;
            }
            if (opcode != kOpDcl && !CheckInstruction(token, opcode, tokens, operandAt, operandCount, pixel, major,
                                                      minor, error)) {
                return D3DERR_INVALIDCALL;
            }
        }
        at = end;
    }
    error = "no end token";
    return D3DERR_INVALIDCALL;
}

}  // namespace

HRESULT D3D9ValidateShaderBytecode(const DWORD *tokens, size_t maxTokens, bool pixel, size_t &tokenCount,
                                   std::string &error) {
    return Validate(tokens, maxTokens, pixel, tokenCount, error, nullptr);
}

const char kD3D9VertexShaderEnd[] = R"(
uniform vec4 d3d_PositionFixup;
uniform float d3d_LineEndPass;
void main()
{
    d3d_shader_main();
    gl_Position.xy += d3d_PositionFixup.xy * gl_Position.w;
    if (d3d_LineEndPass > 0.5) {
        vec2 window = (gl_Position.xy / gl_Position.w + 1.0) * d3d_PositionFixup.zw;
        vec2 offset = abs(fract(window) - 0.5);
        if (offset.x + offset.y >= 0.5)
            gl_Position = vec4(0.0, 0.0, -2.0, 1.0);
    }
}
)";

namespace {

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of a subroutine's name ("vs_l12", "ps_l0") starting at `at`, or npos.
size_t SubroutineNameEnd(const std::string &text, size_t at) {
    if (at + 4 > text.size() || (at > 0 && IsIdentifierChar(text[at - 1])) ||
        (text[at] != 'v' && text[at] != 'p') || text.compare(at + 1, 3, "s_l") != 0) {
        return std::string::npos;
    }
    size_t end = at + 4;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    return end > at + 4 ? end : std::string::npos;
}

// Mends what MojoShader's GLSL writer gets wrong in well-formed shaders with subroutines and
// loops, so that the text compiles:
// - a call carries the write mask of the instruction before it as a swizzle ("vs_l0.x();");
// - a subroutine calling one defined after it finds no declaration: every subroutine gets a
//   prototype ahead of the first function;
// - the point size output is named gl_PointSize2 (or another number);
// - a loop's end is declared const even when the loop count comes from a uniform, which is not
//   a constant expression;
// - lit, dst and crs assign a whole vector to a destination with fewer components
//   (MaskVectorResults).
void MaskVectorResults(std::string &glsl);

void RepairGlsl(std::string &glsl) {
    std::string out;
    out.reserve(glsl.size());
    for (size_t at = 0; at < glsl.size();) {
        const size_t name = SubroutineNameEnd(glsl, at);
        if (name != std::string::npos) {
            // A subroutine's name with a swizzle (possibly empty) before its parenthesis, in a
            // call or a definition: keep the name and the parenthesis, drop ".xyzw".
            size_t after = name;
            if (after < glsl.size() && glsl[after] == '.') {
                size_t swizzle = after + 1;
                while (swizzle < glsl.size() && (glsl[swizzle] == 'x' || glsl[swizzle] == 'y' ||
                                                 glsl[swizzle] == 'z' || glsl[swizzle] == 'w')) {
                    ++swizzle;
                }
                if (swizzle < glsl.size() && glsl[swizzle] == '(') {
                    after = swizzle;
                }
            }
            out.append(glsl, at, name - at);
            at = after;
            continue;
        }
        if (glsl.compare(at, 16, "const int aLend ") == 0 && (at == 0 || !IsIdentifierChar(glsl[at - 1]))) {
            at += 6;  // drop "const "
            continue;
        }
        // The point size output is gl_PointSize; MojoShader appends the register's number.
        if (glsl.compare(at, 12, "gl_PointSize") == 0) {
            size_t digits = at + 12;
            while (digits < glsl.size() && std::isdigit(static_cast<unsigned char>(glsl[digits]))) {
                ++digits;
            }
            if (digits > at + 12 && (digits == glsl.size() || !IsIdentifierChar(glsl[digits]))) {
                out += "gl_PointSize";
                at = digits;
                continue;
            }
        }
        out += glsl[at++];
    }
    // Prototypes of the subroutines ("void vs_l3()" or "void vs_l3(int aL)" on a line of its
    // own) ahead of the first function.
    std::string prototypes;
    size_t firstFunction = std::string::npos;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end;
        if (out.compare(at, 5, "void ") == 0) {
            firstFunction = std::min(firstFunction, at);
            const size_t name = SubroutineNameEnd(out, at + 5);
            if (name != std::string::npos && name < end && out[name] == '(' && out[end - 1] == ')') {
                prototypes += out.substr(at, end - at) + ";\n";
            }
        }
        at = end + 1;
    }
    if (!prototypes.empty()) {
        out.insert(firstFunction, prototypes);
    }
    glsl = std::move(out);
    MaskVectorResults(glsl);
}

// "r.yz = LIT(c);" and "r.yz = clamp(LIT(c), vec2(0.0), vec2(1.0));" become
// "r.yz = LIT(c).yz;" and "r.yz = clamp(LIT(c).yz, ...)": the destination's mask picks the
// result's components, as Direct3D writes them. The same for dst ("vec4(1.0, ...") and crs
// ("cross("). The fog and point size outputs are single floats, written as ".x".
void MaskVectorResults(std::string &glsl) {
    static const char *const kWhole[] = {"LIT(", "vec4(1.0, ", "cross("};
    for (size_t at = glsl.find(" = "); at != std::string::npos; at = glsl.find(" = ", at + 1)) {
        // The destination's mask: ".x" to ".xyz" right before " = ".
        size_t dot = at;
        while (dot > 0 && (glsl[dot - 1] == 'x' || glsl[dot - 1] == 'y' || glsl[dot - 1] == 'z' || glsl[dot - 1] == 'w')) {
            --dot;
        }
        size_t maskLength = at - dot;
        std::string mask = dot > 0 && glsl[dot - 1] == '.' ? glsl.substr(dot - 1, maskLength + 1) : "";
        const bool scalar = (at >= 5 && (glsl.compare(at - 5, 5, "_oFog") == 0 || glsl.compare(at - 5, 5, "_oPts") == 0));
        if (scalar) {
            mask = ".x";
            maskLength = 1;
        }
        if (mask.empty() || maskLength == 0 || maskLength >= 4) {
            continue;
        }
        size_t call = at + 3;
        if (glsl.compare(call, 6, "clamp(") == 0) {
            call += 6;
        }
        bool whole = false;
        for (const char *prefix : kWhole) {
            whole = whole || glsl.compare(call, std::strlen(prefix), prefix) == 0;
        }
        if (!whole) {
            continue;
        }
        // The parenthesis that closes the call.
        size_t close = glsl.find('(', call);
        int depth = 0;
        for (; close < glsl.size(); ++close) {
            depth += glsl[close] == '(' ? 1 : glsl[close] == ')' ? -1 : 0;
            if (depth == 0 || glsl[close] == ';' || glsl[close] == '\n') {
                break;
            }
        }
        if (close >= glsl.size() || glsl[close] != ')') {
            continue;
        }
        glsl.insert(close + 1, mask);
    }
}

// MojoShader prints defined constants with few digits and none above about 1e18 (1e20 becomes
// 0.0, 1e-10 becomes 0.0), so each "const vec4 vs_cN = vec4(...);" gets the definition's exact
// values: nine significant digits give back every float, with a point whatever the process's
// locale (a decimal comma would make each value two arguments).
void WriteDefinitions(std::string &glsl, const std::string &prefix, const std::vector<DWORD> &stream,
                      const std::vector<size_t> &definitions) {
    for (size_t at : definitions) {
        const std::string declaration = "const vec4 " + prefix + std::to_string(stream[at] & 0x7FF) + " = vec4(";
        const size_t found = glsl.find(declaration);
        const size_t begin = found == std::string::npos ? found : found + declaration.size();
        const size_t end = found == std::string::npos ? found : glsl.find(");", begin);
        if (end == std::string::npos || glsl.find('\n', begin) < end) {
            continue;
        }
        std::string values;
        const WinCRT::CLocaleScope inC;
        for (size_t i = at + 1; i <= at + 4; ++i) {
            float value;
            std::memcpy(&value, &stream[i], sizeof(value));
            char text[32];
            std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
            values += values.empty() ? "" : ", ";
            values += text;
            if (!std::strpbrk(text, ".e")) {
                values += ".0";  // a float literal, not an integer
            }
        }
        glsl.replace(begin, end - begin, values);
    }
}

// MojoShader writes a matrix product as one line of dot products, and it cuts every line at 255
// characters: with relative addressing into a constant array (a bone palette) and a modifier or
// two, the line is cut and the GLSL does not compile. So a product goes to MojoShader as the dp4
// or dp3 per row it stands for (validation made sure its destination is none of its sources).
std::vector<DWORD> ExpandMatrixProducts(const std::vector<DWORD> &stream, const std::vector<size_t> &instructions,
                                        DWORD major) {
    constexpr DWORD kDp3 = 8, kDp4 = 9, kM4x4 = 20, kM4x3 = 21, kM3x2 = 24;
    static const DWORD kRows[] = {4, 3, 4, 3, 2};  // m4x4 m4x3 m3x4 m3x3 m3x2
    std::vector<DWORD> out;
    out.reserve(stream.size());
    size_t copied = 0;
    for (size_t at : instructions) {
        const DWORD token = stream[at];
        const DWORD opcode = token & 0xFFFF;
        if (opcode < kM4x4 || opcode > kM3x2 || (major >= 2 && (token & 0x10000000u))) {
            continue;  // not a product, or a predicated one, which MojoShader refuses as it is
        }
        out.insert(out.end(), stream.begin() + static_cast<long>(copied), stream.begin() + static_cast<long>(at));
        // Destination, vector, matrix: a register token each, followed by its relative-address
        // token from shader model 2 on.
        size_t p = at + 1;
        auto take = [&]() {
            std::vector<DWORD> operand{stream[p++]};
            if (major >= 2 && (operand[0] & 0x2000u)) {
                operand.push_back(stream[p++]);
            }
            return operand;
        };
        const std::vector<DWORD> dst = take(), vector = take(), matrix = take();
        const DWORD length = static_cast<DWORD>(dst.size() + vector.size() + matrix.size());
        for (DWORD row = 0; row < kRows[opcode - kM4x4]; ++row) {
            out.push_back((opcode <= kM4x3 ? kDp4 : kDp3) | (major >= 2 ? length << 24 : 0));
            out.push_back((dst[0] & ~0xF0000u) | 1u << (16 + row));
            out.insert(out.end(), dst.begin() + 1, dst.end());
            out.insert(out.end(), vector.begin(), vector.end());
            out.push_back((matrix[0] & ~0x7FFu) | ((matrix[0] & 0x7FFu) + row));
            out.insert(out.end(), matrix.begin() + 1, matrix.end());
        }
        copied = p;
    }
    out.insert(out.end(), stream.begin() + static_cast<long>(copied), stream.end());
    return out;
}

// Whether MojoShader cut a line of its output short (it writes into fixed buffers and drops what
// does not fit, 255 characters a line and fewer inside some expressions). A whole line is empty,
// a preprocessor line, or has its parentheses and brackets balanced and ends a statement (";"),
// opens or closes a block, or is a function's head (ends with ")" and assigns nothing).
bool HasCutLine(const std::string &glsl) {
    for (size_t at = 0; at < glsl.size();) {
        size_t end = glsl.find('\n', at);
        end = end == std::string::npos ? glsl.size() : end;
        size_t text = at;
        while (text < end && (glsl[text] == '\t' || glsl[text] == ' ')) {
            ++text;
        }
        size_t last = end;
        while (last > text && (glsl[last - 1] == ' ' || glsl[last - 1] == '\r')) {
            --last;
        }
        if (last > text && glsl[text] != '#') {
            int parentheses = 0, brackets = 0;
            bool assigns = false;
            for (size_t i = text; i < last; ++i) {
                parentheses += glsl[i] == '(' ? 1 : glsl[i] == ')' ? -1 : 0;
                brackets += glsl[i] == '[' ? 1 : glsl[i] == ']' ? -1 : 0;
                assigns = assigns || glsl[i] == '=';
            }
            const char tail = glsl[last - 1];
            const bool ends = tail == ';' || tail == '{' || tail == '}' || (tail == ')' && !assigns);
            if (end - text >= 255 || parentheses != 0 || brackets != 0 || !ends) {
                return true;
            }
        }
        at = end + 1;
    }
    return false;
}

struct ParseDataHolder {
    const MOJOSHADER_parseData *data;
    ~ParseDataHolder() { MOJOSHADER_freeParseData(data); }
};

}  // namespace

HRESULT D3D9TranslateShader(const DWORD *tokens, size_t maxTokens, bool pixel, D3D9ShaderTranslation &result,
                            std::string &error) {
    size_t count = 0;
    StreamLayout layout;
    HRESULT hr = Validate(tokens, maxTokens, pixel, count, error, &layout);
    if (FAILED(hr)) {
        return hr;
    }
    result = D3D9ShaderTranslation();
    result.pixel = pixel;
    result.version = tokens[0];
    result.bytecode.assign(tokens, tokens + count);
    // GLSL has no literal for infinities and NaNs, which MojoShader would print as they are:
    // defined constants take the largest finite value of their sign, and 0 for a NaN (Direct3D 9
    // leaves both to the hardware).
    std::vector<DWORD> stream = result.bytecode;
    for (size_t at : layout.floatDefinitions) {
        for (size_t i = at + 1; i <= at + 4; ++i) {
            float value;
            std::memcpy(&value, &stream[i], sizeof(value));
            if (!std::isfinite(value)) {
                value = std::isnan(value) ? 0.0f : std::copysign(std::numeric_limits<float>::max(), value);
                std::memcpy(&stream[i], &value, sizeof(value));
            }
        }
    }

    const std::vector<DWORD> products = ExpandMatrixProducts(stream, layout.instructions, (tokens[0] >> 8) & 0xFF);

    // MojoShader goes on writing after an instruction it refuses, and its GLSL writer asserts
    // (ending the process) on the unbalanced blocks that can leave. The bytecode profile runs the
    // same checks and writes nothing that asserts, so a stream it refuses never reaches GLSL.
    {
        ParseDataHolder check{MOJOSHADER_parse(MOJOSHADER_PROFILE_BYTECODE, "main",
                                               reinterpret_cast<const unsigned char *>(products.data()),
                                               static_cast<unsigned int>(products.size() * sizeof(DWORD)), nullptr, 0,
                                               nullptr, 0, nullptr, nullptr, nullptr)};
        if (check.data->error_count > 0) {
            error = check.data->errors[0].error ? check.data->errors[0].error : "translation failed";
            return D3DERR_INVALIDCALL;
        }
    }
    ParseDataHolder parse{MOJOSHADER_parse(MOJOSHADER_PROFILE_GLSL120, "main",
                                           reinterpret_cast<const unsigned char *>(products.data()),
                                           static_cast<unsigned int>(products.size() * sizeof(DWORD)), nullptr, 0,
                                           nullptr, 0, nullptr, nullptr, nullptr)};
    const MOJOSHADER_parseData *data = parse.data;
    if (data->error_count > 0 || !data->output) {
        error = data->error_count > 0 && data->errors[0].error ? data->errors[0].error : "translation failed";
        return D3DERR_INVALIDCALL;
    }
    if ((data->shader_type == MOJOSHADER_TYPE_PIXEL) != pixel) {
        error = "shader type mismatch";
        return D3DERR_INVALIDCALL;
    }
    std::string glsl(data->output, static_cast<size_t>(data->output_len));
    if (HasCutLine(glsl)) {
        error = "MojoShader cut a line of its translation short";
        return D3DERR_INVALIDCALL;
    }
    RepairGlsl(glsl);
    WriteDefinitions(glsl, pixel ? "ps_c" : "vs_c", stream, layout.floatDefinitions);

    for (int i = 0; i < data->uniform_count; ++i) {
        const MOJOSHADER_uniform &u = data->uniforms[i];
        if (u.type != MOJOSHADER_UNIFORM_FLOAT) {
            continue;
        }
        int slots = u.array_count > 0 ? u.array_count : 1;
        for (int s = 0; s < slots; ++s) {
            result.constantRegisters.push_back(static_cast<uint16_t>(u.index + s));
        }
    }
    result.constantArrayName = pixel ? "ps_uniforms_vec4" : "vs_uniforms_vec4";
    for (int i = 0; i < data->sampler_count; ++i) {
        const MOJOSHADER_sampler &s = data->samplers[i];
        if (!pixel) {
            error = "vertex shader textures are not supported";
            return D3DERR_INVALIDCALL;
        }
        if (s.index < 0 || s.index >= 16 || !s.name) {
            error = "sampler out of range";
            return D3DERR_INVALIDCALL;
        }
        result.samplers.push_back({static_cast<uint8_t>(s.index), s.name});
    }
    if (!pixel) {
        for (int i = 0; i < data->attribute_count; ++i) {
            const MOJOSHADER_attribute &a = data->attributes[i];
            if (a.usage < 0 || a.usage > 13 || a.index < 0 || a.index > 15 || !a.name) {
                error = "vertex input out of range";
                return D3DERR_INVALIDCALL;
            }
            result.inputs.push_back({static_cast<uint8_t>(a.usage), static_cast<uint8_t>(a.index), a.name});
        }
        // Wrap main so the position moves by the backend's offset (see the header).
        const char *kMain = "void main()";
        size_t where = glsl.find(kMain);
        if (where == std::string::npos || glsl.find(kMain, where + 1) != std::string::npos) {
            error = "unexpected translation";
            return D3DERR_INVALIDCALL;
        }
        glsl.replace(where, std::strlen(kMain), "void d3d_shader_main()");
        glsl += kD3D9VertexShaderEnd;
    }
    result.glsl = std::move(glsl);
    return D3D_OK;
}
