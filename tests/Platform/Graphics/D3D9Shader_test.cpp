// Shader bytecode: validation of malformed token streams, translation, shader model 3 drawing
// and the pairing rule of shader model 3.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/Graphics/GraphicsTestSupport.h"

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

}  // namespace
