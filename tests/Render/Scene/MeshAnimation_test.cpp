// The mesh object's animation: texture parameters driven by mixers (slot per kind, refusals, the
// texture-name and visibility thresholds, two controllers on one parameter), vertex animation
// blended over the mesh's rest samples into the object's buffers (the mesh's samples untouched,
// negligible weights skipped, copies bounded by the buffer), the streams a triangle set draws
// with, and the per-vertex alpha stream (painting, averaging, a new buffer's contents).
// Expected numbers are worked out here from the blend and paint formulas, not read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Mixers/VertexSampleMixer.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Animation/Mixers/MixerTestSupport.h"
#include "tests/Core/DrainedPool.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

namespace {

using mixer_test::FixedValue;

// The mesh, its positions stream and the "whole" animation all span 20 vertices. That leaves
// untouched vertices on both sides of "blink", which covers 10 to 14, so a write outside its range
// shows up.
constexpr int32_t kVerts = 20;

// Vertex 3 rests at (3, 6.5, -3). Neighbours lie sqrt(1 + 4 + 1), about 2.45, apart, and the
// painting tests rely on this: a radius of 1 around one vertex reaches no other. The values are
// exact in a float, so unblended vertices can be compared with EXPECT_EQ.
Vector3 RestPoint(int32_t i) { return Vector3(float(i), float(2 * i) + 0.5f, -float(i)); }
// The index is ignored and is there only so that the function fits the pointer SamplesOf takes.
Vector3 RestNormal(int32_t) { return Vector3(0.0f, 1.0f, 0.0f); }

// Builds a sample of n vectors by calling make(i) for each index, then hands the record to the
// sample type S. Since make is a plain function pointer, a lambda passed here must not capture
// anything. The index counts from the start of the sample, not of the mesh, so an animation
// starting at vertex 10 gets make(0) for vertex 10.
template <class S> S SamplesOf(int32_t n, Vector3 (*make)(int32_t)) {
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    // The record is created empty, so it is given its n entries before the loop writes them by
    // index.
    record->Resize(n);
    for (int32_t i = 0; i < n; ++i)
        record->SetVector(i, make(i));
    return S(record);
}

// The count is in floats, not bytes, and data must hold at least that many. The result is a copy,
// so a snapshot taken before a pass stays as it was whatever the pass writes.
std::vector<float> Floats(const void *data, size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), data, count * sizeof(float));
    return out;
}

// Fixture for a mesh object on a recording device. A test builds the mesh with MakeMesh, makes
// values with Value, offers them through AddTexture or AddVertex, and runs
// ApplyAnimatedTextureValues or ApplyVertexAnimation. It then checks the texture instance's
// fields, or the buffer bytes through Locked. The device has to be up before MakeMesh, which
// initialises a vertex buffer.
class MeshAnimation : public mixer_test::MixerFixture {
protected:
    void SetUp() override {
        mixer_test::MixerFixture::SetUp();
        InitializeAllMetaClassDescriptions();
        RenderDevice::ResetProcessDefaults();
        // A fatal failure here ends SetUp and Google Test skips the test body, so no test runs
        // without a device. The device is given a pointer to mRecorder, which as a member outlives
        // the Shutdown in TearDown.
        ASSERT_TRUE(RenderDevice::CreateRecording(
            {.mWindowSize = Vector2(64.0f, 64.0f), .mbResourcesOnly = false, .mpCallRecorder = &mRecorder}));
    }
    void TearDown() override {
        // The order matters: the object holds device buffers and handles to cached assets, so it
        // goes before the cache, and both go before the device shuts down.
        mObject.reset();
        mCache.reset();
        RenderFrameHeap::Reset();
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
        mixer_test::MixerFixture::TearDown();
    }

    // A mesh of kVerts vertices (positions stream and rest samples of them), two vertex
    // animations ("blink" from 10, 5 vertices; "whole" from 0, all), textures "moss" and
    // "bark", cached as "crate.d3dmesh" and bound to a new object.
    D3DMesh *MakeMesh(int32_t animatedCount = kVerts) {
        // The parameter sets mAnimatedVertexCount and the length of the rest samples, while the
        // positions stream and "whole" keep 20 vertices. MakeMesh(12) therefore gives an animation
        // that reaches past the animated buffers. The cache holds the mesh, and callers use the
        // returned pointer without deleting it.
        auto *mesh = new D3DMesh();
        mesh->mpPositions = new K7VertexBuffer();
        // Each vertex is 12 bytes, three floats. The checks in this method are EXPECT rather than
        // ASSERT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(mesh->mpPositions->Init(kVerts, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic));
        EXPECT_TRUE(mesh->mpPositions->Lock(false));
        for (int32_t i = 0; i < kVerts; ++i) {
            const Vector3 p = RestPoint(i);
            mesh->mpPositions->WriteVertex(i, &p);
        }
        mesh->mpPositions->Unlock();
        mesh->mAnimatedVertexCount = animatedCount;
        mesh->mRestPositions = SamplesOf<K7PositionSample>(animatedCount, RestPoint);
        mesh->mRestNormals = SamplesOf<K7NormalSample>(animatedCount, RestNormal);
        D3DMesh::VertexAnimation blink, whole;
        blink.mName = Symbol("blink");
        // Sample k of this animation lands on vertex 10 + k, so its five samples move vertices 10
        // to 14.
        blink.mStartIndex = 10;
        blink.mNumVertices = 5;
        whole.mName = Symbol("whole");
        whole.mStartIndex = 0;
        whole.mNumVertices = kVerts;
        mesh->mVertexAnimations.Add(blink);
        mesh->mVertexAnimations.Add(whole);
        // The cache is made before the handles below, which find their objects in it by name.
        mCache = std::make_unique<ObjCacheMgr>();
        mCache->AddCachedObject(String("crate.d3dmesh"), mesh);
        // "rock" is cached but gets no texture instance, so it is a loadable texture that the name
        // test can switch to.
        for (const char *name : {"moss.d3dtx", "bark.d3dtx", "rock.d3dtx"})
            mCache->AddCachedObject(String(name), new K7Texture());
        mObject = std::make_unique<RenderObject_Mesh>(nullptr);
        // The handle is assigned directly instead of through SetMesh, and the texture instances
        // are added by hand in the loop below. That fixes their order: "moss" is instance 0, which
        // Moss() depends on, and "bark" is instance 1.
        mObject->mhD3DMesh = Handle<D3DMesh>(String("crate.d3dmesh"));
        for (const char *name : {"moss", "bark"}) {
            RenderObject_Mesh::TextureInstance instance;
            instance.mTextureName = String((std::string(name) + ".d3dtx").c_str());
            instance.mTextureNameSymbol = Symbol(name);
            instance.mhTexture = Handle<K7Texture>(String((std::string(name) + ".d3dtx").c_str()));
            // The size is read before Add, so the stored index equals the position the instance is
            // about to take.
            instance.mTextureIndex = mObject->mTextureInstances.GetSize();
            instance.mpOwner = mObject.get();
            mObject->mTextureInstances.Add(std::move(instance));
        }
        return mesh;
    }

