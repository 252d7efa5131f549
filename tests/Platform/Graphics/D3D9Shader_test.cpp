// Shader bytecode: validation of malformed token streams, translation, shader model 3 drawing
// and the pairing rule of shader model 3.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "tests/Platform/TestLocales.h"

using namespace graphics_test;

namespace {

constexpr DWORD kEnd = 0x0000FFFF;

// A register parameter token: type split over bits 28-30 and 11-12, index in bits 0-10.
DWORD Register(DWORD type, DWORD index, DWORD extra = 0) {
    return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | index | extra;
}

TEST(D3D9Shader, MalformedBytecodeIsRefused) {
    const DWORD mov = 0x01000001;  // mov, two operands following (shader model 2 length field)
    struct Case {
        const char *what;
        bool pixel;
        std::vector<DWORD> tokens;
    };
    const Case cases[] = {
        {"empty", false, {}},
        {"version only", false, {D3DVS_VERSION(2, 0)}},
        {"pixel version to a vertex shader", false, {D3DPS_VERSION(2, 0), kEnd}},
        {"ps_1_1 is below 1.4", true, {D3DPS_VERSION(1, 1), kEnd}},
        {"vs_4_0", false, {D3DVS_VERSION(4, 0), kEnd}},
        {"no end token", false, {D3DVS_VERSION(2, 0), 0x02000001, Register(4, 0, 0xF0000), Register(1, 0, 0xE40000)}},
        {"comment past the end", false, {D3DVS_VERSION(2, 0), 0x0010FFFE, 0, kEnd}},
        {"instruction past the end", false, {D3DVS_VERSION(2, 0), 0x0F000001, kEnd}},
        {"unknown opcode", false, {D3DVS_VERSION(2, 0), 0x00000077, kEnd}},
        {"constant 300", false, {D3DVS_VERSION(2, 0), 0x02000001, Register(4, 0, 0xF0000), Register(2, 300, 0xE40000), kEnd}},
        {"input 16", false, {D3DVS_VERSION(2, 0), 0x02000001, Register(4, 0, 0xF0000), Register(1, 16, 0xE40000), kEnd}},
        {"sampler 16", true, {D3DPS_VERSION(2, 0), 0x0200001F, 0x90000000, Register(10, 16, 0xF0000), kEnd}},
        {"pixel constant 32 in ps_2_0", true, {D3DPS_VERSION(2, 0), mov, Register(8, 0, 0xF0000), Register(2, 32, 0xE40000), kEnd}},
        {"parameter without marker", false, {D3DVS_VERSION(2, 0), mov, 0x00000000, Register(1, 0), kEnd}},
        {"instruction token with marker", false, {D3DVS_VERSION(2, 0), 0x81000001, kEnd}},
        {"unknown shader model 1 opcode", false, {D3DVS_VERSION(1, 1), 0x0000005A, kEnd}},
        {"phase in a vertex shader", false, {D3DVS_VERSION(2, 0), 0x0000FFFD, kEnd}},
        // Blocks: rep i0 / endrep, if b0 / else / endif, a label at the top level only.
        {"label inside a block", false,
         {D3DVS_VERSION(2, 0), 0x01000026, Register(7, 0, 0xE40000), 0x0000001C, 0x0100001E, Register(18, 0, 0xE40000),
          0x0000001C, kEnd}},
        {"block not closed", false, {D3DVS_VERSION(2, 0), 0x01000026, Register(7, 0, 0xE40000), kEnd}},
        {"block end without its start", false, {D3DVS_VERSION(2, 0), 0x00000027, kEnd}},
        {"endrep closing an if", false, {D3DVS_VERSION(2, 0), 0x01000028, Register(14, 0, 0xE40000), 0x00000027, kEnd}},
        {"else without its if", false,
         {D3DVS_VERSION(2, 0), 0x01000026, Register(7, 0, 0xE40000), 0x0000002A, 0x00000027, kEnd}},
        {"second else", false,
         {D3DVS_VERSION(2, 0), 0x01000028, Register(14, 0, 0xE40000), 0x0000002A, 0x0000002A, 0x0000002B, kEnd}},
        // Operands MojoShader refuses on an opening instruction while still writing the block's
        // end: the co-issue bit outside ps_1_x, a rep on a float constant, a loop without aL, an
        // if on a predicate whose swizzle is not replicated.
        {"co-issued rep in a vertex shader", false,
         {D3DVS_VERSION(2, 0), 0x41000026, Register(7, 0, 0xE40000), 0x00000027, kEnd}},
        {"rep on a float constant", false, {D3DVS_VERSION(2, 0), 0x01000026, Register(2, 0, 0xE40000), 0x00000027, kEnd}},
        {"loop without aL", false,
         {D3DVS_VERSION(2, 0), 0x0200001B, Register(7, 1, 0xE40000), Register(7, 0, 0xE40000), 0x0000001D, kEnd}},
        {"if on a bool with a source modifier", false,
         {D3DVS_VERSION(2, 0), 0x01000028, Register(14, 0, 0x4E40000), 0x0000002B, kEnd}},
        {"if on a predicate's mixed swizzle", false,
         {D3DVS_VERSION(2, 1), 0x01000028, Register(19, 0, 0xE40000), 0x0000002B, kEnd}},
    };
    DeviceOptions options;
    options.backend = D3D9BackendKind::Recorder;
    DeviceHolder device(options);
    for (const Case &c : cases) {
        std::string error;
        size_t count = 0;
        EXPECT_EQ(D3D9ValidateShaderBytecode(c.tokens.data(), c.tokens.size(), c.pixel, count, error),
                  D3DERR_INVALIDCALL)
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        UINT bytes = static_cast<UINT>(c.tokens.size() * 4);
        if (c.pixel) {
            IDirect3DPixelShader9 *ps = nullptr;
            EXPECT_EQ(device->CreatePixelShader(c.tokens.data(), bytes, &ps), D3DERR_INVALIDCALL) << c.what;
            EXPECT_EQ(ps, nullptr);
        } else {
            IDirect3DVertexShader9 *vs = nullptr;
            EXPECT_EQ(device->CreateVertexShader(c.tokens.data(), bytes, &vs), D3DERR_INVALIDCALL) << c.what;
            EXPECT_EQ(vs, nullptr);
        }
    }
}

// A vertex shader "mov oPos, c0" carrying a constant table: one float4 constant "c" at c0 whose
// type record sits at `typeAt`; `tail` (types and member lists) follows the table's strings at
// byte 60. `tables` copies of the comment are put in.
std::vector<DWORD> ShaderWithConstantTable(const std::vector<uint8_t> &tail, uint32_t typeAt, int tables = 1) {
    std::vector<uint8_t> table(60, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&table[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&table[at], &v, 2); };
    put32(0, 28);          // header size
    put32(4, 48);          // creator text
    put32(8, 0xFFFE0200);  // version
    put32(12, 1);          // constants
    put32(16, 28);         // constant records
    put32(24, 50);         // target text
    put32(28, 48);         // the constant's name
    put16(32, 2);          // float4 registers
    put16(34, 0);          // from c0
    put16(36, 1);          // one register
    put32(40, typeAt);
    put32(44, 0);          // default value
    std::memcpy(&table[48], "c\0vs_2_0", 9);
    table.insert(table.end(), tail.begin(), tail.end());
    table.resize((table.size() + 3) / 4 * 4, 0);
    std::vector<DWORD> tokens = {D3DVS_VERSION(2, 0)};
    for (int i = 0; i < tables; ++i) {
        tokens.push_back(0xFFFE | static_cast<DWORD>(1 + table.size() / 4) << 16);
        tokens.push_back(0x42415443);  // "CTAB"
        for (size_t at = 0; at < table.size(); at += 4) {
            DWORD w;
            std::memcpy(&w, &table[at], 4);
            tokens.push_back(w);
        }
    }
    for (DWORD t : {DWORD(0x02000001), Register(4, 0, 0xF0000), Register(2, 0, 0xE40000), kEnd}) {
        tokens.push_back(t);
    }
    return tokens;
}

// A 16-byte type record: class, type, rows, columns, elements, member count, member list.
std::vector<uint8_t> TypeRecord(uint16_t members, uint32_t list) {
    std::vector<uint8_t> record(16, 0);
    const uint16_t fields[6] = {1, 3, 1, 4, 1, members};  // a float4 vector
    std::memcpy(record.data(), fields, sizeof fields);
    std::memcpy(&record[12], &list, 4);
    return record;
}

TEST(D3D9Shader, ConstantTablesAreBoundedBeforeMojoShaderReadsThem) {
    D3D9ShaderTranslation translation;
    std::string error;
    std::vector<DWORD> sound = ShaderWithConstantTable(TypeRecord(0, 0), 60);
    EXPECT_EQ(D3D9TranslateShader(sound.data(), sound.size(), false, translation, error), D3D_OK) << error;

    // A structure whose one member has the structure's own type: an endless walk.
    std::vector<uint8_t> selfNested = TypeRecord(1, 76);
    const uint32_t member[2] = {48, 60};
    selfNested.resize(24);
    std::memcpy(&selfNested[16], member, sizeof member);
    struct Case {
        const char *what;
        std::vector<DWORD> tokens;
    } cases[] = {
        {"two tables", ShaderWithConstantTable(TypeRecord(0, 0), 60, 2)},
        {"member list past the table", ShaderWithConstantTable(TypeRecord(1, 0xFFF0), 60)},
        {"member list past 64 KB", ShaderWithConstantTable(TypeRecord(1, 0x10040), 60)},
        {"type record past the table", ShaderWithConstantTable(TypeRecord(0, 0), 0x7000)},
        {"a type that contains itself", ShaderWithConstantTable(selfNested, 60)},
    };
    for (const Case &c : cases) {
        error.clear();
        EXPECT_EQ(D3D9TranslateShader(c.tokens.data(), c.tokens.size(), false, translation, error), D3DERR_INVALIDCALL)
            << c.what;
        EXPECT_NE(error.find("constant table"), std::string::npos) << c.what << ": " << error;
    }
}

TEST(D3D9Shader, NestedBlocksAndASubroutineAfterThemTranslate) {
    std::vector<DWORD> vs = Assemble("vs_2_0\n"
                                     "defi i0, 3, 0, 1, 0\n"
                                     "defb b0, true\n"
                                     "dcl_position v0\n"
                                     "mov r0, v0\n"
                                     "rep i0\n"
                                     "if b0\n"
                                     "add r0, r0, c1\n"
                                     "else\n"
                                     "loop aL, i0\n"
                                     "add r0, r0, c2\n"
                                     "endloop\n"
                                     "endif\n"
                                     "endrep\n"
                                     "call l0\n"
                                     "mov oPos, r0\n"
                                     "ret\n"
                                     "label l0\n"
                                     "mul r0, r0, c3\n"
                                     "ret\n");
    D3D9ShaderTranslation translation;
    std::string error;
    EXPECT_EQ(D3D9TranslateShader(vs.data(), vs.size(), false, translation, error), D3D_OK) << error;
}

// A defined constant's values reach the GLSL with a point under a player's locale whose decimal
// separator is a comma (each value written "0,5" would be two arguments of vec4).
TEST(D3D9Shader, DefinedConstantsKeepTheirPointUnderADecimalCommaLocale) {
    std::string problem;
    const std::string locales = locale_test::EnsureLocales({"de_DE.UTF-8", "tr_TR.UTF-8"}, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    const std::vector<DWORD> vs = Assemble("vs_2_0\ndef c20, 0.5, -2.5, 0.125, 3.0\ndcl_position v0\n"
                                           "add oPos, v0, c20\n");
    for (const char *name : {"de_DE.UTF-8", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(name);
        locale_test::ProcessLocale locale(LC_ALL, name, locales);
        ASSERT_TRUE(locale.IsSet());
        D3D9ShaderTranslation translation;
        std::string error;
        ASSERT_EQ(D3D9TranslateShader(vs.data(), vs.size(), false, translation, error), D3D_OK) << error;
        EXPECT_NE(translation.glsl.find(" = vec4(0.5, -2.5, 0.125, 3.0);"), std::string::npos) << translation.glsl;
    }
}

TEST(D3D9Shader, TranslationKeepsInputsConstantsAndSamplers) {
    std::vector<DWORD> vs = AssembleWithArray("vs_2_0\n"
                                              "dcl_position v0\n"
                                              "dcl_texcoord1 v3\n"
                                              "dcl_blendindices v1\n"
                                              "mova a0.x, v1.x\n"
                                              "m4x4 oPos, v0, c10[a0.x]\n"
                                              "add oT0, v3, c2\n",
                                              "palette", 10, 8);
    D3D9ShaderTranslation translation;
    std::string error;
    ASSERT_EQ(D3D9TranslateShader(vs.data(), vs.size(), false, translation, error), D3D_OK) << error;
    EXPECT_EQ(translation.bytecode.size(), vs.size());
    EXPECT_EQ(translation.constantArrayName, "vs_uniforms_vec4");
    // The array's eight registers, then c2.
    ASSERT_EQ(translation.constantRegisters.size(), 9u);
    EXPECT_EQ(translation.constantRegisters[0], 10);
    EXPECT_EQ(translation.constantRegisters[7], 17);
    EXPECT_EQ(translation.constantRegisters[8], 2);
    ASSERT_EQ(translation.inputs.size(), 3u);
    bool texcoord1 = false;
    for (const auto &input : translation.inputs) {
        texcoord1 = texcoord1 || (input.usage == D3DDECLUSAGE_TEXCOORD && input.index == 1);
    }
    EXPECT_TRUE(texcoord1);
    EXPECT_NE(translation.glsl.find("d3d_PositionFixup"), std::string::npos);

    std::vector<DWORD> ps = Assemble("ps_2_0\n"
                                     "dcl t0.xy\n"
                                     "dcl_2d s3\n"
                                     "texld r0, t0, s3\n"
                                     "mul oC0, r0, c7\n");
    ASSERT_EQ(D3D9TranslateShader(ps.data(), ps.size(), true, translation, error), D3D_OK) << error;
    ASSERT_EQ(translation.samplers.size(), 1u);
    EXPECT_EQ(translation.samplers[0].index, 3);
    ASSERT_EQ(translation.constantRegisters.size(), 1u);
    EXPECT_EQ(translation.constantRegisters[0], 7);

    // Relative addressing without the constant table the translator needs is refused.
    std::vector<DWORD> noTable = Assemble("vs_2_0\ndcl_position v0\nmova a0.x, v0.x\nmov oPos, c0[a0.x]\n");
    EXPECT_EQ(D3D9TranslateShader(noTable.data(), noTable.size(), false, translation, error), D3DERR_INVALIDCALL);
    // The unbounded form reads up to the end token.
    DeviceOptions options;
    options.backend = D3D9BackendKind::Recorder;
    DeviceHolder device(options);
    IDirect3DPixelShader9 *shader = nullptr;
    ASSERT_EQ(device->CreatePixelShader(ps.data(), &shader), D3D_OK);
    shader->Release();
}

TEST(D3D9Shader, ShaderModel3PairDrawsAndModelsDoNotMix) {
    DeviceHolder device;
    std::vector<DWORD> vs3 = Assemble("vs_3_0\n"
                                      "dcl_position v0\n"
                                      "dcl_position o0\n"
                                      "dcl_texcoord0 o1\n"
                                      "mov o0, v0\n"
                                      "mov o1, c4\n");
    std::vector<DWORD> ps3 = Assemble("ps_3_0\n"
                                      "dcl_texcoord0 v0\n"
                                      "mov oC0, v0\n");
    // The packaged assembler writes usage 0 into ps_3_0 input declarations; the usage token
    // after the declaration is set to texcoord 0 by hand (usage 5, index 0).
    for (size_t i = 0; i + 1 < ps3.size(); ++i) {
        if (ps3[i] == 0x0200001F && ps3[i + 1] == 0x80000000) {
            ps3[i + 1] = 0x80000005;
        }
    }
    std::vector<DWORD> ps2 = Assemble("ps_2_0\nmov oC0, c0\n");
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr, *psOld = nullptr;
    ASSERT_EQ(device->CreateVertexShader(vs3.data(), static_cast<UINT>(vs3.size() * 4), &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(ps3.data(), static_cast<UINT>(ps3.size() * 4), &ps), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(ps2.data(), static_cast<UINT>(ps2.size() * 4), &psOld), D3D_OK);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    const float colour[4] = {0.25f, 0.5f, 1.0f, 1.0f};
    device->SetVertexShaderConstantF(4, colour, 1);
    const float triangle[9] = {-1, 1, 0.5f, 3, 1, 0.5f, -1, -3, 0.5f};  // covers the whole target
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    device->SetPixelShader(psOld);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, 12), D3DERR_INVALIDCALL);
    device->SetPixelShader(ps);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, 12), D3D_OK);
    device->EndScene();
    Image frame = ReadBackBuffer(device.Get());
    const uint8_t *p = frame.At(32, 32);
    EXPECT_NEAR(p[0], 64, 1);
    EXPECT_NEAR(p[1], 128, 1);
    EXPECT_NEAR(p[2], 255, 1);
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (D3D9Unknown *object : std::initializer_list<D3D9Unknown *>{vs, ps, psOld, declaration}) {
        object->Release();
    }
}


