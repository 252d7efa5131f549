// Seeds of the graphics targets: shader bytecode assembled by MojoShader's assembler from small
// vertex and pixel shaders of each shader model (every one checked to pass our translation),
// and DDS and PNG files written by our image-file writer, in every format the DDS writer knows.
#include <cstring>
#include <string>
#include <vector>

#include <mojoshader.h>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/D3DX/D3DXImageFile.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

// --- Shaders ------------------------------------------------------------------------------------

struct Shader {
    // Names both the seed file and the shader in failure messages, so it has to be unique within
    // the table.
    const char *mName;
    const char *mSource;
    // A constant array the shader addresses relatively (the constant table the translator needs).
    const char *mArray = nullptr;
    // First register and register count of that array. The skinned shader's 10 and 8 cover c10 to
    // c17, which is two matrices, because m4x4 reads four consecutive registers. Both stay unused
    // while mArray is null.
    unsigned mArrayFirst = 0, mArrayCount = 0;
};

// Row order matters: ShaderSeeds picks the "ps20-texture" row by its index, 6, so a row inserted
// above it would change which shader the prefixed seed is made from.
const Shader kShaders[] = {
    {"vs11-basic", "vs_1_1\ndcl_position v0\ndcl_color v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n"},
    {"vs11-lighting",
     "vs_1_1\ndcl_position v0\ndcl_normal v1\ndcl_texcoord v2\n"
     "m4x4 oPos, v0, c0\ndp3 r0.x, v1, c4\nmax r0.x, r0.x, c5.x\nmul oD0, r0.x, c6\n"
     "mov oT0.xy, v2\nrsq r1.x, c7.x\nrcp r1.y, c7.y\nmad oT1, v2, c8, c9\n"
     "slt r2, v0, c10\nsge r3, v0, c10\nadd oD1, r2, r3\nexp r4, c11.x\nlog r5, c11.y\n"
     "lit r6, c12\ndst r7, c13, c14\nmin r8, r6, r7\nmov oFog, r8.x\nfrc r9.xy, v2\nmov oT2.xy, r9\n"},
    {"vs20-skinned",
     "vs_2_0\ndcl_position v0\ndcl_blendindices v1\ndcl_texcoord0 v2\n"
     "mova a0.x, v1.x\nm4x4 oPos, v0, c10[a0.x]\nadd oT0, v2, c2\n",
     "palette", 10, 8},
    {"vs20-flow",
     "vs_2_0\ndefi i0, 4, 0, 1, 0\ndefb b0, true\ndef c20, 1.0, 0.5, 0.25, 0.0\n"
     "dcl_position v0\ndcl_texcoord0 v1\nmov r0, c20.w\n"
     "loop aL, i0\nadd r0, r0, c20.z\nendloop\n"
     "if b0\nmul r0, r0, c20.y\nelse\nmov r0, c20.x\nendif\n"
     "rep i0\nadd r0.x, r0.x, c20.x\nendrep\n"
     "call l0\nm4x4 oPos, v0, c0\nmov oT0, r0\nret\nlabel l0\nmul r0, r0, v1\nret\n"},
    {"vs30-out",
     "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\ndcl_color o2\n"
     "m4x4 o0, v0, c0\nmov o1, v1\nsge r0, v1, c4\nabs r1, -v1\nnrm r2.xyz, v1\nmov o2, r0\n"},
    {"ps14-basic", "ps_1_4\ndef c2, 0.5, 0.5, 0.5, 1.0\nmul r1, v0, c0\nmad r0, r1, c1, c2\n"},
    {"ps20-texture", "ps_2_0\ndcl t0.xy\ndcl_2d s3\ntexld r0, t0, s3\nmul oC0, r0, c7\n"},
    {"ps20-math",
     "ps_2_0\ndef c10, 0.5, 1.0, 0.0, 2.0\ndcl v0\ndcl t0\ndcl_2d s0\ndcl_cube s1\n"
     "texld r0, t0, s0\ntexld r1, t0, s1\nlrp r2, c10.x, r0, r1\ncmp r3, -r2, c10.z, c10.y\n"
     "dp3_sat r4, r2, v0\nrsq r5.x, r4.x\nmad r6, r5.x, c0, -c1\npow r7.x, r6.x, c10.w\n"
     "texkill t0\nmul r8, r3, r7.x\nmov oC0, r8\n"},
    {"ps30-flow",
     "ps_3_0\ndef c20, 0.5, 1.0, 0.0, 2.0\ndefi i0, 3, 0, 1, 0\ndcl_texcoord0 v0\ndcl_2d s0\n"
     "texld r0, v0, s0\nmov r1, c20.z\nloop aL, i0\nadd r1, r1, r0\nendloop\n"
     "dsx r2, v0\ndsy r3, v0\nadd r4, r2, r3\nif_gt r1.x, c20.x\nmov r1, c20.y\nendif\n"
     "texldl r5, v0, s0\nmad oC0, r1, r4, r5\n"},
};