    // Makes a value of fixed content that is addressed to a texture or vertex animation by name
    // and kind. Tests keep the raw pointer after adding it and change mValue or mContribution in
    // place; the next apply call sees the change without the value being added again.
    template <class T> FixedValue<T> *Value(const char *name, int kind, const T &v, float contribution = 1.0f) {
        auto *value = Own<FixedValue<T>>(v, contribution);
        value->mName = Symbol(name);
        // The kind travels in the top byte of the flags: 17 becomes 0x11000000 and 'A' becomes
        // 0x41000000. Going through uint8_t first confines a negative kind to that byte, so -1
        // arrives as kind 255.
        value->mFlags = uint32_t(uint8_t(kind)) << 24;
        return value;
    }
    // Returns the object's own answer, true if the value was accepted. AddVertex does the same for
    // vertex animations.
    bool AddTexture(PlaybackController *c, AnimationValueInterfaceBase *v) {
        return mObject->AddAnimatedTextureValue(c, Ptr<AnimationValueInterfaceBase>(v));
    }
    bool AddVertex(PlaybackController *c, AnimationValueInterfaceBase *v) {
        return mObject->AddAnimatedVertexValue(c, Ptr<AnimationValueInterfaceBase>(v));
    }
    RenderObject_Mesh::TextureInstance &Moss() { return mObject->mTextureInstances[0]; }

    // The bytes the device buffer holds (a lock of a dynamic buffer would discard them).
    static std::vector<float> Locked(K7VertexBuffer *buffer) {
        // Without a buffer the result is an empty vector, so a comparison of sizes or contents
        // fails instead of reading through a null pointer.
        if (buffer == nullptr || buffer->mpVertexBuffer == nullptr)
            return {};
        // The length is in bytes, so 20 positions of 12 bytes give 240 / 4 = 60 floats and 20
        // alphas of 4 bytes give 20.
        return Floats(buffer->mpVertexBuffer->Data(), buffer->mpVertexBuffer->Length() / 4);
    }
    // The console lines this object wrote.
    std::vector<std::string> MeshLines() {
        // Lines are picked by the class name inside them, so console output from other code does
        // not affect the counts and comparisons made here.
        std::vector<std::string> out;
        for (const std::string &line : Lines())
            if (line.find("RenderObject_Mesh") != std::string::npos)
                out.push_back(line);
        return out;
    }

    D3D9CallRecorder mRecorder;
    metastream_test::MemoryFileSystem mFs;
    std::unique_ptr<ObjCacheMgr> mCache;
    // Declared after the cache, so even without TearDown the object would be destroyed first.
    std::unique_ptr<RenderObject_Mesh> mObject;
};

// ---- Texture parameters ---------------------------------------------------------------------------