// Streams GLSL cannot hold (and Direct3D's own validation refuses), refused at creation with
// the reason on the debug output: calls to labels that are missing, defined twice or reached
// again from themselves, calls through other registers, constants defined twice, instructions
// after a function's ret, registers where their kind cannot stand or read undeclared, the not
// modifier on a number.
TEST(D3D9Shader, StreamsGlslCannotHoldAreRefused) {
    const DWORD call = 0x01000019, ret = 0x0000001C, label = 0x0100001E, mov = 0x02000001;
    const DWORD l0 = Register(18, 0, 0xE40000), l1 = Register(18, 1, 0xE40000);
    // dcl_position v0; mov oPos, v0
    const DWORD movPos[] = {0x0200001F, 0x80000000, Register(1, 0, 0xF0000), mov, Register(4, 0, 0xF0000),
                            Register(1, 0, 0xE40000)};
    struct Case {
        const char *what;
        std::vector<DWORD> tokens;
        const char *reason;
    };
    auto stream = [&](std::initializer_list<DWORD> body) {
        std::vector<DWORD> tokens = {D3DVS_VERSION(2, 0)};
        tokens.insert(tokens.end(), std::begin(movPos), std::end(movPos));
        tokens.insert(tokens.end(), body);
        tokens.push_back(kEnd);
        return tokens;
    };
    auto texld = [](DWORD coordinates, bool declareSampler) {
        std::vector<DWORD> tokens = {D3DPS_VERSION(2, 0), 0x0200001F, 0x80000000, Register(3, 0, 0x30000)};
        if (declareSampler) {
            tokens.insert(tokens.end(), {0x0200001F, 0x90000000, Register(10, 3, 0xF0000)});
        }
        tokens.insert(tokens.end(), {0x03000042, Register(0, 0, 0xF0000), Register(3, coordinates, 0xE40000),
                                     Register(10, 3, 0xE40000), 0x02000001, Register(8, 0, 0xF0000),
                                     Register(0, 0, 0xE40000), kEnd});
        return tokens;
    };
    const Case cases[] = {
        {"call to a missing label", stream({call, l1, ret, label, l0, ret}), "call to label 1, which the shader does not define"},
        {"a subroutine calling itself", stream({call, l0, ret, label, l0, call, l0, ret}), "calls itself"},
        {"two subroutines calling each other", stream({call, l0, ret, label, l0, call, l1, ret, label, l1, call, l0, ret}),
         "calls itself"},
        {"a label defined twice", stream({call, l0, ret, label, l0, ret, label, l0, ret}), "label 0 defined twice"},
        {"a call through a temporary", stream({call, Register(0, 0, 0xE40000), ret}), "register of the wrong kind"},
        {"an input read without its declaration", stream({mov, Register(4, 0, 0xF0000), Register(1, 3, 0xE40000)}),
         "register 1:3 used without its declaration"},
        {"an instruction after the main function's ret", stream({ret, mov, Register(0, 0, 0xF0000), Register(1, 0, 0xE40000)}),
         "instruction after ret outside a subroutine"},
        {"an instruction after a subroutine's ret", stream({call, l0, ret, label, l0, ret, 0x00000000}),
         "instruction after ret outside a subroutine"},
        {"a label read as a value", stream({mov, Register(0, 0, 0xF0000), Register(18, 4, 0xE40000)}),
         "register 18:4 cannot be an operand of opcode 1"},
        {"a constant written", stream({mov, Register(2, 3, 0xF0000), Register(1, 0, 0xE40000)}),
         "register 2:3 cannot be written by opcode 1"},
        {"an input written", stream({mov, Register(1, 0, 0xF0000), Register(2, 0, 0xE40000)}),
         "register 1:0 cannot be written by opcode 1"},
        {"the address register written by mov", stream({mov, Register(3, 0, 0x10000), Register(2, 0, 0xE40000)}),
         "register 3:0 cannot be written by opcode 1"},
        {"the not modifier on a constant", stream({mov, Register(0, 0, 0xF0000), Register(2, 0, 0xDE40000)}),
         "the not modifier on register 2:0"},
        {"a pixel shader 1.x modifier in a vertex shader", stream({mov, Register(0, 0, 0xF0000), Register(2, 0, 0x4E40000)}),
         "a pixel shader 1.x source modifier on register 2:0"},
        {"a ret inside a block",
         stream({0x05000030, Register(7, 0, 0xF0000), 1, 0, 1, 0, 0x01000026, Register(7, 0, 0xE40000), ret, 0x00000027}),
         "ret inside a block"},
        {"a comparison that is none of the six",
         stream({0x02070029, Register(2, 0, 0xE40000), Register(2, 1, 0xE40000), 0x0000002B}), "comparison 7 is none of the six"},
        {"crs writing w", stream({0x03000021, Register(0, 0, 0xF0000), Register(2, 0, 0xE40000), Register(2, 1, 0xE40000)}),
         "crs writes none of x, y and z, or w"},
        {"a matrix product over its vector",
         stream({0x03000014, Register(0, 0, 0xF0000), Register(0, 0, 0xE40000), Register(2, 0, 0xE40000)}),
         "matrix product written over its own source"},
        {"a matrix reaching past the constants",
         stream({0x03000014, Register(0, 0, 0xF0000), Register(1, 0, 0xE40000), Register(2, 254, 0xE40000)}),
         "matrix rows outside the register file"},
        {"mova with saturation", stream({0x0200002E, Register(3, 0, 0x110000), Register(2, 0, 0xE40000)}),
         "saturation of an address or predicate register"},
        {"a register declared twice", stream({0x0200001F, 0x80000000, Register(1, 0, 0xF0000)}), "register declared twice"},
        // ps_2_0: dcl t0.xy, dcl_2d s3 (the first only), texld r0, tN, s3, mov oC0, r0.
        {"pixel: texture coordinates without their declaration", texld(4, true), "register 3:4 used without"},
        {"pixel: a sampler without its declaration", texld(0, false), "register 10:3 used without"},
        {"a float constant defined twice",
         Assemble("vs_2_0\ndef c1, 1, 1, 1, 1\ndef c1, 2, 2, 2, 2\ndcl_position v0\nadd oPos, v0, c1\n"),
         "constant register defined twice"},
        {"an integer constant defined twice",
         Assemble("vs_2_0\ndefi i0, 1, 0, 1, 0\ndefi i0, 2, 0, 1, 0\ndcl_position v0\nmov r0, v0\n"
                  "rep i0\nadd r0, r0, c1\nendrep\nmov oPos, r0\n"),
         "constant register defined twice"},
    };
    std::string output;
    PlatformDebugOutput::Sink previous = nullptr;
    void *previousContext = nullptr;
    PlatformDebugOutput::SetSink([](const char *text, void *context) { *static_cast<std::string *>(context) += text; },
                                 &output, &previous, &previousContext);
    DeviceOptions options;
    options.backend = D3D9BackendKind::Recorder;
    DeviceHolder device(options);
    for (const Case &c : cases) {
        output.clear();
        const bool pixel = std::string(c.what).rfind("pixel:", 0) == 0;
        const UINT bytes = static_cast<UINT>(c.tokens.size() * 4);
        if (pixel) {
            IDirect3DPixelShader9 *ps = nullptr;
            EXPECT_EQ(device->CreatePixelShader(c.tokens.data(), bytes, &ps), D3DERR_INVALIDCALL) << c.what;
            EXPECT_EQ(ps, nullptr);
        } else {
            IDirect3DVertexShader9 *vs = nullptr;
            EXPECT_EQ(device->CreateVertexShader(c.tokens.data(), bytes, &vs), D3DERR_INVALIDCALL) << c.what;
            EXPECT_EQ(vs, nullptr);
        }
        const char *call = pixel ? "CreatePixelShader failed: " : "CreateVertexShader failed: ";
        EXPECT_EQ(output.rfind(call, 0), 0u) << c.what << ": " << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.what << ": " << output;
    }
    PlatformDebugOutput::SetSink(previous, previousContext);
}