// Turns one table row into its token stream, version token first. A source that does not assemble
// ends the tool through Fail, so callers need no error check.
std::vector<DWORD> Assemble(const Shader &shader) {
    // Describes the array as float4 registers, one row of four columns per element, so the element
    // count equals the register count. It is filled in for every shader but handed to the
    // assembler only when mArray is set; otherwise the call gets a null pointer and a count of 0.
    MOJOSHADER_symbol symbol;
    std::memset(&symbol, 0, sizeof(symbol));
    symbol.name = shader.mArray;
    symbol.register_set = MOJOSHADER_SYMREGSET_FLOAT4;
    symbol.register_index = shader.mArrayFirst;
    symbol.register_count = shader.mArrayCount;
    symbol.info.parameter_class = MOJOSHADER_SYMCLASS_VECTOR;
    symbol.info.parameter_type = MOJOSHADER_SYMTYPE_FLOAT;
    symbol.info.rows = 1;
    symbol.info.columns = 4;
    symbol.info.elements = shader.mArrayCount;
    const std::string source = shader.mSource;
    const MOJOSHADER_parseData *data =
        MOJOSHADER_assemble(nullptr, source.data(), static_cast<unsigned>(source.size()), nullptr, 0,
                            shader.mArray != nullptr ? &symbol : nullptr, shader.mArray != nullptr ? 1 : 0, nullptr, 0,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<DWORD> tokens;
    // Fail exits the process, so the copy below runs only on output that assembled. Only the first
    // error is reported.
    if (data->error_count > 0)
        Fail(std::string("assembling ") + shader.mName + ": " + (data->errors[0].error ? data->errors[0].error : "?"));
    // output_len counts bytes and a token takes four, hence the division.
    tokens.resize(static_cast<size_t>(data->output_len) / 4);
    std::memcpy(tokens.data(), data->output, tokens.size() * 4);
    // The tokens have to be copied out before this call, which releases the output buffer together
    // with the parse data.
    MOJOSHADER_freeParseData(data);
    // The packaged assembler writes usage 0 into ps_3_0 input declarations; texcoord 0 is what
    // the declarations above say.
    if (tokens[0] == D3DPS_VERSION(3, 0))
        for (size_t i = 0; i + 1 < tokens.size(); ++i)
            if (tokens[i] == 0x0200001F && tokens[i + 1] == 0x80000000)
                tokens[i + 1] = 0x80000005;
    // In the table only "ps30-flow" goes through the replacement above; its single input, v0, is
    // declared as dcl_texcoord0.
    return tokens;
}

// A shader seed: the target's option byte, then the tokens.
std::string ShaderSeed(char options, const DWORD *tokens, size_t count) {
    // Built by count and not from a C string, since the option byte is 0 for vertex shaders.
    std::string bytes(1, options);
    // Tokens go in as raw memory, four bytes each in the host's byte order, so a seed of n tokens
    // is 1 + 4n bytes long.
    bytes.append(reinterpret_cast<const char *>(tokens), count * sizeof(DWORD));
    return bytes;
}

// Writes one seed per table row, then one more that leaves out the version token.
void ShaderSeeds() {
    for (const Shader &shader : kShaders) {
        const std::vector<DWORD> tokens = Assemble(shader);
        // The high half of the version token tells the stage: ps_2_0 starts with 0xFFFF0200,
        // vs_2_0 with 0xFFFE0200.
        const bool pixel = (tokens[0] & 0xFFFF0000u) == 0xFFFF0000u;
        // The translation serves only as a check and is dropped afterwards; the seed holds the
        // assembled tokens.
        D3D9ShaderTranslation translation;
        std::string error;
        if (D3D9TranslateShader(tokens.data(), tokens.size(), pixel, translation, error) != D3D_OK)
            Fail(std::string("translating ") + shader.mName + ": " + error);
        // [0] bit 0: pixel shader; the version token is part of the stream.
        Put("d3d9_shader", shader.mName, ShaderSeed(pixel ? '\1' : '\0', tokens.data(), tokens.size()));
    }
    // Bit 1: the target puts the version token in front (shader model 2.0 from bits 2-3).
    const std::vector<DWORD> ps = Assemble(kShaders[6]);
    // 0x07 is binary 0111: bit 0 marks a pixel shader, bit 1 asks for the prefix, and bits 2-3
    // hold 1. Starting at ps.data() + 1 skips the shader's own version token, which would
    // otherwise stand in the stream twice.
    Put("d3d9_shader", "ps20-texture-prefixed", ShaderSeed('\x07', ps.data() + 1, ps.size() - 1));
}

// --- Image files --------------------------------------------------------------------------------

// Deterministic level bytes: a pattern that differs across rows and levels.
std::vector<uint8_t> LevelBytes(size_t size, int level) {
    std::vector<uint8_t> bytes(size);
    // The cast keeps the low eight bits: byte 40 of level 0 is 280 + 0 + 2 = 282, stored as 26.
    // Without the i >> 4 term the pattern would repeat every 256 bytes, which is every four rows
    // of a 16-pixel-wide RGBA image.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(level) * 31 + (i >> 4));
    return bytes;
}

// Writes each DDS format in two sizes, then three PNG files, all into the same target; the "dds-"
// and "png-" prefixes keep the names apart.
void ImageSeeds() {
    struct Format {
        const char *mName;
        D3DFORMAT mFormat;
    };
    const Format formats[] = {
        {"A8R8G8B8", D3DFMT_A8R8G8B8}, {"X8R8G8B8", D3DFMT_X8R8G8B8}, {"R8G8B8", D3DFMT_R8G8B8},
        {"A8B8G8R8", D3DFMT_A8B8G8R8}, {"X8B8G8R8", D3DFMT_X8B8G8R8}, {"R5G6B5", D3DFMT_R5G6B5},
        {"X1R5G5B5", D3DFMT_X1R5G5B5}, {"A1R5G5B5", D3DFMT_A1R5G5B5}, {"A4R4G4B4", D3DFMT_A4R4G4B4},
        {"X4R4G4B4", D3DFMT_X4R4G4B4}, {"A8", D3DFMT_A8},
        {"L8", D3DFMT_L8},             {"A8L8", D3DFMT_A8L8},         {"V8U8", D3DFMT_V8U8},
        {"L6V5U5", D3DFMT_L6V5U5},     {"X8L8V8U8", D3DFMT_X8L8V8U8}, {"A16B16G16R16F", D3DFMT_A16B16G16R16F},
        {"R32F", D3DFMT_R32F},         {"DXT1", D3DFMT_DXT1},         {"DXT2", D3DFMT_DXT2},
        {"DXT3", D3DFMT_DXT3},         {"DXT4", D3DFMT_DXT4},         {"DXT5", D3DFMT_DXT5},
    };
    struct Size {
        UINT mWidth, mHeight, mLevels; // 0 levels: the full chain
    };
    // The 8x8 image shrinks through 4x4 and 2x2 to 1x1, so its last levels are smaller than a 4x4
    // DXT block. 5x3 is no multiple of that block either and tests rounding up on a single level.
    const Size sizes[] = {{8, 8, 0}, {5, 3, 1}};
    for (const Format &f : formats) {
        for (const Size &s : sizes) {
            D3DXImageFileData image;
            image.format = f.mFormat;
            image.width = s.mWidth;
            image.height = s.mHeight;
            const UINT levels = s.mLevels != 0 ? s.mLevels : D3D9FullMipCount(s.mWidth, s.mHeight);
            // Levels are added from the largest down, and the level number goes into the pattern
            // so that their bytes differ.
            for (UINT level = 0; level < levels; ++level)
                image.levels.push_back(LevelBytes(D3D9LevelSize(f.mFormat, D3D9MipDimension(s.mWidth, level),
                                                                D3D9MipDimension(s.mHeight, level)),
                                                  static_cast<int>(level)));
            std::vector<uint8_t> file;
            if (!D3DXWriteDds(image, file))
                Fail(std::string("writing a DDS file of ") + f.mName + " failed");
            // Gives names such as "dds-DXT1-8x8-mips" and "dds-DXT1-5x3".
            Put("d3dx_image_file",
                std::string("dds-") + f.mName + "-" + std::to_string(s.mWidth) + "x" + std::to_string(s.mHeight) +
                    (s.mLevels == 0 ? "-mips" : ""),
                std::string(file.begin(), file.end()));
        }
    }
    // Only width and height count here; the level count of 1 just fills the struct.
    for (const Size &s : {Size{1, 1, 1}, Size{7, 5, 1}, Size{16, 16, 1}}) {
        // Four bytes per pixel, so 7x5 needs 140. The cast makes the multiplication run in size_t.
        const std::vector<uint8_t> rgba = LevelBytes(static_cast<size_t>(s.mWidth) * s.mHeight * 4, 0);
        std::vector<uint8_t> file;
        if (!D3DXWritePng(rgba.data(), s.mWidth, s.mHeight, file))
            Fail("writing a PNG file failed");
        Put("d3dx_image_file", "png-" + std::to_string(s.mWidth) + "x" + std::to_string(s.mHeight),
            std::string(file.begin(), file.end()));
    }
}

} // namespace

// The two calls feed different targets, so their order does not matter.
void GraphicsSeeds() {
    ShaderSeeds();
    ImageSeeds();
}

} // namespace fuzz_seeds
