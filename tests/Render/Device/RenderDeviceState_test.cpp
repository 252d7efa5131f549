// The device state layer on the recorder: render-state blocks applied by difference (each field
// to its one device state, all seventeen after a reset, in order), the cull flip, vertex
// declarations made once per stream mask with the element table of each stream, texture stages
// (the static black texture for a missing one), streams, matrices, and the target and depth
// stacks with their sRGB rule.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/D3D9/D3D9Device.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/StaticResources.h"
#include "tests/Render/RenderTestSupport.h"

using render_test::DeviceTest;

namespace {

// The tests call the static RenderDevice layer and check it from two sides: the call lines kept by
// mRecorder and the state held by the recording device. The layer's caches outlive a single call,
// so a test first brings them to a known block or binding. It then clears the recorder and runs
// the step under test, so that setup calls do not count. RequestReset followed by Create(nullptr)
// takes the device through a reset, which is how the tests show what the layer forgets.
class RenderDeviceStateTest : public DeviceTest {
protected:
    // The render states set since the recorder was cleared, as "NAME=value".
    std::vector<std::string> StatesSet() const {
        // The strings keep the order of the calls, so a comparison with a whole vector checks the
        // sequence and the absence of extra calls along with the values.
        std::vector<std::string> states;
        for (const std::string &line : Calls("SetRenderState(")) {
            // "SetRenderState(D3DRS_ZENABLE, 1) -> D3D_OK"
            size_t open = line.find('('), comma = line.find(", "), close = line.find(')');
            // In the sample line the bracket is at 14, the comma at 28 and the closing bracket at
            // 31. The name is therefore the 13 characters from 15, and the value is the 31 - 28 -
            // 2 = 1 character from 30, giving "D3DRS_ZENABLE=1". The value stays text, so states
            // logged in hexadecimal must be expected in hexadecimal.
            states.push_back(line.substr(open + 1, comma - open - 1) + "=" + line.substr(comma + 2, close - comma - 2));
        }
        return states;
    }
};

TEST_F(RenderDeviceStateTest, TheFirstBlockAfterAResetSetsAllSeventeenStatesInOrder) {
    ASSERT_TRUE(CreateWindowed());
    // Round 0 meets a newly created device and round 1 the one reset at the end of round 0. Both
    // must give the same full list.
    for (int round = 0; round < 2; ++round) {
        mRecorder.Clear();
        RenderDevice::ApplyRenderStateBlock(K7RenderStateBlock());
        // The list follows the layer's sending order, not the field numbers: ZFUNC (field 4) goes
        // before ZWRITEENABLE (field 3), and BLENDFACTOR (field 19) before the separate alpha
        // states (fields 15 to 18). A change of that order in the layer fails here even if each
        // value is right.
        EXPECT_EQ(StatesSet(), (std::vector<std::string>{
                                   "D3DRS_ZENABLE=1", "D3DRS_ZFUNC=4", "D3DRS_ZWRITEENABLE=0",
                                   "D3DRS_ALPHABLENDENABLE=0", "D3DRS_BLENDOP=1", "D3DRS_SRCBLEND=2",
                                   "D3DRS_DESTBLEND=1", "D3DRS_COLORWRITEENABLE=0x0000000F", "D3DRS_CULLMODE=2",
                                   "D3DRS_ALPHATESTENABLE=0", "D3DRS_ALPHAFUNC=1", "D3DRS_ALPHAREF=0",
                                   "D3DRS_BLENDFACTOR=0x00000000", "D3DRS_SEPARATEALPHABLENDENABLE=0",
                                   "D3DRS_BLENDOPALPHA=0", "D3DRS_SRCBLENDALPHA=0", "D3DRS_DESTBLENDALPHA=0"}))
            << "round " << round;
        // The same block again sets nothing.
        mRecorder.Clear();
        RenderDevice::ApplyRenderStateBlock(K7RenderStateBlock());
        EXPECT_TRUE(StatesSet().empty());
        // A reset makes the next block set everything again.
        RenderDevice::RequestReset();
        ASSERT_TRUE(RenderDevice::Create(nullptr));
    }
}

TEST_F(RenderDeviceStateTest, EachFieldDrivesItsOneState) {
    ASSERT_TRUE(CreateWindowed());
    // This brings the device to the default block unrecorded, so that each case below differs from
    // it in one field.
    RenderDevice::ApplyRenderStateBlock(K7RenderStateBlock());
    // Each value differs from the default block's, for example 8 against 4 for ZFUNC and 7 against
    // 15 for the colour write mask. A row holding the default value would produce no call and
    // fail.
    const struct {
        int field;
        uint32_t value;
        const char *set;
    } cases[] = {
        {2, 0, "D3DRS_ZENABLE=0"},
        {3, 1, "D3DRS_ZWRITEENABLE=1"},
        {4, 8, "D3DRS_ZFUNC=8"},
        {5, 3, "D3DRS_CULLMODE=3"},
        {7, 1, "D3DRS_ALPHATESTENABLE=1"},
        {8, 5, "D3DRS_ALPHAFUNC=5"},
        {9, 127, "D3DRS_ALPHAREF=127"},
        {10, 1, "D3DRS_ALPHABLENDENABLE=1"},
        {11, 3, "D3DRS_BLENDOP=3"},
        {12, 5, "D3DRS_SRCBLEND=5"},
        {13, 6, "D3DRS_DESTBLEND=6"},
        {14, 7, "D3DRS_COLORWRITEENABLE=0x00000007"},
        {15, 1, "D3DRS_SEPARATEALPHABLENDENABLE=1"},
        {16, 3, "D3DRS_BLENDOPALPHA=3"},
        {17, 2, "D3DRS_SRCBLENDALPHA=2"},
        {18, 1, "D3DRS_DESTBLENDALPHA=1"},
        {19, 0xFF102030u, "D3DRS_BLENDFACTOR=0xFF102030"},
    };
    for (const auto &c : cases) {
        K7RenderStateBlock block;
        block.SetField(c.field, c.value);
        mRecorder.Clear();
        RenderDevice::ApplyRenderStateBlock(block);
        EXPECT_EQ(StatesSet(), (std::vector<std::string>{c.set})) << "field " << c.field;
        // The block the layer remembers must match the one applied, since the next difference is
        // taken against it.
        EXPECT_EQ(RenderDevice::GetCurrentRenderStateBlock(), block);
        // Going back to the defaults keeps the cases apart. Without it the second case would send
        // ZENABLE=1, undoing the first, as well as its own ZWRITEENABLE=1.
        RenderDevice::ApplyRenderStateBlock(K7RenderStateBlock());
    }
    // Fields 0 and 1 drive nothing.
    K7RenderStateBlock unused;
    // These fields are stored in the block but have no device state, so a block that differs in
    // them alone must not cause a call.
    unused.SetField(0, 0);
    unused.SetField(1, 31);
    mRecorder.Clear();
    RenderDevice::ApplyRenderStateBlock(unused);
    EXPECT_TRUE(StatesSet().empty());
}

TEST_F(RenderDeviceStateTest, AlternatingBlocksSetTheirOneStateEveryTime) {
    ASSERT_TRUE(CreateWindowed());
    // Against the default block a, b changes the alpha reference to 64, while c changes ZFUNC to 8
    // and has the alpha reference back at 0. The steps between them thus change one field or two.
    K7RenderStateBlock a, b, c;
    b.SetField(K7RenderStateBlock::eAlphaRef, 64);
    c = b;
    c.SetField(K7RenderStateBlock::eZFunc, 8);
    c.SetField(K7RenderStateBlock::eAlphaRef, 0);
    RenderDevice::ApplyRenderStateBlock(a);
    mRecorder.Clear();
    // Six applications give six calls, one each. A repeated transition must still reach the
    // device, because the block before it has put the other value back.
    for (int round = 0; round < 3; ++round) {
        RenderDevice::ApplyRenderStateBlock(b);
        RenderDevice::ApplyRenderStateBlock(a);
    }
    EXPECT_EQ(StatesSet(), (std::vector<std::string>{"D3DRS_ALPHAREF=64", "D3DRS_ALPHAREF=0", "D3DRS_ALPHAREF=64",
                                                     "D3DRS_ALPHAREF=0", "D3DRS_ALPHAREF=64", "D3DRS_ALPHAREF=0"}));
    // Two fields at once, then the alpha reference between other values than before.
    mRecorder.Clear();
    // From a, block b sends the reference 64. Going on to c changes ZFUNC from 4 to 8 and the
    // reference from 64 to 0, two calls in sending order.
    RenderDevice::ApplyRenderStateBlock(b);
    RenderDevice::ApplyRenderStateBlock(c);
    // The step from c to d changes the reference from 0 to 64 just as a to b did, but starts from
    // a block whose ZFUNC is 8. It has to send the reference alone and leave the depth function as
    // it is.
    K7RenderStateBlock d = c;
    d.SetField(K7RenderStateBlock::eAlphaRef, 64);
    RenderDevice::ApplyRenderStateBlock(d);
    EXPECT_EQ(StatesSet(), (std::vector<std::string>{"D3DRS_ALPHAREF=64", "D3DRS_ZFUNC=8", "D3DRS_ALPHAREF=0",
                                                     "D3DRS_ALPHAREF=64"}));
    // The device still has c's depth function, so the last step wrote nothing left over from the a
    // to b change.
    EXPECT_EQ(RenderDevice::GetDevice()->State().renderStates[D3DRS_ZFUNC], 8u);
    // After a reset the same change sets every state once more, not the one remembered.
    RenderDevice::RequestReset();
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    // Block a goes in before the recorder is cleared, so the full set sent after the reset is not
    // counted and the step to b shows its single difference.
    RenderDevice::ApplyRenderStateBlock(a);
    mRecorder.Clear();
    RenderDevice::ApplyRenderStateBlock(b);
    EXPECT_EQ(StatesSet(), (std::vector<std::string>{"D3DRS_ALPHAREF=64"}));
    // Invalidating makes the current block unknown without touching the device. Blocks b and a
    // differ in one field, yet the next application sends all seventeen states.
    RenderDevice::InvalidateRenderStateBlock();
    mRecorder.Clear();
    RenderDevice::ApplyRenderStateBlock(a);
    EXPECT_EQ(StatesSet().size(), 17u);
}

TEST_F(RenderDeviceStateTest, TheCullFlipExchangesClockwiseAndCounterClockwise) {
    ASSERT_TRUE(CreateWindowed());
    // In Direct3D 9, 1 is no culling, 2 clockwise and 3 counter-clockwise. The flip swaps 2 and 3
    // and leaves 1 alone, since no culling has no opposite.
    const struct {
        uint32_t cull;
        uint32_t sent;
    } cases[] = {{2, 3}, {3, 2}, {1, 1}};
    for (const auto &c : cases) {
        K7RenderStateBlock plain;
        plain.SetField(K7RenderStateBlock::eCullMode, c.cull);
        // The unflipped block goes in first, so that the flip field is the sole difference in the
        // recorded step.
        RenderDevice::ApplyRenderStateBlock(plain);
        // Field 6 alone re-sends the cull mode.
        K7RenderStateBlock flipped = plain;
        flipped.SetField(K7RenderStateBlock::eCullFlip, 1);
        mRecorder.Clear();
        RenderDevice::ApplyRenderStateBlock(flipped);
        // For cull mode 1 the value sent equals the one the device already holds, and the call is
        // still made. The difference is taken between block fields, not between the resulting
        // device values.
        EXPECT_EQ(StatesSet(), (std::vector<std::string>{"D3DRS_CULLMODE=" + std::to_string(c.sent)})) << c.cull;
        EXPECT_EQ(RenderDevice::GetDevice()->State().renderStates[D3DRS_CULLMODE], c.sent);
        mRecorder.Clear();
        // Taking the flip away must restore the block's own cull mode, so a change of the flip
        // field counts in both directions.
        RenderDevice::ApplyRenderStateBlock(plain);
        EXPECT_EQ(StatesSet(), (std::vector<std::string>{"D3DRS_CULLMODE=" + std::to_string(c.cull)}));
    }
    // One field set through the layer: the current block with that field changed.
    mRecorder.Clear();
    // The current block is the last plain one, with cull mode 1 and the default ZFUNC of 4. Only
    // the depth function may be sent, which shows that the other fields were carried over.
    RenderDevice::SetRenderStateField(K7RenderStateBlock::eZFunc, 2);
    EXPECT_EQ(StatesSet(), (std::vector<std::string>{"D3DRS_ZFUNC=2"}));
}

// The element of each stream bit, from the format's table: stream, type, usage, usage index.
struct ElementRow {
    // The bit number is also the stream number expected in the element, so one value both builds
    // the mask and checks the result.
    int bit;
    uint8_t type, usage, index;
};
// The rows must stay in bit order, because the test below looks them up by stream number:
// kElements[5] has to be the row of bit 5. Rows 0 and 6 share usage and usage index, which makes
// their two bits incompatible in one mask.
constexpr ElementRow kElements[10] = {
    {0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},   {1, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
    {2, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},     {3, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0},
    {4, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0}, {5, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD, 1},
    {6, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_POSITION, 0},   {7, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0},
    {8, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 1},     {9, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2},
};

TEST_F(RenderDeviceStateTest, DeclarationsAreMadeOncePerMaskFromTheStreamTable) {
    ASSERT_TRUE(CreateWindowed());
    mRecorder.Clear();
    // 0x023 is binary 10 0011, which selects bits 0, 1 and 5. The second call must find the
    // declaration made by the first.
    RenderDevice::SetVertexDeclaration(0x023);
    RenderDevice::SetVertexDeclaration(0x023);
    EXPECT_EQ(CountCalls("CreateVertexDeclaration("), 1u);
    // Only the creation is saved by the cache. Each request still sets the declaration on the
    // device, even when it is the one already bound.
    EXPECT_EQ(CountCalls("SetVertexDeclaration("), 2u);
    IDirect3DVertexDeclaration9 *declaration = RenderDevice::GetDevice()->State().declaration;
    ASSERT_NE(declaration, nullptr);
    const std::vector<D3DVERTEXELEMENT9> &elements = declaration->Elements();
    ASSERT_EQ(elements.size(), 3u) << "streams 0, 1 and 5 (the end element is not listed)";
    const int streams[3] = {0, 1, 5};
    for (size_t i = 0; i < 3; ++i) {
        const ElementRow &row = kElements[streams[i]];
        EXPECT_EQ(elements[i].Stream, row.bit);
        // Each element sits at the start of its own stream, so no offset depends on which other
        // streams the mask selects.
        EXPECT_EQ(elements[i].Offset, 0);
        EXPECT_EQ(elements[i].Type, row.type);
        EXPECT_EQ(elements[i].Method, D3DDECLMETHOD_DEFAULT);
        EXPECT_EQ(elements[i].Usage, row.usage);
        EXPECT_EQ(elements[i].UsageIndex, row.index);
    }
    // Every stream but 6 (its usage repeats stream 0's) on its own and all nine together.
    for (const ElementRow &row : kElements) {
        // A lone bit keeps its stream number and does not move down to stream 0: mask 0x020 gives
        // one element on stream 5. Bit 6 passes here too, because its usage collides only when bit
        // 0 is in the same mask.
        RenderDevice::SetVertexDeclaration(1u << row.bit);
        declaration = RenderDevice::GetDevice()->State().declaration;
        ASSERT_NE(declaration, nullptr) << row.bit;
        ASSERT_EQ(declaration->Elements().size(), 1u);
        EXPECT_EQ(declaration->Elements()[0].Stream, row.bit);
        EXPECT_EQ(declaration->Elements()[0].Type, row.type);
        EXPECT_EQ(declaration->Elements()[0].Usage, row.usage);
        EXPECT_EQ(declaration->Elements()[0].UsageIndex, row.index);
    }
    // 0x3BF is the ten-bit mask 0x3FF without 0x040, so it holds every stream except 6 and gives
    // nine elements.
    RenderDevice::SetVertexDeclaration(0x3BF);
    ASSERT_NE(RenderDevice::GetDevice()->State().declaration, nullptr);
    EXPECT_EQ(RenderDevice::GetDevice()->State().declaration->Elements().size(), 9u);
}

TEST_F(RenderDeviceStateTest, MasksTheDeviceRefusesOrBitsAboveNineAnswerSafely) {
    ASSERT_TRUE(CreateWindowed());
    mRecorder.Clear();
    // Bits 0 and 6 both declare position 0: the layer refuses, a message says so, and the mask
    // is not tried again.
    RenderDevice::SetVertexDeclaration(0x041);
    // The refusal is remembered under its mask. A caller that asks for the same mask again costs
    // no further creation call, which the count of one below proves.
    RenderDevice::SetVertexDeclaration(0x041);
    EXPECT_EQ(CountCalls("CreateVertexDeclaration("), 1u);
    EXPECT_EQ(RenderDevice::GetDevice()->State().declaration, nullptr);
    EXPECT_TRUE(LoggedLine("The device refused the vertex declaration of stream mask 0x41.\n", "Render"));
    // Bits above 9 select nothing: the mask is the same declaration as without them.
    RenderDevice::SetVertexDeclaration(0x003);
    IDirect3DVertexDeclaration9 *low = RenderDevice::GetDevice()->State().declaration;
    // 0xFFFFFC03 has bits 10 to 31 set besides bits 0 and 1. Cut to the ten known bits it is
    // 0x003, so it must find the declaration just made.
    RenderDevice::SetVertexDeclaration(0xFFFFFC03u);
    EXPECT_EQ(RenderDevice::GetDevice()->State().declaration, low);
    // One creation belongs to the refused 0x041 and one to 0x003. A third would mean that the high
    // bits had become part of the cache key.
    EXPECT_EQ(CountCalls("CreateVertexDeclaration("), 2u);
}

TEST_F(RenderDeviceStateTest, TextureStagesBindTheStaticBlackTextureForAMissingOne) {
    ASSERT_TRUE(CreateWindowed());
    // The black texture is fetched before the recorder is cleared, so calls made to build it
    // cannot be mistaken for stage bindings.
    K7Texture *black = GetStaticBlackTexture();
    ASSERT_NE(black, nullptr);
    ASSERT_NE(black->GetD3DTexture(), nullptr);
    mRecorder.Clear();
    RenderDevice::SetTexture(16, nullptr);
    // A negative stage has to be dropped as well. A signed comparison against 16 alone would let
    // it through.
    RenderDevice::SetTexture(-1, nullptr);
    EXPECT_EQ(CountCalls("SetTexture("), 0u) << "stages 16 up are ignored";
    // A null texture does not unbind the stage: the device receives the black texture, so a shader
    // reading stage 3 has something defined to sample. ClearTexture below is the call that really
    // unbinds.
    RenderDevice::SetTexture(3, nullptr);
    EXPECT_EQ(RenderDevice::GetDevice()->State().textures[3], black->GetD3DTexture());
    // A texture object without a device texture counts as missing, just as a null pointer does.
    K7Texture empty; // no device texture
    RenderDevice::SetTexture(4, &empty);
    // The layer reports the substitute that was really bound, not the object the caller passed.
    EXPECT_EQ(RenderDevice::GetBoundTexture(4), black->GetD3DTexture());
    K7Texture *white = GetStaticWhiteTexture();
    RenderDevice::SetTexture(5, white);
    RenderDevice::SetTexture(5, white);
    EXPECT_EQ(CountCalls("SetTexture(5, "), 2u) << "the device is always called";
    // Clearing calls the device only for stages the cache holds.
    mRecorder.Clear();
    // The first call unbinds white and empties the cache entry. The second finds nothing for stage
    // 5 and stage 6 was not bound in this test, so three requests give one device call.
    RenderDevice::ClearTexture(5);
    RenderDevice::ClearTexture(5);
    RenderDevice::ClearTexture(6);
    EXPECT_EQ(Calls("SetTexture("), (std::vector<std::string>{"SetTexture(5, null) -> D3D_OK"}));
    EXPECT_EQ(RenderDevice::GetDevice()->State().textures[5], nullptr);
    // All sixteen stages go at a reset.
    RenderDevice::RequestReset();
    ASSERT_TRUE(RenderDevice::Create(nullptr));
    for (int stage = 0; stage < 16; ++stage)
        EXPECT_EQ(RenderDevice::GetBoundTexture(stage), nullptr) << stage;
}

TEST_F(RenderDeviceStateTest, SamplerWordsAreCachedForTheEffectsUntilMarkedUnknown) {
    K7SamplerStateBlock block;
    // No device is created in this test, as the cache works without one. A stage whose word is not
    // known answers false, which tells the caller that it cannot skip setting the sampler.
    EXPECT_FALSE(RenderDevice::GetCachedSamplerState(0, block));
    RenderDevice::SetCachedSamplerState(2, K7SamplerStateBlock(0x2111));
    ASSERT_TRUE(RenderDevice::GetCachedSamplerState(2, block));
    EXPECT_EQ(static_cast<uint32_t>(block.mData), 0x2111u);
    // Stage 16 is one past the last, so the write is dropped and the read answers false instead of
    // reaching past the sixteen entries.
    RenderDevice::SetCachedSamplerState(16, K7SamplerStateBlock(0x1));
    EXPECT_FALSE(RenderDevice::GetCachedSamplerState(16, block));
    // Marking the states unknown drops the words themselves, so stage 2 answers false again until
    // somebody stores a new one.
    RenderDevice::MarkSamplerStatesUnknown();
    EXPECT_FALSE(RenderDevice::GetCachedSamplerState(2, block));
}

TEST_F(RenderDeviceStateTest, StreamsIndicesAndDraws) {
    ASSERT_TRUE(CreateWindowed());
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    K7VertexBuffer positions;
    // Three vertices of 12 bytes, a float3 each, make the 36 bytes requested below. The wrapper is
    // filled by hand, so these fields and the buffer size have to agree.
    positions.mNumVerts = 3;
    positions.mVertSize = 12;
    ASSERT_EQ(device->CreateVertexBuffer(36, 0, 0, D3DPOOL_MANAGED, &positions.mpVertexBuffer, nullptr), D3D_OK);
    K7IndexBuffer indices;
    ASSERT_EQ(device->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM, &indices.mpIndexBuffer, nullptr), D3D_OK);
    RenderDevice::SetStreamSource(0, &positions);
    // Stream 12 lies just past the last one the layer handles. The request must leave both the
    // layer's record and the device untouched.
    RenderDevice::SetStreamSource(12, &positions);
    EXPECT_EQ(RenderDevice::GetStreamSource(0), &positions);
    EXPECT_EQ(RenderDevice::GetStreamSource(12), nullptr);
    EXPECT_EQ(device->State().streams[0].buffer, positions.mpVertexBuffer);
    // The stride comes from the buffer's mVertSize, since the caller passes none to
    // SetStreamSource.
    EXPECT_EQ(device->State().streams[0].stride, 12u);
    EXPECT_EQ(device->State().streams[12].buffer, nullptr) << "stream 12 and above are not the layer's to set";
    RenderDevice::SetIndices(&indices);
    EXPECT_EQ(device->State().indices, indices.mpIndexBuffer);
    // The layer keeps the pointer it was given, as GetStreamSource showed, and the buffer objects
    // are locals. Unbinding them before the test ends keeps the layer from holding pointers to
    // objects that are gone.
    RenderDevice::SetStreamSource(0, nullptr);
    EXPECT_EQ(device->State().streams[0].buffer, nullptr);
    RenderDevice::SetIndices(nullptr);
    // Primitive counts of the coloured-vertex path.
    const struct {
        // Lists divide and drop the remainder, so 5 line vertices give 2 lines and 7 triangle
        // vertices give 2 triangles. A line strip gives n - 1, triangle strips and fans n - 2. Too
        // few vertices give 0 and not a negative count, as with a fan of 1 or a line strip of 0,
        // and an unknown type such as 99 gives 0 too.
        D3DPRIMITIVETYPE type;
        int32_t vertices, primitives;
    } counts[] = {{D3DPT_POINTLIST, 5, 5},     {D3DPT_LINELIST, 5, 2},      {D3DPT_LINESTRIP, 5, 4},
                  {D3DPT_TRIANGLELIST, 7, 2},  {D3DPT_TRIANGLESTRIP, 6, 4}, {D3DPT_TRIANGLEFAN, 6, 4},
                  {D3DPT_TRIANGLEFAN, 1, 0},   {99, 6, 0},                  {D3DPT_LINESTRIP, 0, 0}};
    for (const auto &c : counts)
        EXPECT_EQ(RenderDevice::GetPrimitiveCount(c.type, c.vertices), c.primitives) << c.type << " " << c.vertices;
    // A vertex takes six 4-byte slots: three for the position, one for the packed colour and two
    // for the texture coordinates. That is the stride of 24 in the expected draw.
    float vertices[4 * 6] = {};
    // Direct3D 9 accepts draw calls only between BeginScene and EndScene.
    ASSERT_TRUE(RenderDevice::BeginScene());
    mRecorder.Clear();
    RenderDevice::DrawColoredVertices(D3DPT_TRIANGLESTRIP, vertices, 4);
    RenderDevice::DrawColoredVertices(D3DPT_TRIANGLESTRIP, vertices, 1); // no primitive: no draw
    RenderDevice::EndScene();
    // 0x142 is the position flag 0x002, the diffuse colour 0x040 and one texture coordinate set
    // 0x100. It appears once although two draws were asked for.
    EXPECT_EQ(Calls("SetFVF("), (std::vector<std::string>{"SetFVF(0x00000142) -> D3D_OK"}));
    EXPECT_EQ(Calls("DrawPrimitiveUP("), (std::vector<std::string>{"DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, data, 24) -> D3D_OK"}));
}

// The coloured draws set their vertex format only when the device holds another input: after
// every step the device draws with the input that step needs, and the format is set exactly at
// the steps where it was not already in effect.
TEST_F(RenderDeviceStateTest, ColouredDrawsSetTheirFormatOnlyWhenTheDeviceHoldsAnother) {
    ASSERT_TRUE(CreateWindowed());
    // This has to match the format DrawColoredVertices sets, because it is compared with what the
    // device holds after each draw.
    constexpr DWORD kFixedFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    float vertices[4 * 6] = {};
    enum Step { eDraw, eDeclaration, eReset, eReleaseDeclarations, eClearCaches };
    // The order of the rows matters, since each one starts from the input the previous one left. A
    // draw expects the format call when something other than a draw came before it, or when it is
    // the first row.
    const struct {
        Step step;
        bool formatSet; // whether this step issues SetFVF
    } steps[] = {
        {eDraw, true},                 // a new device: nothing assumed
        {eDraw, false},                // the same format
        {eDraw, false},
        {eDeclaration, false},         // an effect's declaration replaces it
        {eDraw, true},
        {eDraw, false},
        {eReset, false},               // a reset device has its default input
        {eDraw, true},
        {eDraw, false},
        {eReleaseDeclarations, false}, // the declarations released: the input is unbound
        {eDraw, true},
        {eClearCaches, false},         // the caches emptied (device creation)
        {eDraw, true},
        {eDeclaration, false},
        {eDeclaration, false},
        {eDraw, true},
    };
    int index = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(index++);
        switch (s.step) {
        case eDraw:
            // Nothing is prepared here. The draw itself comes after the switch, inside the scene
            // and after the recorder is cleared.
            break;
        case eDeclaration:
            RenderDevice::SetVertexDeclaration(0x003);
            break;
        case eReset:
            RenderDevice::RequestReset();
            ASSERT_TRUE(RenderDevice::Create(nullptr));
            break;
        case eReleaseDeclarations:
            RenderDevice::ReleaseVertexDeclarations();
            break;
        case eClearCaches:
            // This empties the layer's records but does not change the device, so the next line
            // changes the device directly. A layer that still believed its format was bound would
            // then draw with no input set.
            RenderDevice::ClearDeviceStateCaches();
            // What the caches stand for is gone with them: a declaration behind their back.
            RenderDevice::GetDevice()->SetVertexDeclaration(nullptr);
            break;
        }
        ASSERT_TRUE(RenderDevice::BeginScene());
        // Clearing after the switch leaves out the calls of the step's preparation, so the counts
        // below cover what happens inside the scene.
        mRecorder.Clear();
        if (s.step == eDraw)
            RenderDevice::DrawColoredVertices(D3DPT_TRIANGLESTRIP, vertices, 4);
        RenderDevice::EndScene();
        EXPECT_EQ(CountCalls("SetFVF("), s.formatSet ? 1u : 0u);
        const D3D9DeviceState &device = RenderDevice::GetDevice()->State();
        if (s.step == eDraw) {
            EXPECT_EQ(CountCalls("DrawPrimitiveUP("), 1u);
            EXPECT_EQ(device.fvf, kFixedFormat) << "the draw saw another input";
            ASSERT_NE(device.declaration, nullptr);
            // Setting a vertex format makes the device derive an equivalent declaration, here with
            // one element each for position, colour and texture coordinates.
            EXPECT_EQ(device.declaration->Elements().size(), 3u);
        } else if (s.step == eDeclaration) {
            // A declaration and a vertex format replace each other on the device. Once a
            // declaration is bound the format reads 0, so the next coloured draw has to set its
            // own again.
            EXPECT_EQ(device.fvf, 0u);
        }
    }
}