TEST_F(MeshAnimation, EachTextureKindDrivesItsOwnFieldAndOthersAreRefused) {
    MakeMesh();
    Ptr<PlaybackController> c = Ctl(1.0f);
    // The kind-to-field table, with a distinct value for each field.
    const struct {
        int kind;
        float RenderObject_Mesh::TextureInstance::*field;
    } table[] = {
        {17, &RenderObject_Mesh::TextureInstance::mOffsetU},      {18, &RenderObject_Mesh::TextureInstance::mOffsetV},
        {19, &RenderObject_Mesh::TextureInstance::mScaleU},       {20, &RenderObject_Mesh::TextureInstance::mScaleV},
        {24, &RenderObject_Mesh::TextureInstance::mShearU},       {25, &RenderObject_Mesh::TextureInstance::mShearV},
        {26, &RenderObject_Mesh::TextureInstance::mShearOriginU}, {27, &RenderObject_Mesh::TextureInstance::mShearOriginV},
        {21, &RenderObject_Mesh::TextureInstance::mRotate},       {28, &RenderObject_Mesh::TextureInstance::mRotateOriginU},
        {29, &RenderObject_Mesh::TextureInstance::mRotateOriginV},
    };
    // Controller and value both have weight 1, so each field should land exactly on its value, 10
    // for the first row and 20 for the last. Distinct values expose two kinds that write the same
    // field.
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_TRUE(AddTexture(c.get(), Value<float>("moss", table[i].kind, 10.0f + float(i)))) << table[i].kind;
    // 16 and 30 lie just outside the accepted kinds 17 to 29, and 'A' is a vertex animation's
    // kind. The value 99 appears in no expected result, so a refused value that got through would
    // be noticed.
    for (int refused : {16, 30, 0, int('A'), -1})
        EXPECT_FALSE(AddTexture(c.get(), Value<float>("moss", refused, 99.0f))) << refused;
    EXPECT_FALSE(AddTexture(c.get(), Value<float>("nothing", 17, 99.0f))) << "no texture of that name";
    EXPECT_FALSE(AddTexture(c.get(), Value<float>("", 17, 99.0f))) << "no name";
    mObject->ApplyAnimatedTextureValues();
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(Moss().*(table[i].field), 10.0f + float(i)) << table[i].kind;
    EXPECT_EQ(Moss().mAlpha, 1.0f) << "alpha has no slot";
    // The other texture is untouched.
    EXPECT_EQ(mObject->mTextureInstances[1].mRotate, 0.0f);
    EXPECT_EQ(mObject->mTextureInstances[1].mScaleU, 1.0f);
    EXPECT_EQ(MeshLines().size(), 0u) << "refusals are silent";
}

// Kind 21 comes straight after the two scales, 19 and 20, yet it has to reach the rotation. The
// scale is checked as well because its default of 1 would show a misplaced 0.75.
TEST_F(MeshAnimation, RotationIsKindTwentyOneNotTheUScale) {
    MakeMesh();
    Ptr<PlaybackController> c = Ctl(1.0f);
    ASSERT_TRUE(AddTexture(c.get(), Value<float>("moss", 21, 0.75f)));
    mObject->ApplyAnimatedTextureValues();
    EXPECT_EQ(Moss().mRotate, 0.75f);
    EXPECT_EQ(Moss().mScaleU, 1.0f);
}

TEST_F(MeshAnimation, APartialContributionMovesTheFieldPartWayThenAddsTheAdditivePart) {
    MakeMesh();
    Ptr<PlaybackController> c = Ctl(0.25f);
    FixedValue<float> *v = Value<float>("moss", 19, 3.0f);
    ASSERT_TRUE(AddTexture(c.get(), v));
    mObject->ApplyAnimatedTextureValues();
    // field = 1 + (3 - 1) x 0.25.
    EXPECT_FLOAT_EQ(Moss().mScaleU, 1.5f);
    mObject->ApplyAnimatedTextureValues();
    // The field is its own starting point, with no return to the default between frames. Repeated
    // calls approach the target: 1, then 1.5, then 1.5 + 1.5 x 0.25 = 1.875.
    EXPECT_FLOAT_EQ(Moss().mScaleU, 1.5f + (3.0f - 1.5f) * 0.25f) << "each frame starts from the last value";
}

TEST_F(MeshAnimation, TwoControllersOnOneParameterShareAMixerAndStoppingOneRemovesOnlyItsValues) {
    MakeMesh();
    Ptr<PlaybackController> first = Ctl(1.0f, 1), second = Ctl(1.0f, 5);
    ASSERT_TRUE(AddTexture(first.get(), Value<float>("moss", 24, 0.2f)));
    // Slot 4 belongs to kind 24 and slot 0 to kind 17. The raw pointer stays usable through the
    // whole test because the slot keeps its mixer even when the last value has gone.
    AnimationMixerBase *mixer = Moss().mValueSlots[4].Get();
    ASSERT_NE(mixer, nullptr);
    ASSERT_TRUE(AddTexture(second.get(), Value<float>("moss", 24, 0.6f)));
    EXPECT_EQ(Moss().mValueSlots[4].Get(), mixer) << "one mixer per parameter";
    // Both lists are counted because a value may sit in either one, and the test is about how many
    // the mixer holds.
    EXPECT_EQ(mixer->GetActiveValues().GetCount() + mixer->GetInactiveValues().GetCount(), 2);
    // This gives the first controller a value in a second slot. Removing the second controller
    // must leave it alone, and removing the first must then empty both mixers.
    ASSERT_TRUE(AddTexture(first.get(), Value<float>("moss", 17, 0.1f)));
    mObject->RemoveAnimatedValues(second.get());
    EXPECT_EQ(Moss().mValueSlots[4].Get(), mixer) << "the mixer stays";
    ASSERT_EQ(mixer->GetActiveValues().GetCount() + mixer->GetInactiveValues().GetCount(), 1);
    EXPECT_EQ(mixer->GetActiveValues().mpHead->mpController.get(), first.get());
    mObject->ApplyAnimatedTextureValues();
    EXPECT_FLOAT_EQ(Moss().mShearU, 0.2f) << "only the first controller's value is left";
    EXPECT_FLOAT_EQ(Moss().mOffsetU, 0.1f);
    // Removing the first empties both mixers; the fields keep their last values.
    mObject->RemoveAnimatedValues(first.get());
    EXPECT_EQ(mixer->GetActiveValues().GetCount() + mixer->GetInactiveValues().GetCount(), 0);
    mObject->ApplyAnimatedTextureValues();
    EXPECT_FLOAT_EQ(Moss().mShearU, 0.2f);
    EXPECT_FLOAT_EQ(Moss().mOffsetU, 0.1f);
}

