// Shader bytecode: validation of Direct3D 9 token streams (vs_1_1 to vs_3_0, ps_1_4 to ps_3_0)
// and their translation to GLSL 1.20 by MojoShader.
//
// Invariant: a stream that translates compiles. Validation refuses, with the reason, what GLSL
// cannot hold and Direct3D's own validation refuses too; the translation mends what MojoShader
// writes wrong for well-formed shaders.
//
// Validation comes first and bounds every read: the stream must start with a known version
// token, every instruction and comment must fit in the bytes given, every register index must
// lie within the shader model's register file (the register ranges of a constant table too),
// instruction lengths must agree with their opcodes, control-flow blocks must nest and close
// (with subroutine labels outside them, their registers of the kind each block takes), and the
// stream must end with the end token. Beyond that: every call names a label defined once, no
// subroutine calls itself (directly or not), only a label follows a ret that ends a function, no
// register is defined or declared twice, declarations name a usage Direct3D defines (and, where
// the GLSL varying is named after it, no usage twice), registers are declared before use where
// Direct3D asks for it, special registers (integer and boolean constants, samplers, the loop counter, labels,
// the predicate) stand only where their instruction takes them, outputs are only written and
// constants and inputs never, and single instructions keep their own rules (comparisons, crs
// masks, matrix products not written over their sources). Only a stream that passes reaches
// MojoShader, together with its exact length, and only one that MojoShader's own checks pass
// reaches its GLSL writer.
//
// What MojoShader is given and what it writes are mended: matrix products reach it as the dot
// products per row they stand for (its one long line would be cut), non-finite definitions as
// finite ones; in its GLSL, calls and subroutine order, loop bounds from uniforms, the point
// size's name and the results of lit, dst and crs under a write mask are repaired, definitions
// get their exact values, and a line it cut short fails the translation. Vertex shaders get
// one addition: their main function is renamed and wrapped (kD3D9VertexShaderEnd) so that the
// position moves by the backend's offset (d3d_PositionFixup, times w), which puts pixel centres
// on integer coordinates and settles pixels on an edge as Direct3D 9 does. Clip depth in [0, w]
// and the top-left origin come from the GL backend's clip control.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9Types.h"

struct D3D9ShaderTranslation {
    bool pixel = false;
    DWORD version = 0;            // the version token
    std::vector<DWORD> bytecode;  // the validated tokens, end token included
    std::string glsl;

    struct Input {
        uint8_t usage = 0;  // D3DDECLUSAGE
        uint8_t index = 0;
        std::string name;
    };
    std::vector<Input> inputs;  // vertex shader inputs (attributes)

    // The float constant registers, in the order of the packed uniform array
    // (constantArrayName), one entry per vec4.
    std::string constantArrayName;
    std::vector<uint16_t> constantRegisters;

    struct Sampler {
        uint8_t index = 0;
        std::string name;
    };
    std::vector<Sampler> samplers;
};

// The end of every vertex shader the GL backend runs, the fixed one and each translation: their
// own main is named d3d_shader_main, and this main calls it, then moves the position by the
// backend's offset onto GL's window (d3d_PositionFixup.xy, times w; .zw is half the viewport's
// size in pixels). While the backend draws the ends of lines as points (d3d_LineEndPass set), a
// point whose position lies outside the diamond around its pixel's centre is clipped away: the
// line left only the pixel of an end inside its diamond undrawn.
extern const char kD3D9VertexShaderEnd[];

// Longest token stream accepted (bounds the scan of a stream given without its length).
constexpr size_t kD3D9MaxShaderTokens = 1u << 20;

// Checks a token stream of at most `maxTokens` tokens. On success `tokenCount` is the length up
// to and including the end token; on failure `error` says why.
HRESULT D3D9ValidateShaderBytecode(const DWORD *tokens, size_t maxTokens, bool pixel, size_t &tokenCount,
                                   std::string &error);

// Validates, then translates with MojoShader. D3DERR_INVALIDCALL with `error` set on failure.
HRESULT D3D9TranslateShader(const DWORD *tokens, size_t maxTokens, bool pixel, D3D9ShaderTranslation &result,
                            std::string &error);