TEST_F(RenderDeviceStateTest, MatricesAreKeptAndHandedToTheDevice) {
    ASSERT_TRUE(CreateWindowed());
    Matrix4 world = Matrix4::Identity();
    // Row 3 holds the translation under Direct3D's row-vector convention, so this moves the world
    // by 5 along x. The three matrices differ from one another, so a mix-up of the setters would
    // show.
    world.m[3][0] = 5.0f;
    Matrix4 view = Matrix4::Scale(2.0f, 3.0f, 4.0f);
    Matrix4 projection = Matrix4::UniformScale(0.5f);
    RenderDevice::SetWorldMatrix(world);
    RenderDevice::SetViewMatrix(view);
    RenderDevice::SetProjectionMatrix(projection);
    // The stored matrix has a place of its own. It gets the same contents as the view matrix, and
    // GetStoredMatrix reads it back below.
    RenderDevice::StoreMatrix(view);
    const D3D9DeviceState &device = RenderDevice::GetDevice()->State();
    // The comparison is byte for byte, so the matrix must arrive without being transposed or
    // recomputed.
    EXPECT_EQ(std::memcmp(device.world.m, world.m, sizeof(world.m)), 0);
    EXPECT_EQ(std::memcmp(device.view.m, view.m, sizeof(view.m)), 0);
    EXPECT_EQ(std::memcmp(device.projection.m, projection.m, sizeof(projection.m)), 0);
    EXPECT_EQ(RenderDevice::GetWorldMatrix().m[3][0], 5.0f);
    EXPECT_EQ(RenderDevice::GetViewMatrix().m[1][1], 3.0f);
    EXPECT_EQ(RenderDevice::GetStoredMatrix().m[2][2], 4.0f);
}