// One value is edited step by step. The texture may change only if the name differs ignoring case,
// is not empty, can be loaded and has at least half weight. The last two steps differ only in the
// contribution, 0.4 against 0.5, which shows that the threshold itself counts as enough.
TEST_F(MeshAnimation, TheMixedTextureNameChangesTheTextureOnlyWhenItNamesAnotherUsableOne) {
    MakeMesh();
    Ptr<PlaybackController> c = Ctl(1.0f);
    FixedValue<String> *name = Value<String>("moss", 22, String("MOSS.D3DTX"));
    ASSERT_TRUE(AddTexture(c.get(), name));
    mObject->ApplyAnimatedTextureValues();
    EXPECT_EQ(std::string(Moss().mhTexture.GetObjectName().c_str()), "moss.d3dtx") << "same name ignoring case";
    name->mValue = String();
    mObject->ApplyAnimatedTextureValues();
    EXPECT_EQ(std::string(Moss().mhTexture.GetObjectName().c_str()), "moss.d3dtx") << "empty keeps the texture";
    name->mValue = String("missing.d3dtx");
    mObject->ApplyAnimatedTextureValues();
    EXPECT_EQ(std::string(Moss().mhTexture.GetObjectName().c_str()), "moss.d3dtx") << "not loadable";
    name->mValue = String("rock.d3dtx");
    name->mContribution = 0.4f;
    mObject->ApplyAnimatedTextureValues();
    EXPECT_EQ(std::string(Moss().mhTexture.GetObjectName().c_str()), "moss.d3dtx") << "below half weight";
    name->mContribution = 0.5f;
    mObject->ApplyAnimatedTextureValues();
    EXPECT_EQ(std::string(Moss().mhTexture.GetObjectName().c_str()), "rock.d3dtx");
}

TEST_F(MeshAnimation, VisibilityChangesFromHalfWeightUp) {
    MakeMesh();
    Ptr<PlaybackController> c = Ctl(1.0f);
    // The value says visible while the field says hidden, so false at half weight sets mbHidden
    // and true clears it.
    FixedValue<bool> *visible = Value<bool>("moss", 23, false, 0.4f);
    ASSERT_TRUE(AddTexture(c.get(), visible));
    mObject->ApplyAnimatedTextureValues();
    EXPECT_FALSE(Moss().mbHidden) << "0.4 changes nothing";
    visible->mContribution = 0.5f;
    mObject->ApplyAnimatedTextureValues();
    EXPECT_TRUE(Moss().mbHidden);
    visible->mValue = true;
    mObject->ApplyAnimatedTextureValues();
    EXPECT_FALSE(Moss().mbHidden);
}

TEST_F(MeshAnimation, AValueOfAnotherTypeThanItsSlotMixesIsRefused) {
    MakeMesh();
    Ptr<PlaybackController> c = Ctl(1.0f);
    EXPECT_FALSE(AddTexture(c.get(), Value<float>("moss", 22, 1.0f))) << "a texture slot takes names";
    EXPECT_FALSE(AddTexture(c.get(), Value<String>("moss", 17, String("x")))) << "an offset slot takes floats";
    // Slot 11 is the texture name's and slot 0 the U offset's. A refusal for the wrong type must
    // leave the slot empty, with no mixer left behind.
    EXPECT_FALSE(Moss().mValueSlots[11]);
    EXPECT_FALSE(Moss().mValueSlots[0]);
}

TEST_F(MeshAnimation, AMixerThatCouldNotBeMadeRefusesTheValue) {
    MakeMesh();
    Ptr<PlaybackController> c = Ctl(1.0f);
    FixedValue<float> *v = Value<float>("moss", 17, 1.0f);
    MemoryPool *pool = AnimationMixerBase::GetPool();
    ASSERT_NE(pool, nullptr);
    {
        // While this object is in scope the mixers' pool has nothing to give, so making the slot's
        // mixer fails. The inner braces end that before the second attempt, which offers the same
        // value again.
        DrainedPool drained(*pool);
        EXPECT_FALSE(AddTexture(c.get(), v));
    }
    EXPECT_FALSE(Moss().mValueSlots[0]) << "no mixer kept";
    EXPECT_TRUE(AddTexture(c.get(), v)) << "accepted once a mixer can be made";
}

TEST_F(MeshAnimation, AMeshThatCannotBeLoadedRefusesValuesWithOneLineEach) {
    mObject = std::make_unique<RenderObject_Mesh>(nullptr);
    // The cache is empty, so the mesh handle names something that cannot be found. Both add calls
    // must stop there, before any texture or animation name is looked up.
    mCache = std::make_unique<ObjCacheMgr>();
    mObject->mhD3DMesh = Handle<D3DMesh>(String("gone.d3dmesh"));
    Ptr<PlaybackController> c = Ctl(1.0f);
    EXPECT_FALSE(AddTexture(c.get(), Value<float>("moss", 17, 1.0f)));
    EXPECT_FALSE(AddVertex(c.get(), Value<K7PositionSample>("blink", 'A', K7PositionSample())));
    const std::vector<std::string> expected = {
        "0:RenderObject_Mesh::AddAnimatedTextureValue: Attempting to animate mesh \"gone.d3dmesh\", but the mesh "
        "could not be loaded.",
        "0:RenderObject_Mesh::AddAnimatedVertexValue: Attempting to animate mesh \"gone.d3dmesh\", but the mesh "
        "could not be loaded."};
    // (The recorder keeps lines without their line feed.)
    EXPECT_EQ(MeshLines(), expected);
}

// ---- Vertex animation ---------------------------------------------------------------------------