// Shader model 3 links vertex outputs to pixel inputs by usage and index, and the GLSL names the
// varying of each such register after them: two registers of one usage and index are refused,
// and so is a usage Direct3D does not define (0 to 13 are defined; read from the low four bits
// alone, 16 would be the position and 21 the first texture coordinate, so two registers could
// still meet in one varying). Distinct defined usages create on the GL device, so their GLSL
// compiles.
TEST(D3D9Shader, ShaderModel3RegistersNeedDistinctDefinedUsages) {
    const DWORD dcl = 0x0200001F;
    // ps_3_0: dcl <a> v0; dcl <b> v1; add oC0, v0, v1
    auto pixel = [&](DWORD a, DWORD b) {
        return std::vector<DWORD>{D3DPS_VERSION(3, 0), dcl, 0x80000000u | a, Register(1, 0, 0xF0000),
                                  dcl, 0x80000000u | b, Register(1, 1, 0xF0000),
                                  0x03000002, Register(8, 0, 0xF0000), Register(1, 0, 0xE40000), Register(1, 1, 0xE40000),
                                  kEnd};
    };
    // vs_3_0: dcl_position v0; dcl_position o0; dcl <a> o1; dcl <b> o2; mov o0, v0; mov o1, v0;
    // mov o2, v0
    auto vertex = [&](DWORD a, DWORD b) {
        return std::vector<DWORD>{D3DVS_VERSION(3, 0), dcl, 0x80000000u, Register(1, 0, 0xF0000),
                                  dcl, 0x80000000u, Register(6, 0, 0xF0000),
                                  dcl, 0x80000000u | a, Register(6, 1, 0xF0000),
                                  dcl, 0x80000000u | b, Register(6, 2, 0xF0000),
                                  0x02000001, Register(6, 0, 0xF0000), Register(1, 0, 0xE40000),
                                  0x02000001, Register(6, 1, 0xF0000), Register(1, 0, 0xE40000),
                                  0x02000001, Register(6, 2, 0xF0000), Register(1, 0, 0xE40000), kEnd};
    };
    const DWORD texcoord0 = 5, texcoord1 = 0x10005, colour0 = 10;
    struct Case {
        const char *what;
        bool pixel;
        std::vector<DWORD> tokens;
        const char *reason;  // null: the shader creates
    } cases[] = {
        {"pixel inputs texcoord0 and color0", true, pixel(texcoord0, colour0), nullptr},
        {"pixel inputs texcoord0 and texcoord1", true, pixel(texcoord0, texcoord1), nullptr},
        {"pixel inputs position and texcoord0", true, pixel(0, texcoord0), nullptr},
        {"pixel inputs texcoord0 twice", true, pixel(texcoord0, texcoord0), "two registers declared with one usage"},
        {"pixel inputs usage 16 and position", true, pixel(16, 0), "declaration with unknown usage 16"},
        {"pixel inputs usage 14 and texcoord0", true, pixel(14, texcoord0), "declaration with unknown usage 14"},
        {"vertex outputs texcoord0 and texcoord1", false, vertex(texcoord0, texcoord1), nullptr},
        {"vertex outputs color0 twice", false, vertex(colour0, colour0), "two registers declared with one usage"},
        {"vertex outputs texcoord0 and usage 21", false, vertex(texcoord0, 21), "declaration with unknown usage 21"},
    };
    std::string output;
    PlatformDebugOutput::Sink previous = nullptr;
    void *previousContext = nullptr;
    PlatformDebugOutput::SetSink([](const char *text, void *context) { *static_cast<std::string *>(context) += text; },
                                 &output, &previous, &previousContext);
    DeviceHolder device;
    for (const Case &c : cases) {
        output.clear();
        const UINT bytes = static_cast<UINT>(c.tokens.size() * 4);
        const HRESULT expected = c.reason ? D3DERR_INVALIDCALL : D3D_OK;
        D3D9Unknown *shader = nullptr;
        if (c.pixel) {
            IDirect3DPixelShader9 *ps = nullptr;
            EXPECT_EQ(device->CreatePixelShader(c.tokens.data(), bytes, &ps), expected) << c.what << ": " << output;
            shader = ps;
        } else {
            IDirect3DVertexShader9 *vs = nullptr;
            EXPECT_EQ(device->CreateVertexShader(c.tokens.data(), bytes, &vs), expected) << c.what << ": " << output;
            shader = vs;
        }
        if (shader) {
            shader->Release();
        }
        EXPECT_EQ(shader == nullptr, c.reason != nullptr) << c.what;
        if (c.reason) {
            const char *call = c.pixel ? "CreatePixelShader failed: " : "CreateVertexShader failed: ";
            EXPECT_EQ(output.rfind(call, 0), 0u) << c.what << ": " << output;
            EXPECT_NE(output.find(c.reason), std::string::npos) << c.what << ": " << output;
        }
    }
    PlatformDebugOutput::SetSink(previous, previousContext);
}