TEST_F(RenderDeviceStateTest, PoppedTargetsWriteSRGBOnlyToTheBackBufferWithGammaOn) {
    for (bool gamma : {false, true}) {
        SCOPED_TRACE(gamma ? "gamma on" : "gamma off");
        // gtest has already run SetUp once, so each round closes that fixture and opens a fresh
        // one. The second gamma setting needs a device created anew.
        TearDown();
        SetUp();
        PropertySet options;
        options.SetKeyValue<bool>(Symbol("Gamma Correct"), gamma);
        // The options must be written before the device is created, because creation is what turns
        // them into mbGammaCorrect, checked right below.
        WriteRenderOptions(options);
        ASSERT_TRUE(CreateWindowed());
        ASSERT_EQ(RenderDevice::GetState().mbGammaCorrect, gamma);
        K7RenderTarget *target = RenderDevice::AcquireRenderTarget(64, 64, 1);
        ASSERT_NE(target, nullptr);
        // This saves the back buffer and its depth buffer, which the last two pops bring back.
        RenderDevice::PushRenderTarget();
        RenderDevice::PushDepthBuffer();
        EXPECT_EQ(RenderDevice::GetRenderTargetStackDepth(), 1);
        mRecorder.Clear();
        // Into the target (sRGB field 1, so sRGB writes follow the gamma switch), depth detached,
        // cleared to a colour.
        RenderDevice::SetRenderTarget(target, true, true, 1.0f, 0.0f, 0.0f, 1.0f, 0);
        EXPECT_EQ(StatesSet(), (std::vector<std::string>{gamma ? "D3DRS_SRGBWRITEENABLE=1" : "D3DRS_SRGBWRITEENABLE=0"}));
        EXPECT_EQ(CountCalls("SetDepthStencilSurface(null)"), 1u);
        // Red and alpha of 1.0 become 0xFF each, which gives 0xFFFF0000. The flag 1 clears colour
        // alone, as the depth surface has just been detached.
        EXPECT_EQ(Calls("Clear("), (std::vector<std::string>{"Clear(0, null, 0x00000001, 0xFFFF0000, 1, 0) -> D3D_OK"}));
        // Pushed while the target is current: popping it turns sRGB writes off.
        RenderDevice::PushRenderTarget();
        mRecorder.Clear();
        // The stack holds the back buffer with the target on top, so the first pop returns the
        // target. Setting that same target directly followed the gamma switch, whereas popping it
        // sends 0 in both rounds.
        RenderDevice::PopRenderTarget();
        EXPECT_EQ(StatesSet(), (std::vector<std::string>{"D3DRS_SRGBWRITEENABLE=0"}));
        // The back buffer: on only with gamma.
        mRecorder.Clear();
        RenderDevice::PopRenderTarget();
        EXPECT_EQ(StatesSet(), (std::vector<std::string>{gamma ? "D3DRS_SRGBWRITEENABLE=1" : "D3DRS_SRGBWRITEENABLE=0"}));
        EXPECT_EQ(RenderDevice::GetDevice()->State().renderTargets[0], RenderDevice::GetState().mpBackBuffer);
        RenderDevice::PopDepthBuffer();
        // SetRenderTarget detached the depth surface, so a surface being bound here shows that the
        // pop brought back the saved one.
        EXPECT_NE(RenderDevice::GetDevice()->State().depthStencil, nullptr);
        // Empty stacks pop nothing.
        mRecorder.Clear();
        RenderDevice::PopRenderTarget();
        RenderDevice::PopDepthBuffer();
        // An unmatched pop makes no device call at all, so it also leaves the sRGB state as it
        // was.
        EXPECT_TRUE(mRecorder.Lines().empty());
        RenderDevice::ReleaseRenderTarget(target);
    }
}