TEST_F(MeshAnimation, TheAnimatedBuffersAreMadeAsTheMeshAsksAndOnlyOnce) {
    // 16 differs from the 20 vertices of the positions stream, which shows that the buffers are
    // sized by mAnimatedVertexCount.
    MakeMesh(16);
    // Drops the calls made while the mesh was built, so that only buffers made by
    // CreateAnimatedVertexBuffers are counted below.
    mRecorder.Clear();
    mObject->CreateAnimatedVertexBuffers();
    ASSERT_TRUE(mObject->mpAnimatedPositions);
    ASSERT_TRUE(mObject->mpAnimatedNormals);
    for (K7VertexBuffer *buffer : {mObject->mpAnimatedPositions.get(), mObject->mpAnimatedNormals.get()}) {
        EXPECT_EQ(buffer->mNumVerts, 16);
        EXPECT_EQ(buffer->mVertSize, 12);
    }
    EXPECT_EQ(mObject->mpAnimatedPositions->mType, K7VertexBuffer::ePositions);
    EXPECT_EQ(mObject->mpAnimatedNormals->mType, K7VertexBuffer::eDirections);
    // The element array is indexed by what the stream carries: positions use entry 0, normals
    // entry 2 and the alpha stream entry 5.
    const K7VertexBuffer::VertexElement &p = mObject->mpAnimatedPositions->mElements[0];
    const K7VertexBuffer::VertexElement &n = mObject->mpAnimatedNormals->mElements[2];
    EXPECT_EQ((std::vector<int32_t>{p.mOffset, p.mComponentCount, p.mComponentType}), (std::vector<int32_t>{0, 3, 1}));
    EXPECT_EQ((std::vector<int32_t>{n.mOffset, n.mComponentCount, n.mComponentType}), (std::vector<int32_t>{0, 3, 1}));
    // The device saw two dynamic buffers of 16 x 12 bytes in the default pool.
    int made = 0;
    for (const std::string &line : mRecorder.Lines())
        if (line.rfind("CreateVertexBuffer(", 0) == 0) {
            ++made;
            EXPECT_NE(line.find("192"), std::string::npos) << line;
            // D3DUSAGE_DYNAMIC (0x200) with D3DUSAGE_WRITEONLY (0x8).
            EXPECT_NE(line.find("0x00000208"), std::string::npos) << line;
            EXPECT_NE(line.find("D3DPOOL_DEFAULT"), std::string::npos) << line;
        }
    EXPECT_EQ(made, 2);
    K7VertexBuffer *kept = mObject->mpAnimatedPositions.get();
    mObject->CreateAnimatedVertexBuffers();
    EXPECT_EQ(mObject->mpAnimatedPositions.get(), kept) << "existing buffers stay";
}

TEST_F(MeshAnimation, ANegligibleContributionLeavesTheMeshStreamsBound) {
    D3DMesh *mesh = MakeMesh();
    // The buffers exist and the set below asks for vertex animation, so the unset
    // mbPositionsAnimated flag is what keeps the mesh's own stream bound.
    mObject->CreateAnimatedVertexBuffers();
    Ptr<PlaybackController> c = Ctl(0.0000005f);
    ASSERT_TRUE(AddVertex(c.get(), Value<K7PositionSample>("whole", 'A', SamplesOf<K7PositionSample>(kVerts, RestNormal))));
    mObject->ApplyVertexAnimation();
    EXPECT_FALSE(mObject->mbPositionsAnimated);
    EXPECT_FALSE(mObject->mbNormalsAnimated);
    D3DMesh::TriangleSet set;
    set.mbVertexAnimation = true;
    K7RenderInst inst;
    mObject->BindVertexStreams(inst, *mesh, set);
    std::vector<K7VertexBuffer *> bound;
    for (K7RenderInst::VertexBufferLink *l = inst.mpVertexBuffers; l != nullptr; l = l->mpNext)
        bound.push_back(l->mpBuffer);
    EXPECT_NE(std::find(bound.begin(), bound.end(), mesh->mpPositions), bound.end());
    EXPECT_EQ(std::find(bound.begin(), bound.end(), mObject->mpAnimatedPositions.get()), bound.end());
}

