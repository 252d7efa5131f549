// Token-stream validation and MojoShader translation (see the header for the rules).
#include "Platform/D3D9/D3D9ShaderTranslator.h"

#include <mojoshader.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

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
constexpr DWORD kOpLabel = 30;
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

// Control-flow blocks must nest and close, and a subroutine label may only stand outside every
// block: MojoShader's GLSL writer assumes both (it asserts, taking the process down, on a label
// inside a block). `open` holds the opening opcode of each open block (an if turns into an else).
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

// Registers per register type for this shader model; 0 = the type is not allowed.
DWORD RegisterLimit(bool pixel, DWORD major, DWORD minor, DWORD type) {
    (void)minor;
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
    case 18: return major >= 3 ? 2048 : 0;
    case 19: return major >= 2 ? 1 : 0;
    default: return 0;
    }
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

HRESULT D3D9ValidateShaderBytecode(const DWORD *tokens, size_t maxTokens, bool pixel, size_t &tokenCount,
                                   std::string &error) {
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
    bool sawConstantTable = false;
    size_t at = 1;
    while (at < maxTokens) {
        const DWORD token = tokens[at];
        if (token == kEndToken) {
            if (!openBlocks.empty()) {
                error = "block not closed";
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
        if (major >= 2 && (token & 0x10000000u)) {
            ++operands;  // the predicate register
        }
        if (!CheckBlocks(opcode, openBlocks, error)) {
            return D3DERR_INVALIDCALL;
        }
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
        } else if (major >= 2) {
            // Exactly the opcode's operands, each register followed by its relative-address
            // token when it has one.
            size_t p = first;
            for (int k = opcode == kOpDcl ? 1 : 0; k < operands; ++k) {
                const bool relative = p < end && (tokens[p] & 0x2000u) != 0;
                for (int part = 0; part < (relative ? 2 : 1); ++part, ++p) {
                    if (p >= end) {
                        error = "instruction shorter than its operands";
                        return D3DERR_INVALIDCALL;
                    }
                    if (!CheckRegister(tokens[p], pixel, major, minor, error)) {
                        return D3DERR_INVALIDCALL;
                    }
                }
            }
            if (p != end) {
                error = "instruction longer than its operands";
                return D3DERR_INVALIDCALL;
            }
            if (!CheckBlockOperands(opcode, tokens + first, end - first, error)) {
                return D3DERR_INVALIDCALL;
            }
        } else {
            for (size_t p = first; p < end; ++p) {
                if (!CheckRegister(tokens[p], pixel, major, minor, error)) {
                    return D3DERR_INVALIDCALL;
                }
            }
        }
        at = end;
    }
    error = "no end token";
    return D3DERR_INVALIDCALL;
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

struct ParseDataHolder {
    const MOJOSHADER_parseData *data;
    ~ParseDataHolder() { MOJOSHADER_freeParseData(data); }
};

}  // namespace

HRESULT D3D9TranslateShader(const DWORD *tokens, size_t maxTokens, bool pixel, D3D9ShaderTranslation &result,
                            std::string &error) {
    size_t count = 0;
    HRESULT hr = D3D9ValidateShaderBytecode(tokens, maxTokens, pixel, count, error);
    if (FAILED(hr)) {
        return hr;
    }
    result = D3D9ShaderTranslation();
    result.pixel = pixel;
    result.version = tokens[0];
    result.bytecode.assign(tokens, tokens + count);

    // MojoShader goes on writing after an instruction it refuses, and its GLSL writer asserts
    // (ending the process) on the unbalanced blocks that can leave. The bytecode profile runs the
    // same checks and writes nothing that asserts, so a stream it refuses never reaches GLSL.
    {
        ParseDataHolder check{MOJOSHADER_parse(MOJOSHADER_PROFILE_BYTECODE, "main",
                                               reinterpret_cast<const unsigned char *>(result.bytecode.data()),
                                               static_cast<unsigned int>(count * sizeof(DWORD)), nullptr, 0, nullptr,
                                               0, nullptr, nullptr, nullptr)};
        if (check.data->error_count > 0) {
            error = check.data->errors[0].error ? check.data->errors[0].error : "translation failed";
            return D3DERR_INVALIDCALL;
        }
    }
    ParseDataHolder parse{MOJOSHADER_parse(MOJOSHADER_PROFILE_GLSL120, "main",
                                           reinterpret_cast<const unsigned char *>(result.bytecode.data()),
                                           static_cast<unsigned int>(count * sizeof(DWORD)), nullptr, 0, nullptr,
                                           0, nullptr, nullptr, nullptr)};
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