// --- Flow control on the GL device ----------------------------------------------------------

// A shader pair with flow control or another construct MojoShader's GLSL gets wrong, drawn over
// the whole target; the colour it must give is worked out by hand from the instructions.
struct FlowCase {
    const char *name;
    const char *vs;  // null: the shader seed of the d3d9_shader fuzz target of this name
    const char *ps;
    uint8_t expected[4];  // r, g, b, a
    // A vertex constant array c[arrayFirst] .. the shader addresses relatively (none if 0), and
    // vertex constants the test sets from register constantsAt.
    UINT arrayFirst = 0, arrayCount = 0;
    UINT constantsAt = 0;
    const float *constants = nullptr;
    UINT constantCount = 0;
};

const float kLoopTable[] = {0.05f, 0.1f, 0.15f, 0.2f, 0.05f, 0.1f, 0.15f, 0.2f, 0, 0, 0, 0.2f, 0, 0, 0, 0};
const float kIdentity[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The pixel shader of the cases that compute a colour in the vertex shader.
const char *const kColourPixelShader = "ps_2_0\ndcl v0\nmov oC0, v0\n";

// The vertex shaders read a position (v0) and, where they use one, a texture coordinate of
// (0.1, 1, 1, 1) (v1).
const FlowCase kFlowCases[] = {
    // The fuzz seed "vs20-flow" as committed (the position through c0..c3, set to the identity):
    // r0 = 4 x 0.25 = 1, halved (b0 true) = 0.5, then r0.x += 1 four times = 4.5; the
    // subroutine multiplies by v1: (0.45, 0.5, 0.5, 0.5).
    {"vs20-flow", nullptr, "ps_2_0\ndcl t0\nmov oC0, t0\n", {115, 128, 128, 128}, 0, 0, 0, kIdentity, 4},
    // Nested blocks: three repetitions of an if (b0 true) adding c21 = 0.125, the else's loop
    // never runs; then a subroutine called twice halves it: 3 x 0.125 / 4 = 0.09375.
    {"vs20-nested",
     "vs_2_0\ndefi i0, 3, 0, 1, 0\ndefb b0, true\ndef c21, 0.125, 0.25, 0.5, 1.0\n"
     "dcl_position v0\nmov r0, c21.x\nadd r0, r0, -c21.x\n"
     "rep i0\nif b0\nadd r0, r0, c21.x\nelse\nloop aL, i0\nadd r0, r0, c21.w\nendloop\nendif\nendrep\n"
     "call l1\ncall l1\nmov oPos, v0\nmov oD0, r0\nret\nlabel l1\nmul r0, r0, c21.z\nret\n",
     kColourPixelShader,
     {24, 24, 24, 24}},
    // The loop counter addresses constants: c30 + c31 + c32 (set by the test) = (0.1, 0.2, 0.3,
    // 0.6), after r0 = c33.x = 0.
    {"vs30-loop-addressing",
     "vs_3_0\ndefi i0, 3, 0, 1, 0\ndcl_position v0\ndcl_position o0\ndcl_texcoord0 o1\n"
     "mov r0, c33.x\nloop aL, i0\nadd r0, r0, c30[aL]\nendloop\nmov o0, v0\nmov o1, r0\n",
     "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n",
     {26, 51, 77, 153}, 30, 4, 30, kLoopTable, 4},
    // A bone palette c10..c29 addressed at c26[a0.x] with a0.x = 0: the identity (set by the
    // test) keeps the triangle where it is. MojoShader's one line for the product is too long.
    {"vs20-palette-product",
     "vs_2_0\ndef c20, 0.0, 0.0, 0.0, 0.0\ndef c21, 0.25, 0.5, 0.75, 1.0\ndcl_position v0\n"
     "mova a0.x, c20.x\nm4x4 oPos, v0, c26[a0.x]\nmov oD0, c21\n",
     kColourPixelShader,
     {64, 128, 191, 255}, 10, 20, 26, kIdentity, 4},
    // A point size output of vs_3_0 (its GLSL name needs mending) beside the colour.
    {"vs30-point-size",
     "vs_3_0\ndef c20, 4.0, 0.5, 0.25, 1.0\ndcl_position v0\ndcl_position o0\ndcl_psize o1\ndcl_texcoord0 o2\n"
     "mov o0, v0\nmov o1.x, c20.x\nmov o2, c20.yzyw\n",
     "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n",
     {128, 64, 128, 255}},
    // A subroutine calling one defined after it, called from a loop and again after it; a
    // callnz on a boolean left false skips its call: 2 x 0.125 + 0.25 = 0.5.
    {"vs20-subroutine-order",
     "vs_2_0\ndefi i0, 2, 0, 1, 0\ndefb b1, false\ndef c21, 0.125, 0.25, 0.0, 1.0\ndcl_position v0\n"
     "mov r0, c21.z\nrep i0\ncall l0\nendrep\nmov r1.x, c21.x\ncall l2\ncallnz l0, b1\n"
     "mov oPos, v0\nmov oD0, r0\nret\n"
     "label l0\ncall l1\nret\nlabel l1\nadd r0, r0, c21.x\nret\nlabel l2\nadd r0, r0, c21.y\nret\n",
     kColourPixelShader,
     {128, 128, 128, 128}},
    // The loop count from a boolean-free integer constant the application never set: Direct3D's
    // integer constants start at zero, so the loop does not run and r0 keeps 0.75.
    {"vs20-unset-loop-count",
     "vs_2_0\ndef c21, 0.75, 0.5, 0.25, 1.0\ndcl_position v0\nmov r0, c21.x\n"
     "loop aL, i3\nadd r0, r0, c21.y\nendloop\nmov oPos, v0\nmov oD0, r0\n",
     kColourPixelShader,
     {191, 191, 191, 191}},
    // Pixel shader flow: a loop adding 0.25 twice, a comparison-if and a rep.
    {"ps30-flow",
     "vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n",
     "ps_3_0\ndefi i0, 2, 0, 1, 0\ndef c20, 0.25, 0.5, 0.0, 1.0\n"
     "mov r0, c20.z\nloop aL, i0\nadd r0, r0, c20.x\nendloop\n"
     "if_ge r0.x, c20.y\nmov r0.y, c20.w\nelse\nmov r0.y, c20.z\nendif\n"
     "rep i0\nadd r0.z, r0.z, c20.x\nendrep\nmov r0.w, c20.w\nmov oC0, r0\n",
     {128, 255, 255, 255}},
    // Results narrower than their instruction's: lit r0.yz of (0.5, 0.25, 0, 2) is (., 0.5,
    // 0.0625, .) over r0 = 0.25.
    {"lit-masked",
     "vs_2_0\ndef c20, 0.5, 0.25, 0.0, 2.0\ndef c21, 0.25, 0.25, 0.25, 0.25\ndcl_position v0\n"
     "mov r0, c21\nlit r0.yz, c20\nmov oPos, v0\nmov oD0, r0\n",
     kColourPixelShader,
     {64, 128, 16, 64}},
    // dst r0.xw of (0, 0.5, 0.75, 0) and (0, 0.5, 0, 0.5) is (1, ., ., 0.5).
    {"dst-masked",
     "vs_2_0\ndef c20, 0.0, 0.5, 0.75, 0.0\ndef c21, 0.0, 0.5, 0.0, 0.5\ndef c22, 0.25, 0.25, 0.25, 0.25\n"
     "dcl_position v0\nmov r0, c22\ndst r0.xw, c20, c21\nmov oPos, v0\nmov oD0, r0\n",
     kColourPixelShader,
     {255, 64, 64, 128}},
    // crs r0.xy of y and z is x: (1, 0, .).
    {"crs-masked",
     "vs_2_0\ndef c20, 0.0, 1.0, 0.0, 0.0\ndef c21, 0.0, 0.0, 1.0, 0.0\ndef c22, 0.25, 0.25, 0.25, 0.25\n"
     "dcl_position v0\nmov r0, c22\ncrs r0.xy, c20, c21\nmov oPos, v0\nmov oD0, r0\n",
     kColourPixelShader,
     {255, 0, 64, 64}},
    // Defined constants 123, 124 and 125 become a NaN, +infinity and -infinity (patched in by
    // the test): they give 0, the largest float and its negative, saturated to (0, 1, 0).
    {"non-finite-definitions",
     "vs_2_0\ndcl_position v0\nmov oPos, v0\n",
     "ps_2_0\ndef c20, 123.0, 124.0, 125.0, 0.5\nmov_sat r0, c20\nmov oC0, r0\n",
     {0, 255, 0, 128}},
    // Definitions far from 1 keep their values: 1e20 x 1e-20 = 1, times 0.5 in blue and alpha.
    {"large-and-small-definitions",
     "vs_2_0\ndcl_position v0\nmov oPos, v0\n",
     "ps_2_0\ndef c20, 1e20, 1e-20, 0.5, 1.0\nmul_sat r0, c20.x, c20.y\nmul r0.zw, r0, c20.z\nmov oC0, r0\n",
     {255, 255, 128, 128}},
};

// The tokens of a committed shader seed of the d3d9_shader fuzz target (its first byte says what
// the target makes of the rest).
std::vector<DWORD> FuzzSeed(const std::string &name) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/d3d9_shader/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(bytes.size(), 5u) << name;
    std::vector<DWORD> tokens(bytes.size() < 1 ? 0 : (bytes.size() - 1) / 4);
    if (!tokens.empty()) {
        std::memcpy(tokens.data(), bytes.data() + 1, tokens.size() * 4);
    }
    return tokens;
}