TEST_F(MeshAnimation, AFullWeightAnimationFromVertexTenBlendsIntoAPrivateCopy) {
    D3DMesh *mesh = MakeMesh();
    mObject->CreateAnimatedVertexBuffers();
    const std::vector<float> restBefore = Floats(mesh->mRestPositions.GetSampleData()->GetItem(0), kVerts * 3);
    Ptr<PlaybackController> c = Ctl(1.0f);
    auto target = [](int32_t k) { return Vector3(100.0f + float(k), -5.0f, 7.0f); };
    ASSERT_TRUE(AddVertex(c.get(), Value<K7PositionSample>("blink", 'A', SamplesOf<K7PositionSample>(5, target))));
    mObject->ApplyVertexAnimation();
    EXPECT_TRUE(mObject->mbPositionsAnimated);
    EXPECT_FALSE(mObject->mbNormalsAnimated);
    EXPECT_EQ(Floats(mesh->mRestPositions.GetSampleData()->GetItem(0), kVerts * 3), restBefore)
        << "the mesh's samples are never written";
    // A count of 1 means the mesh is the sole holder again. A reference left over from the pass
    // would raise it.
    EXPECT_EQ(mesh->mRestPositions.GetSampleData()->GetRefCount(), 1) << "nothing of the pass holds them";
    const std::vector<float> written = Locked(mObject->mpAnimatedPositions.get());
    ASSERT_EQ(written.size(), size_t(kVerts * 3));
    for (int32_t i = 0; i < kVerts; ++i) {
        // Vertex 12 gets target(2) = (102, -5, 7), while vertex 15, the first after the range,
        // keeps its rest point (15, 30.5, -15).
        const Vector3 expect = i >= 10 && i < 15 ? target(i - 10) : RestPoint(i);
        EXPECT_EQ(written[3 * i], expect.x) << i;
        EXPECT_EQ(written[3 * i + 1], expect.y) << i;
        EXPECT_EQ(written[3 * i + 2], expect.z) << i;
    }
    // The animation covers only part of the mesh, so the pass needs one private copy of the rest
    // samples to blend into.
    EXPECT_EQ(mObject->mAccumulatorCopies, 1);
    // Bound in place of the mesh's positions for a set with vertex animation only.
    D3DMesh::TriangleSet animated, still;
    animated.mbVertexAnimation = true;
    K7RenderInst a, s;
    mObject->BindVertexStreams(a, *mesh, animated);
    mObject->BindVertexStreams(s, *mesh, still);
    auto has = [](const K7RenderInst &inst, K7VertexBuffer *buffer) {
        for (K7RenderInst::VertexBufferLink *l = inst.mpVertexBuffers; l != nullptr; l = l->mpNext)
            if (l->mpBuffer == buffer)
                return true;
        return false;
    };
    EXPECT_TRUE(has(a, mObject->mpAnimatedPositions.get()));
    EXPECT_FALSE(has(a, mesh->mpPositions));
    EXPECT_TRUE(has(s, mesh->mpPositions));
    EXPECT_FALSE(has(s, mObject->mpAnimatedPositions.get()));
}

TEST_F(MeshAnimation, PartialWeightsBlendAndNormalsGoToTheirOwnBuffer) {
    ASSERT_NE(MakeMesh(), nullptr);
    mObject->CreateAnimatedVertexBuffers();
    Ptr<PlaybackController> c = Ctl(0.25f);
    auto up = [](int32_t) { return Vector3(8.0f, 4.0f, -4.0f); };
    ASSERT_TRUE(AddVertex(c.get(), Value<K7PositionSample>("whole", 'A', SamplesOf<K7PositionSample>(kVerts, up))));
    auto side = [](int32_t) { return Vector3(1.0f, 0.0f, 0.0f); };
    ASSERT_TRUE(AddVertex(c.get(), Value<K7NormalSample>("blink", 'B', SamplesOf<K7NormalSample>(5, side))));
    // These three are refused for different reasons: an unknown kind, an unknown animation name,
    // and a position sample offered under the normals' kind.
    EXPECT_FALSE(AddVertex(c.get(), Value<K7PositionSample>("blink", 'C', K7PositionSample()))) << "kind";
    EXPECT_FALSE(AddVertex(c.get(), Value<K7PositionSample>("none", 'A', K7PositionSample()))) << "name";
    EXPECT_FALSE(AddVertex(c.get(), Value<K7PositionSample>("blink", 'B', K7PositionSample()))) << "normals kind, positions";
    mObject->ApplyVertexAnimation();
    ASSERT_TRUE(mObject->mbPositionsAnimated);
    ASSERT_TRUE(mObject->mbNormalsAnimated);
    const std::vector<float> positions = Locked(mObject->mpAnimatedPositions.get());
    for (int32_t i = 0; i < kVerts; ++i) {
        const Vector3 r = RestPoint(i);
        // For vertex 4, resting at (4, 8.5, -4), a quarter of the way to (8, 4, -4) gives (5,
        // 7.375, -4).
        EXPECT_FLOAT_EQ(positions[3 * i], r.x + 0.25f * (8.0f - r.x)) << i;
        EXPECT_FLOAT_EQ(positions[3 * i + 1], r.y + 0.25f * (4.0f - r.y)) << i;
        EXPECT_FLOAT_EQ(positions[3 * i + 2], r.z + 0.25f * (-4.0f - r.z)) << i;
    }
    // Normals: (0,1,0) toward (1,0,0) by 0.25 on vertices 10..14, unchanged elsewhere; the
    // normal mixer renormalises its own output, the blend here does not.
    const std::vector<float> normals = Locked(mObject->mpAnimatedNormals.get());
    for (int32_t i = 0; i < kVerts; ++i) {
        const bool moved = i >= 10 && i < 15;
        EXPECT_FLOAT_EQ(normals[3 * i], moved ? 0.25f : 0.0f) << i;
        EXPECT_FLOAT_EQ(normals[3 * i + 1], moved ? 0.75f : 1.0f) << i;
        EXPECT_FLOAT_EQ(normals[3 * i + 2], 0.0f) << i;
    }
}

TEST_F(MeshAnimation, AnAnimationPastTheBufferIsCopiedOnlyAsFarAsTheBufferHolds) {
    // The animated buffers hold 12 vertices, the animation "whole" reaches 20.
    D3DMesh *mesh = MakeMesh(12);
    mObject->CreateAnimatedVertexBuffers();
    Ptr<PlaybackController> c = Ctl(0.5f);
    auto far = [](int32_t k) { return Vector3(float(k), 0.0f, 0.0f); };
    ASSERT_TRUE(AddVertex(c.get(), Value<K7PositionSample>("whole", 'A', SamplesOf<K7PositionSample>(kVerts, far))));
    mObject->ApplyVertexAnimation();
    EXPECT_TRUE(mObject->mbPositionsAnimated);
    const std::vector<float> written = Locked(mObject->mpAnimatedPositions.get());
    // 12 vertices of three floats make 36, so the vertex checked next, number 11, is the last one
    // that fits.
    ASSERT_EQ(written.size(), size_t(12 * 3));
    EXPECT_FLOAT_EQ(written[3 * 11], RestPoint(11).x + 0.5f * (11.0f - RestPoint(11).x));
    EXPECT_EQ(mesh->mRestPositions.GetSampleData()->GetNumVerts(), 12);
    // Without buffers nothing is written and the mesh's streams stay in use.
    mObject->mpAnimatedPositions.reset();
    mObject->mpAnimatedNormals.reset();
    mObject->ApplyVertexAnimation();
    // The same pass set this flag to true a moment ago, so it is decided anew on each call and
    // does not stay on from an earlier frame.
    EXPECT_FALSE(mObject->mbPositionsAnimated);
}