TEST_F(RenderDeviceStateTest, TheBackBufferIsCopiedIntoATarget) {
    ASSERT_TRUE(CreateWindowed(128, 64));
    // One target matches the 128 by 64 back buffer and the other is smaller in both directions,
    // which leads to two different copy rectangles.
    K7RenderTarget *same = RenderDevice::AcquireRenderTarget(128, 64, 1);
    K7RenderTarget *smaller = RenderDevice::AcquireRenderTarget(32, 16, 1);
    ASSERT_NE(same, nullptr);
    ASSERT_NE(smaller, nullptr);
    mRecorder.Clear();
    RenderDevice::CopyBackBufferToTarget(same);
    RenderDevice::CopyBackBufferToTarget(smaller);
    std::vector<std::string> copies = Calls("StretchRect(");
    ASSERT_EQ(copies.size(), 2u);
    // At equal size a null rectangle stands for the whole surface. The smaller target gets an
    // explicit one of its own size, from 0,0 to 32,16.
    EXPECT_NE(copies[0].find("null"), std::string::npos) << copies[0];
    EXPECT_NE(copies[1].find("{0,0,32,16}"), std::string::npos) << copies[1];
    // Every reference taken was given back: the device can still be reset.
    RenderDevice::ReleaseRenderTarget(same);
    RenderDevice::ReleaseRenderTarget(smaller);
    // Direct3D 9 refuses a reset while default-pool surfaces are still referenced, so a reference
    // kept by either copy would make the Create below fail.
    RenderDevice::RequestReset();
    EXPECT_TRUE(RenderDevice::Create(nullptr));
}

} // namespace