// Sets the usage of ps_3_0 input declarations to texcoord 0 (the packaged assembler writes 0).
void FixPixelInputUsage(std::vector<DWORD> &tokens) {
    if (!tokens.empty() && tokens[0] == D3DPS_VERSION(3, 0)) {
        for (size_t i = 0; i + 1 < tokens.size(); ++i) {
            if (tokens[i] == 0x0200001F && tokens[i + 1] == 0x80000000) {
                tokens[i + 1] = 0x80000005;
            }
        }
    }
}

TEST(D3D9Shader, WellFormedShadersCreateAndDraw) {
    DeviceHolder device;
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // One triangle over the whole target; texture coordinate (0.1, 1, 1) (w reads as 1).
    const float triangle[18] = {-1, 1, 0.5f, 0.1f, 1, 1, 3, 1, 0.5f, 0.1f, 1, 1, -1, -3, 0.5f, 0.1f, 1, 1};
    for (const FlowCase &c : kFlowCases) {
        SCOPED_TRACE(c.name);
        std::vector<DWORD> vsTokens = !c.vs             ? FuzzSeed(c.name)
                                      : c.arrayFirst ? AssembleWithArray(c.vs, "table", c.arrayFirst, c.arrayCount)
                                                     : Assemble(c.vs);
        std::vector<DWORD> psTokens = Assemble(c.ps);
        for (DWORD &token : psTokens) {
            token = token == 0x42F60000u ? 0x7FC00000u : token == 0x42F80000u ? 0x7F800000u : token == 0x42FA0000u ? 0xFF800000u : token;
        }
        if (c.constants) {
            ASSERT_EQ(device->SetVertexShaderConstantF(c.constantsAt, c.constants, c.constantCount), D3D_OK);
        }
        FixPixelInputUsage(psTokens);
        IDirect3DVertexShader9 *vs = nullptr;
        IDirect3DPixelShader9 *ps = nullptr;
        ASSERT_EQ(device->CreateVertexShader(vsTokens.data(), static_cast<UINT>(vsTokens.size() * 4), &vs), D3D_OK);
        ASSERT_EQ(device->CreatePixelShader(psTokens.data(), static_cast<UINT>(psTokens.size() * 4), &ps), D3D_OK);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        device->SetVertexDeclaration(declaration);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, 24), D3D_OK);
        device->EndScene();
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        vs->Release();
        ps->Release();
        Image frame = ReadBackBuffer(device.Get());
        const uint8_t *p = frame.At(32, 32);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(p[i], c.expected[i], 1) << "channel " << i;
        }
    }
    device->SetVertexDeclaration(nullptr);
    declaration->Release();
}

}  // namespace