TEST_F(MeshAnimation, OneFullWeightAnimationFromVertexZeroIsUsedWithoutACopy) {
    MakeMesh();
    mObject->CreateAnimatedVertexBuffers();
    Ptr<PlaybackController> c = Ctl(1.0f);
    // Taken before the first pass and compared after two, so scratch memory that a pass failed to
    // give back would show.
    const int32_t scratchBefore = ThreadScratch::Current().GetUsed();
    auto moved = [](int32_t k) { return Vector3(float(k), 1.0f, 2.0f); };
    ASSERT_TRUE(AddVertex(c.get(), Value<K7PositionSample>("whole", 'A', SamplesOf<K7PositionSample>(kVerts, moved))));
    mObject->ApplyVertexAnimation();
    mObject->ApplyVertexAnimation();
    EXPECT_EQ(mObject->mAccumulatorCopies, 0);
    const std::vector<float> written = Locked(mObject->mpAnimatedPositions.get());
    EXPECT_EQ(written[3 * 7], 7.0f);
    // Vertex 7 rests at z = -7, so a z of 2 proves the animated sample was written; its x is 7 in
    // both.
    EXPECT_EQ(written[3 * 7 + 2], 2.0f);
    EXPECT_EQ(ThreadScratch::Current().GetUsed(), scratchBefore) << "scratch positions put back";
}

TEST_F(MeshAnimation, TriangleStripStartsCloserThanTwoDrawNothing) {
    D3DMesh *mesh = MakeMesh();
    D3DMesh::TriangleSet set;
    // With no primitives of its own, the set's ranges come from the strip starts alone.
    set.mNumPrimitives = 0;
    // Five starts describe four strips, each running to the next start. A strip of n indices holds
    // n - 2 triangles, so 0 to 6 gives 4, while a gap below 3 gives none and must add no range.
    for (uint16_t start : {0, 6, 7, 7, 12})
        set.mTriStrips.Add(start);
    K7RenderInst inst;
    mObject->BindVertexStreams(inst, *mesh, set);
    std::vector<std::vector<int>> ranges;
    for (K7RenderInst::Range *r = inst.mpRanges; r != nullptr; r = r->mpNext)
        ranges.push_back({r->mPrimitiveType, static_cast<int>(r->mStart), static_cast<int>(r->mCount)});
    // Pairs (0,6) -> 4 triangles, (6,7) -> -1, (7,7) -> -2, (7,12) -> 3; ranges come out newest first.
    const std::vector<std::vector<int>> expected = {{5, 7, 3}, {5, 0, 4}};
    EXPECT_EQ(ranges, expected);
}

// ---- The alpha stream ----------------------------------------------------------------------------

TEST_F(MeshAnimation, PaintingRaisesAlphaByTheSquaredFalloffWithinTheRadiusOnly) {
    D3DMesh *mesh = MakeMesh();
    mObject->CreateAlphaBuffer();
    ASSERT_TRUE(mObject->mpAlphaBuffer);
    EXPECT_EQ(mObject->mpAlphaBuffer->mNumVerts, kVerts);
    EXPECT_EQ(mObject->mpAlphaBuffer->mVertSize, 4);
    EXPECT_EQ(mObject->mpAlphaBuffer->mType, K7VertexBuffer::eVertexAlpha);
    const K7VertexBuffer::VertexElement &e = mObject->mpAlphaBuffer->mElements[5];
    EXPECT_EQ((std::vector<int32_t>{e.mOffset, e.mComponentCount, e.mComponentType}), (std::vector<int32_t>{0, 1, 1}));
    // Every vertex at 0.2.
    ASSERT_TRUE(mObject->mpAlphaBuffer->Lock(false));
    for (int32_t i = 0; i < kVerts; ++i) {
        const float a = 0.2f;
        mObject->mpAlphaBuffer->WriteVertex(i, &a);
    }
    mObject->mpAlphaBuffer->Unlock();
    // Radius 0 changes nothing.
    mObject->AdjustAlphaBuffer(RestPoint(3), 0.0f, 1.0f);
    EXPECT_EQ(Locked(mObject->mpAlphaBuffer.get()), std::vector<float>(kVerts, 0.2f));
    // Vertex 3 at distance 0.5 from the centre, radius 1, amount 1: 0.2 + (1 - 0.5)^2 = 0.45.
    // Every other vertex is more than 2 away.
    const Vector3 centre = RestPoint(3) + Vector3(0.3f, 0.4f, 0.0f);
    mObject->AdjustAlphaBuffer(centre, 1.0f, 1.0f);
    std::vector<float> expected(kVerts, 0.2f);
    expected[3] = 0.45f;
    const std::vector<float> got = Locked(mObject->mpAlphaBuffer.get());
    for (int32_t i = 0; i < kVerts; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-6f) << i;
    // Clamped to [0, 1] both ways.
    mObject->AdjustAlphaBuffer(centre, 1.0f, 100.0f);
    EXPECT_EQ(Locked(mObject->mpAlphaBuffer.get())[3], 1.0f);
    mObject->AdjustAlphaBuffer(centre, 1.0f, -100.0f);
    EXPECT_EQ(Locked(mObject->mpAlphaBuffer.get())[3], 0.0f);
    EXPECT_EQ(mesh->mpVertexAlpha, nullptr) << "the mesh's own stream is not touched";
}

TEST_F(MeshAnimation, ANewAlphaBufferStartsFromTheMeshStreamOrOpaque) {
    D3DMesh *mesh = MakeMesh();
    mObject->CreateAlphaBuffer();
    EXPECT_EQ(Locked(mObject->mpAlphaBuffer.get()), std::vector<float>(kVerts, 1.0f)) << "opaque without a stream";
    // A mesh stream of 0.5 everywhere: the average is 0.5 with or without the object's buffer.
    ASSERT_TRUE(mesh->CreateVertexAlphaBuffer());
    ASSERT_TRUE(mesh->mpVertexAlpha->Lock(false));
    for (int32_t i = 0; i < kVerts; ++i) {
        const float a = 0.5f;
        mesh->mpVertexAlpha->WriteVertex(i, &a);
    }
    mesh->mpVertexAlpha->Unlock();
    // Without the object's buffer the average comes from the mesh's stream, 20 x 0.5 / 20. The
    // buffer made next must start as a copy of that stream.
    mObject->mpAlphaBuffer.reset();
    EXPECT_FLOAT_EQ(mObject->GetAverageAlpha(), 0.5f);
    mObject->CreateAlphaBuffer();
    EXPECT_EQ(Locked(mObject->mpAlphaBuffer.get()), std::vector<float>(kVerts, 0.5f));
    EXPECT_FLOAT_EQ(mObject->GetAverageAlpha(), 0.5f);
    // Bound instead of the mesh's stream.
    D3DMesh::TriangleSet set;
    K7RenderInst inst;
    mObject->BindVertexStreams(inst, *mesh, set);
    bool own = false, meshs = false;
    for (K7RenderInst::VertexBufferLink *l = inst.mpVertexBuffers; l != nullptr; l = l->mpNext) {
        own = own || l->mpBuffer == mObject->mpAlphaBuffer.get();
        meshs = meshs || l->mpBuffer == mesh->mpVertexAlpha;
    }
    EXPECT_TRUE(own);
    EXPECT_FALSE(meshs);
}

TEST_F(MeshAnimation, WithoutItsOwnBufferTheMeshStreamIsPaintedAndAMeshWithoutVerticesAveragesZero) {
    D3DMesh *mesh = MakeMesh();
    // With no buffer of its own the object paints the mesh's stream, which the mesh makes on
    // demand with 1 everywhere. Other objects that show this mesh without their own buffer would
    // draw the same paint.
    mObject->AdjustAlphaBuffer(RestPoint(0), 1.0f, -1.0f);
    ASSERT_NE(mesh->mpVertexAlpha, nullptr) << "the mesh made its stream to paint";
    // The painted stream is drawn: bound in the alpha stream's slot (the stream the mesh made has
    // no element of its own until then).
    {
        D3DMesh::TriangleSet set;
        K7RenderInst inst;
        mObject->BindVertexStreams(inst, *mesh, set);
        bool painted = false, ones = false;
        for (K7RenderInst::VertexBufferLink *l = inst.mpVertexBuffers; l != nullptr; l = l->mpNext) {
            painted = painted || l->mpBuffer == mesh->mpVertexAlpha;
            ones = ones || (l->mpBuffer != nullptr && l->mpBuffer == GetConstantOneStream());
        }
        EXPECT_TRUE(painted);
        EXPECT_FALSE(ones);
        const K7VertexBuffer::VertexElement &e = mesh->mpVertexAlpha->mElements[5];
        EXPECT_EQ(e.mOffset, 0);
        EXPECT_EQ(e.mComponentCount, 1);
        EXPECT_EQ(e.mComponentType, 1);
    }
    // Vertex 0 at distance 0: 1 - 1 = 0; the others keep 1. Average (19 x 1 + 0) / 20.
    EXPECT_FLOAT_EQ(mObject->GetAverageAlpha(), 19.0f / 20.0f);
    EXPECT_FALSE(mObject->mpAlphaBuffer);
    // No vertices at all.
    delete mesh->mpPositions;
    // Cleared because a dangling pointer would still look like a live positions stream to
    // GetAverageAlpha.
    mesh->mpPositions = nullptr;
    // With no vertices the average has to be 0 and not the NaN of 0 / 0, which would fail this
    // comparison.
    EXPECT_EQ(mObject->GetAverageAlpha(), 0.0f);
    mObject->CreateAlphaBuffer();
    EXPECT_EQ(mObject->GetAverageAlpha(), 0.0f);
}

TEST_F(MeshAnimation, TheConstantOneStreamStandsInForAMissingAlphaStream) {
    D3DMesh *mesh = MakeMesh();
    D3DMesh::TriangleSet set;
    K7RenderInst inst;
    mObject->BindVertexStreams(inst, *mesh, set);
    bool one = false;
    // Links without a buffer are skipped, since a null one would otherwise match a null constant
    // stream and pass the test.
    for (K7RenderInst::VertexBufferLink *l = inst.mpVertexBuffers; l != nullptr; l = l->mpNext)
        one = one || (l->mpBuffer != nullptr && l->mpBuffer == GetConstantOneStream());
    EXPECT_TRUE(one);
}

} // namespace
