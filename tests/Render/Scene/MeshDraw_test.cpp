// The mesh object's draw: which render passes a triangle set takes part in, with which effect slot
// and which changes to its render-state key (every row of the pass table, each from a fixture set
// made to meet exactly that row's condition), opaque and alpha-blended sets, the alpha pre-pass,
// cull modes of mirrored and double-sided sets, depth writes of 3D alpha, shadow-map renders,
// dynamic light maps, movies, the packed shadow colour, the cartoon outline values, the shared
// lights block of a simple-lights mesh, octree-carrying sets, the bone palette (bounded, identity
// where nothing valid was written) and a culled skinned mesh that still poses; and a steady frame
// that builds only the blocks it must and asks the engine heap for nothing.
// Expected triples come from the pass table written out below as data, not from the draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Heap.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/Octree_Triangles.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/K7CullingMode.h"
#include "Render/Scene/K7EffectLightsInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Sound/MoviePlayer.h"
#include "tests/Render/Device/RecordingEffect.h"
#include "tests/Scene/CameraTestSupport.h"

using namespace camera_test;

namespace {

using Field = K7RenderStateBlock::Field;

constexpr int32_t kMovieSlot = 100;

// A culling mode that sees nothing.
class BlindCulling : public K7CullingModeInterface {
public:
    bool IsTriangleSetVisible(RenderObjectInterface *, const D3DMesh::TriangleSet &, Camera *) override { return false; }
    bool IsObjectVisible(RenderObjectInterface *, Camera *) override { return false; }
};

// One added instance: its pass, the slot its effect stands for, and the key fields that differ
// from the set's own key.
struct Added {
    int32_t pass;
    int32_t slot;
    std::map<int, uint32_t> changes;
    bool operator==(const Added &o) const { return pass == o.pass && slot == o.slot && changes == o.changes; }
    bool operator<(const Added &o) const { return std::tie(pass, slot, changes) < std::tie(o.pass, o.slot, o.changes); }
};
std::ostream &operator<<(std::ostream &out, const Added &a) {
    out << "(pass " << a.pass << ", slot " << a.slot << ",";
    for (const auto &[field, value] : a.changes)
        out << " f" << field << "=" << value;
    return out << ")";
}

constexpr uint32_t Bit(int n) { return 1u << n; }

// The pass table, row by row: pass, effect slot and key changes. A change value kAlphaDepth
// stands for the set's alpha depth write, kShadowColour for the packed scene shadow colour, and
// a pass of kShadowPass for 8 with high-quality shadows, else 7.
constexpr uint32_t kAlphaDepth = 0xA0000000u, kShadowColour = 0xC0000000u;
constexpr int32_t kShadowPass = -7;
struct Row {
    int32_t pass;
    int32_t slot;
    std::map<int, uint32_t> changes;
};
const std::map<int, Row> &PassTable() {
    static const std::map<int, Row> table = {
        {1, {10, 9, {}}},
        {2, {0, 0, {}}},
        {3, {10, 10, {{3, kAlphaDepth}, {4, 4}}}},
        {4, {13, 13, {{3, kAlphaDepth}, {4, 4}}}},
        {5, {12, 12, {{3, 0}, {2, 1}}}},
        {6, {11, 11, {{19, kShadowColour}}}},
        {7, {3, 3, {}}},
        {8, {5, 5, {}}},
        {9, {4, 4, {}}},
        {10, {18, 18, {}}},
        {11, {19, 19, {}}},
        {12, {20, 20, {}}},
        {13, {22, 22, {}}},
        {14, {23, 23, {}}},
        {15, {21, 21, {}}},
        {16, {kShadowPass, kShadowPass, {{19, kShadowColour}}}},
        {17, {14, 14, {}}},
        {18, {6, 6, {}}},
        {19, {16, 16, {}}},
        {20, {1, 1, {}}},
        {21, {2, kShadowPass, {{14, 15}}}},
    };
    return table;
}

class MeshDraw : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        K7RenderStateBlock::InitializeLayout();
        RenderDevice::GetState().mBackBufferWidth = 1024;
        RenderDevice::GetState().mBackBufferHeight = 768;
        mpScene = OpenRoom({{"cam", Vector3(0, 0, -10)}}, {}, {"probe"});
        ASSERT_NE(mpScene, nullptr);
        mpCamera = CameraOf("cam");
        ASSERT_NE(mpCamera, nullptr);
        mpAgent = FindAgent("probe");
        ASSERT_NE(mpAgent, nullptr);
        for (int32_t slot = 0; slot < D3DMesh::TriangleSet::kPassCount; ++slot) {
            auto *binary = new K7EffectBinary(0, 0, 0);
            binary->SetEffect(new effect_test::RecordingEffect());
            mSlotOf[binary->GetEffect()] = slot;
            const String name(("slot" + std::to_string(slot) + ".k7fxb").c_str());
            mpCache->AddCachedObject(name, binary);
            mSlots[slot] = Handle<K7EffectBinary>(name);
        }
        mpCache->AddCachedObject(String("probe.d3dtx"), new K7Texture());
        mpCache->AddCachedObject(String("other.d3dtx"), new K7Texture());
    }
    void TearDown() override {
        mObjects.clear();
        // The light reads its agent as it goes; the agent goes with the scene below.
        mpLight.reset();
        for (Handle<K7EffectBinary> &slot : mSlots)
            slot.Clear();
        mpScene = nullptr;
        mManager.ClearAll();
        RenderFrameHeap::Reset();
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderDevice::GetState().mBackBufferWidth = 800;
        RenderDevice::GetState().mBackBufferHeight = 450;
        CameraFixture::TearDown();
    }

    // A mesh of `sets` triangle sets, each with every slot's effect, a unit bounding sphere, its
    // diffuse texture "probe" and the given alpha mode; filed under `name`.
    D3DMesh *MakeMesh(const char *name, int32_t sets = 1, int32_t alphaMode = BlendMode::eNormal) {
        auto *mesh = new D3DMesh();
        mesh->mName = name;
        mesh->mDiffuseTextureNames.Add(String("probe.d3dtx"));
        mesh->mBoundingBox.mMin = Vector3(-1, -1, -1);
        mesh->mBoundingBox.mMax = Vector3(1, 1, 1);
        for (int32_t i = 0; i < sets; ++i) {
            D3DMesh::TriangleSet set;
            set.mAlphaMode = alphaMode;
            set.mDiffuseTextureIndex = 0;
            set.mBoundingSphere.mCenter = Vector3(0, 0, 0);
            set.mBoundingSphere.mRadius = 1.0f;
            set.mBoundingBox = mesh->mBoundingBox;
            set.mNumPrimitives = 2;
            set.mMaxVertIndex = 3;
            for (int32_t slot = 0; slot < D3DMesh::TriangleSet::kPassCount; ++slot)
                set.mPassEffects[slot] = mSlots[slot];
            mesh->mTriangleSets.Add(set);
        }
        // The sets' effects count as chosen for the current quality.
        mesh->mEffectQualityLevel = K7EffectManager::GetQualityLevel();
        mpCache->AddCachedObject(String(name), mesh);
        return mesh;
    }

    // A mesh object of the probe agent showing the mesh (not bound to the agent's keys).
    RenderObject_Mesh *MakeObject(const char *meshName) {
        auto object = std::make_unique<RenderObject_Mesh>(nullptr);
        object->mpAgent = mpAgent;
        object->SetMesh(Handle<D3DMesh>(String(meshName)));
        object->mZFunc.mZTestType = ZTestFunction::eLess; // not the depth-test value of passes 10 and 13
        object->mbCulling = false;
        mObjects.push_back(std::move(object));
        return mObjects.back().get();
    }

    // A shadow-casting point light in the "default" group, listed with the scene's shadow lights.
    void AddShadowLight() {
        mpLight = std::make_unique<LightInstance>(mpScene, mpAgent);
        mpLight->mLightType.mLightType = LightType::ePointShadows;
        mpScene->GetLightGroup(Symbol("default"), true)->AddLight(mpLight.get());
        // Listed as drawn this frame, without maps: receivers take the shadow passes, and the
        // shadow block binds no map.
        mpScene->mShadowMaps.AddLight(mpLight.get()).mbHasShadowMaps = true;
    }

    void Render(RenderObject_Mesh *object, uint32_t mask, K7CullingModeInterface *culling = nullptr) {
        const RenderObjectContext context{&mManager, mask, mpCamera, culling, false};
        object->Render(context);
    }
    void NextFrame() {
        mManager.ClearAll();
        RenderFrameHeap::Reset();
        mApp.SetFrameIndex(mApp.GetFrameIndex() + 1);
    }

    // The set's own key, written out from the submission's rules.
    static K7RenderStateBlock SetKey(const RenderObject_Mesh &o, const D3DMesh::TriangleSet &set, int32_t blend,
                                     bool mirrored) {
        K7RenderStateBlock key = K7RenderStateBlock::GetDefault();
        key.SetField(Field::eZEnable, o.mbZTest ? 1 : 0);
        key.SetField(Field::eZWriteEnable, o.mbZWrite ? 1 : 0);
        key.SetField(Field::eZFunc, static_cast<uint32_t>(o.mZFunc.mZTestType));
        key.SetField(Field::eCullMode, set.mbDoubleSided && !set.mbToonRendering ? 1u : mirrored ? 3u : 2u);
        key.SetBlendMode(blend, o.mbConstantAlpha && o.mAlphaStreamValue >= 0.0f && o.mAlphaStreamValue < 1.0f);
        key.SetField(Field::eColorWriteEnable, 7);
        return key;
    }

    // The effect manager up with a recording "Movie" effect (type 7) standing for kMovieSlot.
    void InstallMovieEffect() {
        ASSERT_TRUE(K7EffectManager::Create());
        auto *binary = new K7EffectBinary(7, 0, 0);
        binary->SetEffect(new effect_test::RecordingEffect());
        mSlotOf[binary->GetEffect()] = kMovieSlot;
        mpCache->AddCachedObject(K7EffectManager::GetVariantFileName(7, 0, 0), binary);
    }

    // The slot an instance's effect stands for (-1: none or another effect).
    int32_t SlotOf(const K7RenderInst *inst) const {
        const auto found = mSlotOf.find(inst->mpEffect);
        return found != mSlotOf.end() ? found->second : -1;
    }

    // Every instance of every pass, against the key `base`.
    std::vector<Added> Collect(const K7RenderStateBlock &base) const {
        std::vector<Added> out;
        for (int32_t pass = 0; pass < K7RenderInstManager::kPassCount; ++pass)
            for (K7RenderInst *inst = mManager.GetPassHead(pass); inst != nullptr; inst = inst->mpNext) {
                Added added{pass, SlotOf(inst), {}};
                for (int field = 0; field < K7RenderStateBlock::kFieldCount; ++field)
                    if (inst->mRenderState.GetField(field) != base.GetField(field))
                        added.changes[field] = inst->mRenderState.GetField(field);
                out.push_back(added);
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<int32_t> Passes() const {
        std::vector<int32_t> out;
        for (int32_t pass = 0; pass < K7RenderInstManager::kPassCount; ++pass)
            for (int32_t n = mManager.GetPassCount(pass); n > 0; --n)
                out.push_back(pass);
        return out;
    }

    Scene *mpScene = nullptr;
    Camera *mpCamera = nullptr;
    Agent *mpAgent = nullptr;
    Handle<K7EffectBinary> mSlots[D3DMesh::TriangleSet::kPassCount];
    std::vector<std::unique_ptr<RenderObject_Mesh>> mObjects;
    std::unique_ptr<LightInstance> mpLight;
    K7RenderInstManager mManager;
    std::map<const K7Effect *, int32_t> mSlotOf;
};

// ---- The pass table ------------------------------------------------------------------------------

TEST_F(MeshDraw, EveryRowOfThePassTableAddsItsPassSlotAndKeyChanges) {
    AddShadowLight();
    mpScene->mShadowColor = Color(0.5f, 0.25f, 1.0f, 1.0f);
    mpCamera->mbDOFEnabled = true;
    struct Case {
        int row;
        uint32_t mask;
        int32_t alphaMode;
        std::function<void(RenderObject_Mesh &, D3DMesh &, D3DMesh::TriangleSet &)> configure;
    };
    auto nothing = [](RenderObject_Mesh &, D3DMesh &, D3DMesh::TriangleSet &) {};
    auto cartoon = [](RenderObject_Mesh &o, D3DMesh &, D3DMesh::TriangleSet &) { o.mbFXCartoon = true; };
    auto glowing = [](RenderObject_Mesh &, D3DMesh &, D3DMesh::TriangleSet &s) { s.mGlowIntensity = 0.5f; };
    // Shadows fall on skinned meshes without the shadow culling test.
    auto receiving = [](RenderObject_Mesh &, D3DMesh &m, D3DMesh::TriangleSet &) { m.mbDeformable = true; };
    auto dynamicMap = [](RenderObject_Mesh &, D3DMesh &m, D3DMesh::TriangleSet &s) {
        m.mbDeformable = true;
        s.mParameterMask.Set(73);
    };
    const Case cases[] = {
        {1, Bit(9), BlendMode::eAlpha, [](RenderObject_Mesh &o, D3DMesh &, D3DMesh::TriangleSet &) { o.mbZ3DAlpha = true; }},
        {2, Bit(0), BlendMode::eNormal, nothing},
        {3, Bit(10), BlendMode::eAlpha, nothing},
        {4, Bit(13), BlendMode::eAlpha,
         [](RenderObject_Mesh &o, D3DMesh &, D3DMesh::TriangleSet &) {
             o.mbZWriteAlpha = true;
             o.mbZWrite = false;
         }},
        {5, Bit(12), BlendMode::eAlpha,
         [](RenderObject_Mesh &o, D3DMesh &, D3DMesh::TriangleSet &s) {
             s.mGlowIntensity = 0.5f;
             o.mbZTest = false;
         }},
        {6, Bit(11), BlendMode::eAlpha, receiving},
        {7, Bit(3), BlendMode::eNormal, nothing},
        {8, Bit(5), BlendMode::eNormal, nothing},
        {9, Bit(4), BlendMode::eNormal, glowing},
        {10, Bit(18), BlendMode::eNormal, cartoon},
        {11, Bit(19), BlendMode::eNormal, cartoon},
        {12, Bit(20), BlendMode::eNormal, cartoon},
        {13, Bit(22), BlendMode::eNormal, cartoon},
        {14, Bit(23), BlendMode::eNormal, nothing},
        {15, Bit(21), BlendMode::eNormal, cartoon},
        {16, Bit(7), BlendMode::eNormal, receiving},
        {17, Bit(14), BlendMode::eNormal, glowing},
        {18, Bit(6), BlendMode::eNormal, [](RenderObject_Mesh &o, D3DMesh &, D3DMesh::TriangleSet &) { o.mbCastShadows = true; }},
        {19, Bit(16), BlendMode::eNormal, [](RenderObject_Mesh &o, D3DMesh &, D3DMesh::TriangleSet &) { o.mbCast2DShadows = true; }},
        {20, Bit(1), BlendMode::eNormal, dynamicMap},
        // Row 21 receives through mask bit 7, whose own row a dynamic light map keeps out.
        {21, Bit(2) | Bit(7), BlendMode::eNormal, dynamicMap},
    };
    for (bool highQuality : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("row " + std::to_string(c.row) + (highQuality ? " high quality" : ""));
            const std::string name = "row" + std::to_string(c.row) + (highQuality ? "hq" : "") + ".d3dmesh";
            D3DMesh *mesh = MakeMesh(name.c_str(), 1, c.alphaMode);
            RenderObject_Mesh *object = MakeObject(name.c_str());
            object->mbHighQualityShadow = highQuality;
            c.configure(*object, *mesh, mesh->mTriangleSets[0]);
            ASSERT_EQ(object->mTriangleSetInstances.size(), 1u);
            ASSERT_EQ(object->mTriangleSetInstances[0].mBlendMode, c.alphaMode);
            Render(object, c.mask);

            const Row &row = PassTable().at(c.row);
            const int32_t shadowPass = highQuality ? 8 : 7;
            Added expected{row.pass == kShadowPass ? shadowPass : row.pass, row.slot == kShadowPass ? shadowPass : row.slot, {}};
            for (const auto &[field, value] : row.changes)
                expected.changes[field] = value == kAlphaDepth ? (object->mbZWriteAlpha ? 1u : 0u)
                                          : value == kShadowColour ? 0xFF7F3FFFu
                                                                   : value;
            // A change to the value the key has already is no change.
            const K7RenderStateBlock base = SetKey(*object, mesh->mTriangleSets[0], c.alphaMode, false);
            for (auto it = expected.changes.begin(); it != expected.changes.end();)
                it = base.GetField(it->first) == it->second ? expected.changes.erase(it) : std::next(it);
            EXPECT_EQ(Collect(base), std::vector<Added>{expected});
            NextFrame();
        }
    }
}

// ---- Opaque and alpha-blended sets -------------------------------------------------------------

TEST_F(MeshDraw, AnOpaqueSetWritingDepthDrawsThePrePassAndTheMainPass) {
    MakeMesh("opaque.d3dmesh");
    RenderObject_Mesh *object = MakeObject("opaque.d3dmesh");
    Render(object, Bit(0) | Bit(3));
    EXPECT_EQ(Collect(SetKey(*object, object->mhD3DMesh.GetObject()->mTriangleSets[0], 0, false)),
              (std::vector<Added>{{0, 0, {}}, {3, 3, {}}}));
    NextFrame();
    object->mbColorWrite = false;
    Render(object, Bit(0) | Bit(3));
    EXPECT_EQ(Passes(), (std::vector<int32_t>{0})) << "without colour writes only the depth pre-pass";
}

TEST_F(MeshDraw, BlendModesAlphaTestIsOpaqueAndConstantOrForcedAlphaBlends) {
    struct Case {
        const char *what;
        int32_t alphaMode;
        bool constantAlpha, forceAlpha;
        int32_t pass;
    } cases[] = {
        {"normal", BlendMode::eNormal, false, false, 3},
        {"alpha test", BlendMode::eAlphaTest, false, false, 3},
        {"alpha", BlendMode::eAlpha, false, false, 10},
        {"add", BlendMode::eAdd, false, false, 10},
        {"normal under constant alpha", BlendMode::eNormal, true, false, 10},
        {"alpha test under forced alpha", BlendMode::eAlphaTest, false, true, 10},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "blend" + std::to_string(n++) + ".d3dmesh";
        MakeMesh(name.c_str(), 1, c.alphaMode);
        RenderObject_Mesh *object = MakeObject(name.c_str());
        object->mbConstantAlpha = c.constantAlpha;
        object->mAlphaStreamValue = c.constantAlpha ? 0.5f : -1.0f;
        object->mbForceAsAlpha = c.forceAlpha;
        Render(object, Bit(3) | Bit(10));
        EXPECT_EQ(Passes(), (std::vector<int32_t>{c.pass}));
        NextFrame();
    }
}

TEST_F(MeshDraw, DepthSortedAlphaSubmitsAlphaSetsTwiceAndTheOnlyBitNineMaskOnce) {
    D3DMesh *mesh = MakeMesh("glass.d3dmesh", 3, BlendMode::eAlpha);
    mesh->mTriangleSets[2].mOverride3DAlpha = true;
    RenderObject_Mesh *object = MakeObject("glass.d3dmesh");
    object->mbZ3DAlpha = true;
    ASSERT_TRUE(object->UsesZ3DAlpha());
    // The first loop's mask alone: exactly one pass-10 instance of slot 9 per set.
    Render(object, Bit(9));
    std::vector<Added> alone = Collect(SetKey(*object, mesh->mTriangleSets[0], BlendMode::eAlpha, false));
    EXPECT_EQ(alone, (std::vector<Added>(3, Added{10, 9, {}})));
    NextFrame();
    // With mask bit 10 sets 0 and 1 go through both loops (slot 9, then slot 10); set 2 only the
    // second, which adds slot 10 (bit 9 is not in the context's mask).
    Render(object, Bit(10));
    int slot9 = 0, slot10 = 0;
    for (K7RenderInst *inst = mManager.GetPassHead(10); inst != nullptr; inst = inst->mpNext)
        (SlotOf(inst) == 9 ? slot9 : slot10) += 1;
    EXPECT_EQ(slot9, 2);
    EXPECT_EQ(slot10, 3);
    EXPECT_EQ(mManager.CountInsts(0xFFFFFFu), 5);
}

TEST_F(MeshDraw, CullModesOfMirroredAndDoubleSidedSets) {
    struct Case {
        const char *what;
        Vector3 axisScale;
        int32_t diffuseIndex;
        bool doubleSided, toon;
        uint32_t cull;
    } cases[] = {
        {"plain", Vector3(1, 1, 1), 0, false, false, 2},
        {"mirrored with a texture instance", Vector3(-1, 1, 1), 0, false, false, 3},
        {"mirrored twice", Vector3(-1, -1, 1), 0, false, false, 2},
        {"mirrored without a texture instance", Vector3(-1, 1, 1), -1, false, false, 2},
        {"double-sided", Vector3(1, 1, 1), 0, true, false, 1},
        {"double-sided and mirrored", Vector3(-1, 1, 1), 0, true, false, 1},
        {"double-sided toon, mirrored", Vector3(-1, 1, 1), 0, true, true, 3},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "cull" + std::to_string(n++) + ".d3dmesh";
        D3DMesh *mesh = MakeMesh(name.c_str());
        mesh->mTriangleSets[0].mDiffuseTextureIndex = c.diffuseIndex;
        mesh->mTriangleSets[0].mbDoubleSided = c.doubleSided;
        mesh->mTriangleSets[0].mbToonRendering = c.toon;
        RenderObject_Mesh *object = MakeObject(name.c_str());
        object->mAxisScale = c.axisScale;
        Render(object, Bit(3));
        ASSERT_EQ(mManager.CountInsts(0xFFFFFFu), 1);
        K7RenderInst *inst = mManager.GetPassHead(3);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->mRenderState.GetField(Field::eCullMode), c.cull);
        NextFrame();
    }
}

TEST_F(MeshDraw, ConstantAlphaOfExactlyOneWritesDepthInTheAlphaPasses) {
    mpCamera->mbDOFEnabled = true;
    struct Case {
        float alpha;
        bool z3d;
        uint32_t depthWrite;
        bool partial;
    } cases[] = {{1.0f, true, 1, false}, {0.0f, true, 1, true}, {0.5f, true, 0, true}, {1.0f, false, 0, false}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.alpha) + (c.z3d ? " 3D alpha" : ""));
        const std::string name = "constant" + std::to_string(n++) + ".d3dmesh";
        D3DMesh *mesh = MakeMesh(name.c_str());
        RenderObject_Mesh *object = MakeObject(name.c_str());
        object->mbConstantAlpha = true;
        object->mAlphaStreamValue = c.alpha;
        object->mbZ3DAlpha = c.z3d;
        object->mbZWriteAlpha = false;
        Render(object, Bit(10) | Bit(13));
        K7RenderStateBlock blended = SetKey(*object, mesh->mTriangleSets[0], BlendMode::eNormal, false);
        blended.SetField(Field::eZWriteEnable, c.depthWrite);
        blended.SetField(Field::eZFunc, 4);
        K7RenderInst *alpha = mManager.GetPassHead(10);
        ASSERT_NE(alpha, nullptr);
        EXPECT_EQ(alpha->mRenderState, blended);
        // The blend fields follow the force-alpha argument (partial constant alpha).
        K7RenderStateBlock forced = K7RenderStateBlock::GetDefault(), plain = forced;
        forced.SetBlendMode(BlendMode::eNormal, true);
        plain.SetBlendMode(BlendMode::eNormal, false);
        EXPECT_EQ(alpha->mRenderState.GetField(Field::eAlphaBlendEnable),
                  (c.partial ? forced : plain).GetField(Field::eAlphaBlendEnable));
        // Depth of field adds the pass-13 copy when the depth is written or 3D alpha pre-draws.
        K7RenderInst *dof = mManager.GetPassHead(13);
        if (c.depthWrite == 1) {
            ASSERT_NE(dof, nullptr);
            EXPECT_EQ(dof->mRenderState, blended);
        } else {
            EXPECT_EQ(dof, nullptr);
        }
        NextFrame();
    }
}

// ---- Shadows, light maps, movies ------------------------------------------------------------------

TEST_F(MeshDraw, AShadowMapRenderDrawsOnlyCastersOfAShadowLitGroup) {
    MakeMesh("caster.d3dmesh");
    RenderObject_Mesh *object = MakeObject("caster.d3dmesh");
    object->mbCastShadows = true;
    const uint32_t mask = Bit(6) | Bit(3) | Bit(0);
    // No shadow-casting light in the group yet: nothing at all.
    Render(object, mask);
    EXPECT_EQ(mManager.CountInsts(0xFFFFFFu), 0);
    NextFrame();
    AddShadowLight();
    Render(object, mask);
    EXPECT_EQ(Passes(), (std::vector<int32_t>{0, 3, 6}));
    NextFrame();
    // The set's own switch off: nothing, whatever the other bits ask.
    object->mhD3DMesh.GetObject()->mTriangleSets[0].mCastShadows = false;
    Render(object, mask);
    EXPECT_EQ(mManager.CountInsts(0xFFFFFFu), 0);
    NextFrame();
    // The object's switch off ("Cast Shadow"): the set goes on but no shadow-map instance.
    object->mhD3DMesh.GetObject()->mTriangleSets[0].mCastShadows = true;
    object->mbCastShadows = false;
    Render(object, Bit(6));
    EXPECT_EQ(mManager.CountInsts(0xFFFFFFu), 0);
}

// Sets of one object in two lighting groups, in turn: each set receives shadows (and is drawn
// into the shadow map) by its own group's lights, whatever group the set before it had; and a
// light that changes groups between frames changes which sets do.
TEST_F(MeshDraw, EachSetReceivesAndCastsByItsOwnLightingGroup) {
    D3DMesh *mesh = MakeMesh("groups.d3dmesh", 4);
    mesh->mbDeformable = true; // shadows fall on skinned meshes without the shadow culling test
    mesh->mDiffuseTextureNames.Add(String("other.d3dtx"));
    for (int32_t i = 0; i < 4; ++i)
        mesh->mTriangleSets[i].mDiffuseTextureIndex = i % 2;
    RenderObject_Mesh *object = MakeObject("groups.d3dmesh");
    ASSERT_EQ(object->mTextureInstances.GetSize(), 2);
    object->mTextureInstances[0].mLightingGroup = Symbol("default");
    object->mTextureInstances[1].mLightingGroup = Symbol("plain");
    object->mbCastShadows = true;
    AddShadowLight();
    // Which sets took a pass, by the group their lights block was lit from.
    auto countsByGroup = [&](int32_t pass) {
        std::map<std::string, int> counts;
        const LightGroup *defaultGroup = mpScene->GetLightGroup(Symbol("default"), false);
        for (K7RenderInst *inst = mManager.GetPassHead(pass); inst != nullptr; inst = inst->mpNext) {
            const auto *lights = static_cast<const K7EffectLightsInterface *>(
                inst->mpParameters[K7EffectParameterInterface::eLights]);
            ++counts[lights != nullptr && lights->mpLightGroup == defaultGroup ? "default" : "other"];
        }
        return counts;
    };
    // The view (main and shadow-receiving passes), then the shadow map's render.
    auto frame = [&](const std::map<std::string, int> &receiving, const std::map<std::string, int> &casting) {
        Render(object, Bit(3) | Bit(7));
        EXPECT_EQ(mManager.GetPassCount(3), 4);
        EXPECT_EQ(countsByGroup(7), receiving);
        NextFrame();
        Render(object, Bit(6));
        EXPECT_EQ(countsByGroup(6), casting);
        EXPECT_EQ(mManager.CountInsts(0xFFFFFFu), mManager.GetPassCount(6));
        NextFrame();
    };
    frame({{"default", 2}}, {{"default", 2}});
    // The light moves to the other group: now the other two sets.
    mpScene->GetLightGroup(Symbol("default"), false)->RemoveLight(mpLight.get());
    mpScene->GetLightGroup(Symbol("plain"), true)->AddLight(mpLight.get());
    frame({{"other", 2}}, {{"other", 2}});
    // In no group: no set receives or casts.
    mpScene->GetLightGroup(Symbol("plain"), false)->RemoveLight(mpLight.get());
    frame({}, {});
}

TEST_F(MeshDraw, DynamicLightMapSetsGoToPassesOneAndTwoNeverToTheShadowPasses) {
    AddShadowLight();
    const uint32_t mask = Bit(1) | Bit(2) | Bit(7) | Bit(8) | Bit(11);
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic ? "dynamic light map" : "plain");
        const std::string name = dynamic ? "dynamic.d3dmesh" : "plain.d3dmesh";
        D3DMesh *mesh = MakeMesh(name.c_str());
        mesh->mbDeformable = true;
        if (dynamic)
            mesh->mTriangleSets[0].mParameterMask.Set(73);
        Render(MakeObject(name.c_str()), mask);
        EXPECT_EQ(Passes(), (dynamic ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{7}));
        NextFrame();
    }
}

TEST_F(MeshDraw, APlayingMovieReplacesOnlyTheMainAndAlphaEffects) {
    ASSERT_NO_FATAL_FAILURE(InstallMovieEffect());
    MoviePlayer player;
    player.SetHasFrame(true);
    for (int32_t alphaMode : {BlendMode::eNormal, BlendMode::eAlpha}) {
        SCOPED_TRACE(alphaMode);
        const std::string name = "movie" + std::to_string(alphaMode) + ".d3dmesh";
        D3DMesh *mesh = MakeMesh(name.c_str(), 1, alphaMode);
        mesh->mTriangleSets[0].mGlowIntensity = 1.0f;
        RenderObject_Mesh *object = MakeObject(name.c_str());
        object->mTextureInstances[0].mpMoviePlayer = &player;
        Render(object, Bit(3) | Bit(4) | Bit(10) | Bit(12) | Bit(14));
        std::map<int32_t, int32_t> slots;
        for (int32_t pass = 0; pass < K7RenderInstManager::kPassCount; ++pass)
            if (K7RenderInst *inst = mManager.GetPassHead(pass))
                slots[pass] = SlotOf(inst);
        if (alphaMode == BlendMode::eNormal)
            EXPECT_EQ(slots, (std::map<int32_t, int32_t>{{3, kMovieSlot}, {4, 4}, {14, 14}}));
        else
            EXPECT_EQ(slots, (std::map<int32_t, int32_t>{{10, kMovieSlot}, {12, 12}, {14, 14}}));
        NextFrame();
        // Without a frame the set's own effects.
        player.SetHasFrame(false);
        Render(object, Bit(3) | Bit(10));
        ASSERT_EQ(mManager.CountInsts(0xFFFFFFu), 1);
        K7RenderInst *inst = mManager.GetPassHead(alphaMode == BlendMode::eNormal ? 3 : 10);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(SlotOf(inst), alphaMode == BlendMode::eNormal ? 3 : 10);
        player.SetHasFrame(true);
        object->mTextureInstances[0].mpMoviePlayer = nullptr;
        NextFrame();
    }
    K7EffectManager::Shutdown();
}

// A movie frame with an alpha plane blends over what is behind it: an opaque or alpha-tested set
// showing it is drawn in the alpha pass with the movie effect and alpha blending; without the
// plane it stays in the opaque pass.
TEST_F(MeshDraw, AMovieWithAlphaIsDrawnBlendedWhateverTheSetsMode) {
    ASSERT_NO_FATAL_FAILURE(InstallMovieEffect());
    MoviePlayer player;
    player.SetHasFrame(true);
    K7Texture alpha;
    for (int32_t alphaMode : {BlendMode::eNormal, BlendMode::eAlphaTest}) {
        SCOPED_TRACE(alphaMode);
        const std::string name = "alphamovie" + std::to_string(alphaMode) + ".d3dmesh";
        MakeMesh(name.c_str(), 1, alphaMode);
        RenderObject_Mesh *object = MakeObject(name.c_str());
        object->mTextureInstances[0].mpMoviePlayer = &player;
        player.SetPlaneTexture(MoviePlayer::kAlphaPlane, &alpha);
        Render(object, Bit(3) | Bit(10));
        ASSERT_EQ(mManager.CountInsts(0xFFFFFFu), 1);
        K7RenderInst *inst = mManager.GetPassHead(10);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(SlotOf(inst), kMovieSlot);
        // Blending on, source alpha over inverse source alpha (Direct3D 9's 5 and 6), no alpha test.
        EXPECT_EQ(inst->mRenderState.GetField(K7RenderStateBlock::eAlphaBlendEnable), 1u);
        EXPECT_EQ(inst->mRenderState.GetField(K7RenderStateBlock::eSrcBlend), 5u);
        EXPECT_EQ(inst->mRenderState.GetField(K7RenderStateBlock::eDestBlend), 6u);
        EXPECT_EQ(inst->mRenderState.GetField(K7RenderStateBlock::eAlphaTestEnable), 0u);
        NextFrame();
        player.SetPlaneTexture(MoviePlayer::kAlphaPlane, nullptr);
        Render(object, Bit(3) | Bit(10));
        ASSERT_EQ(mManager.CountInsts(0xFFFFFFu), 1);
        ASSERT_NE(mManager.GetPassHead(3), nullptr) << "without alpha, opaque";
        EXPECT_EQ(SlotOf(mManager.GetPassHead(3)), kMovieSlot);
        object->mTextureInstances[0].mpMoviePlayer = nullptr;
        NextFrame();
    }
    K7EffectManager::Shutdown();
}

TEST_F(MeshDraw, TheShadowColourPacksBlueGreenRedAlphaTruncated) {
    struct Case {
        Color colour;
        uint32_t packed;
    } cases[] = {
        // 1 x 255 = 255 blue, 0.25 x 255 = 63.75 green, 0.5 x 255 = 127.5 red, 255 alpha.
        {Color(0.5f, 0.25f, 1.0f, 1.0f), 0xFF7F3FFFu},
        {Color(0.0f, 0.0f, 0.0f, 0.0f), 0x00000000u},
        {Color(1.0f, 0.0f, 0.0f, 0.5f), 0x7FFF0000u},
        // Out of range and NaN stay in their byte.
        {Color(2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f), 0xFFFF0000u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RenderObject_Mesh::PackShadowColor(c.colour), c.packed);
    // The scene's colour reaches the shadow-receiving pass's key.
    AddShadowLight();
    mpScene->mShadowColor = Color(0.5f, 0.25f, 1.0f, 1.0f);
    D3DMesh *mesh = MakeMesh("receiver.d3dmesh");
    mesh->mbDeformable = true;
    Render(MakeObject("receiver.d3dmesh"), Bit(7));
    K7RenderInst *inst = mManager.GetPassHead(7);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->mRenderState.GetField(Field::eBlendFactor), 0xFF7F3FFFu);
    EXPECT_NE(inst->mpParameters[K7EffectParameterInterface::eShadows], nullptr);
}

// ---- Object set-up ------------------------------------------------------------------------------

TEST_F(MeshDraw, CartoonOutlineValues) {
    // Size 0.5: a = (1 - 0.5 + 0.01) x 10 = 5.1; half width 512; wa = 1024 / 512 x 0.002 x 5.1 =
    // 0.0204. Colour size 0.25: b = 7.6, wb = 0.0304.
    const RenderObject_Mesh::CartoonOutline near =
        RenderObject_Mesh::ComputeCartoonOutline(0.5f, 0.25f, 0.002f, 1024, 1.0f);
    EXPECT_NEAR(near.mOutlineReciprocal, 1.0 / 0.0204, 1e-3);
    EXPECT_NEAR(near.mOutlineReciprocal, 49.02, 0.01);
    EXPECT_NEAR(near.mColorEdgeReciprocal, 1.0 / 0.0304, 1e-3);
    EXPECT_EQ(near.mConstant, 1.0f);
    // z 1.0: 1.0 - 1.5 raised to 0.01, then 3.01.
    EXPECT_FLOAT_EQ(near.mDepthStart, 0.01f);
    EXPECT_FLOAT_EQ(near.mDepthEnd, 3.01f);
    const RenderObject_Mesh::CartoonOutline far = RenderObject_Mesh::ComputeCartoonOutline(0.5f, 0.5f, 0.002f, 1024, 5.0f);
    EXPECT_FLOAT_EQ(far.mDepthStart, 3.5f);
    EXPECT_FLOAT_EQ(far.mDepthEnd, 6.5f);
    // Sizes are clamped to 0..1: 2 counts as 1 (a = 0.1), -1 as 0 (a = 10.1).
    EXPECT_NEAR(RenderObject_Mesh::ComputeCartoonOutline(2.0f, -1.0f, 0.002f, 1024, 1.0f).mOutlineReciprocal,
                1.0 / (2.0 * 0.002 * 0.1), 1e-2);
    EXPECT_NEAR(RenderObject_Mesh::ComputeCartoonOutline(2.0f, -1.0f, 0.002f, 1024, 1.0f).mColorEdgeReciprocal,
                1.0 / (2.0 * 0.002 * 10.1), 1e-3);

    // Before any cartoon mesh draws: 1, 1, 1, 0, 3.
    RenderGlobalParams::ResetAfterEffectSettings();
    const RenderGlobalParams::AfterEffectSettings &settings = RenderGlobalParams::GetAfterEffectSettings();
    EXPECT_EQ(std::vector<float>({settings.mOutlineDistFader, settings.mOutlineDistFaderColors, settings.mOutlineAlpha,
                                  settings.mCartoonNearZ, settings.mCartoonFarZ}),
              std::vector<float>({1, 1, 1, 0, 3}));
    // A cartoon mesh's draw writes them from its scene, its camera and the back buffer; the agent
    // stands 10 in front of the camera, so the range starts at 8.5.
    mpScene->mCartoonSize = 0.5f;
    mpScene->mCartoonColorSize = 0.5f;
    MakeMesh("toon.d3dmesh");
    RenderObject_Mesh *object = MakeObject("toon.d3dmesh");
    object->mbFXCartoon = true;
    const Vector3 at = mpAgent->GetWorldPosition();
    const float pixelScale = mpCamera->GetPixelScaleAt(at);
    Render(object, Bit(18));
    const float camZ = at.z - mpCamera->GetAgent()->GetWorldPosition().z;
    ASSERT_FLOAT_EQ(camZ, 10.0f);
    EXPECT_NEAR(settings.mOutlineDistFader, 1.0 / (1024.0 / 512.0 * pixelScale * 5.1), 1e-3);
    EXPECT_FLOAT_EQ(settings.mCartoonNearZ, 8.5f);
    EXPECT_FLOAT_EQ(settings.mCartoonFarZ, 11.5f);
    EXPECT_TRUE(object->mbMaterialDirty) << "a cartoon set's material is refreshed at the next draw";
}

TEST_F(MeshDraw, ASimpleLightsMeshSharesOneLightsBlockWithAlphaQuarterOrItsConstantAlpha) {
    D3DMesh *mesh = MakeMesh("simple.d3dmesh", 3);
    mesh->mbSimpleLights = true;
    RenderObject_Mesh *object = MakeObject("simple.d3dmesh");
    Render(object, Bit(3));
    ASSERT_EQ(mManager.GetPassCount(3), 3);
    const K7EffectParameterInterface *shared = mManager.GetPassHead(3)->mpParameters[K7EffectParameterInterface::eLights];
    ASSERT_NE(shared, nullptr);
    for (K7RenderInst *inst = mManager.GetPassHead(3); inst != nullptr; inst = inst->mpNext)
        EXPECT_EQ(inst->mpParameters[K7EffectParameterInterface::eLights], shared);
    EXPECT_EQ(static_cast<const K7EffectLightsInterface *>(shared)->mAmbientColor.a, 0.25f);
    NextFrame();
    object->mbConstantAlpha = true;
    object->mAlphaStreamValue = 0.75f;
    Render(object, Bit(10));
    K7RenderInst *inst = mManager.GetPassHead(10);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(static_cast<const K7EffectLightsInterface *>(inst->mpParameters[K7EffectParameterInterface::eLights])
                  ->mAmbientColor.a,
              0.75f);
    // Per set, the lights block is the set's own with the texture's alpha (1) x 1.
    NextFrame();
    mesh->mbSimpleLights = false;
    object->mbConstantAlpha = false;
    Render(object, Bit(3));
    for (K7RenderInst *i = mManager.GetPassHead(3); i != nullptr; i = i->mpNext)
        EXPECT_EQ(static_cast<const K7EffectLightsInterface *>(i->mpParameters[K7EffectParameterInterface::eLights])
                      ->mAmbientColor.a,
                  1.0f);
}

TEST_F(MeshDraw, SetsCarryingAnOctreeAreNotDrawnHereUnlessTheMeshIsSkinned) {
    for (bool deformable : {false, true}) {
        SCOPED_TRACE(deformable ? "skinned" : "rigid");
        const std::string name = deformable ? "octree-skinned.d3dmesh" : "octree.d3dmesh";
        D3DMesh *mesh = MakeMesh(name.c_str(), 2);
        mesh->mbDeformable = deformable;
        mesh->mTriangleSets[1].SetOctree(new Octree_Triangles());
        Render(MakeObject(name.c_str()), Bit(3));
        EXPECT_EQ(mManager.GetPassCount(3), deformable ? 2 : 1);
        NextFrame();
    }
}

TEST_F(MeshDraw, MissingHiddenOrEmptyMeshesSubmitNothing) {
    RenderObject_Mesh *none = MakeObject("absent.d3dmesh");
    Render(none, 0xFFFFFFu);
    MakeMesh("empty.d3dmesh", 0);
    Render(MakeObject("empty.d3dmesh"), 0xFFFFFFu);
    MakeMesh("off.d3dmesh");
    RenderObject_Mesh *off = MakeObject("off.d3dmesh");
    off->mbDraw = false;
    Render(off, 0xFFFFFFu);
    // A hidden texture instance or a culled set: nothing either.
    MakeMesh("hidden.d3dmesh");
    RenderObject_Mesh *hidden = MakeObject("hidden.d3dmesh");
    hidden->mTextureInstances[0].mbHidden = true;
    Render(hidden, 0xFFFFFFu);
    MakeMesh("culled.d3dmesh");
    RenderObject_Mesh *culled = MakeObject("culled.d3dmesh");
    culled->mbCulling = true;
    BlindCulling blind;
    Render(culled, 0xFFFFFFu, &blind);
    EXPECT_EQ(mManager.CountInsts(0xFFFFFFu), 0);
    // NaN glow fails every test above 0.
    D3DMesh *nan = MakeMesh("nan.d3dmesh");
    nan->mTriangleSets[0].mGlowIntensity = std::numeric_limits<float>::quiet_NaN();
    Render(MakeObject("nan.d3dmesh"), Bit(3) | Bit(4) | Bit(14));
    EXPECT_EQ(Passes(), (std::vector<int32_t>{3}));
}

// ---- Bones ----------------------------------------------------------------------------------------

TEST_F(MeshDraw, ThePaletteIsReadOnlyWhereItWasWritten) {
    const Matrix4 *palette = RenderObject_Mesh::GetBonePalette();
    ASSERT_NE(palette, nullptr);
    const Matrix4 identity = Matrix4::Identity();
    Matrix4 marked = Matrix4::Translation(Vector3(1, 2, 3));
    std::vector<Matrix4> some(4, marked);
    auto same = [](const Matrix4 &a, const Matrix4 &b) { return std::memcmp(&a, &b, sizeof(Matrix4)) == 0; };
    EXPECT_TRUE(same(RenderObject_Mesh::PaletteEntry(some.data(), 4, 3), marked));
    for (int32_t index : {-1, 4, 255, 256, 1000, std::numeric_limits<int32_t>::max()})
        EXPECT_TRUE(same(RenderObject_Mesh::PaletteEntry(some.data(), 4, index), identity)) << index;
    EXPECT_TRUE(same(RenderObject_Mesh::PaletteEntry(nullptr, 0, 0), identity));
    EXPECT_TRUE(same(RenderObject_Mesh::PaletteEntry(palette, 300, 256), identity)) << "past the palette's 256";
}

class MeshDrawBones : public MeshDraw {
protected:
    // A skeleton of `count` joints, joint i at (i, 0, 0) in its rest pose and posed at
    // (i, 0, 0) + offset, on the probe agent.
    SkeletonInstance *Pose(int32_t count, const Vector3 &offset) {
        auto *skeleton = new Skeleton();
        for (int32_t i = 0; i < count; ++i) {
            Skeleton::Entry entry{Symbol(("joint" + std::to_string(i)).c_str())};
            entry.mRestXform.mTrans = Vector3(float(i), 0, 0);
            entry.mLocalPos = Vector3(float(i), 0, 0) + offset;
            skeleton->mEntries.Add(entry);
        }
        Handle<Skeleton> handle(mpCache->AddCachedObject(String("bones.skl"), skeleton, GetMetaClassDescription<Skeleton>()));
        return SkeletonInstance::Create(*skeleton, mpAgent, mpAgent->mpNode.get(), handle);
    }
    // The world matrix the set's instance draws with.
    Matrix4 WorldOf(int32_t pass) {
        K7RenderInst *inst = mManager.GetPassHead(pass);
        EXPECT_NE(inst, nullptr);
        if (inst == nullptr)
            return Matrix4::Zero();
        return static_cast<const K7EffectMatricesInterface *>(inst->mpParameters[K7EffectParameterInterface::eMatrices])
            ->mWorldMatrix;
    }
    static void ExpectTranslation(const Matrix4 &m, const Vector3 &t) {
        EXPECT_FLOAT_EQ(m.m[3][0], t.x);
        EXPECT_FLOAT_EQ(m.m[3][1], t.y);
        EXPECT_FLOAT_EQ(m.m[3][2], t.z);
        EXPECT_FLOAT_EQ(m.m[0][0], 1.0f);
    }
};

TEST_F(MeshDrawBones, ARigidMeshFollowsItsBonesAndWithoutASkeletonTheIdentity) {
    const Vector3 agentAt = mpAgent->GetWorldPosition();
    // Rigid, skinned by a skeleton whose joint 2 is posed 5 up from its rest: the set bound to
    // bone 2 draws 5 up; one bound to a bone past the palette draws where the agent is.
    D3DMesh *mesh = MakeMesh("rigid.d3dmesh", 2);
    mesh->mbDeformable = true;
    mesh->mFlags.mFlags |= D3DMesh::eRigidBones;
    mesh->mTriangleSets[0].mBoneMatrixIndex = 2;
    mesh->mTriangleSets[1].mBoneMatrixIndex = 7;
    Pose(3, Vector3(0, 5, 0));
    RenderObject_Mesh *object = MakeObject("rigid.d3dmesh");
    Render(object, Bit(3));
    ASSERT_EQ(mManager.GetPassCount(3), 2);
    EXPECT_EQ(RenderObject_Mesh::GetBonePaletteCount(), 3);
    // The pass list runs newest first: set 1, then set 0.
    K7RenderInst *second = mManager.GetPassHead(3);
    K7RenderInst *first = second->mpNext;
    auto world = [](K7RenderInst *inst) {
        return static_cast<const K7EffectMatricesInterface *>(inst->mpParameters[K7EffectParameterInterface::eMatrices])
            ->mWorldMatrix;
    };
    ExpectTranslation(world(first), agentAt + Vector3(0, 5, 0));
    ExpectTranslation(world(second), agentAt);
    NextFrame();

    // A rigid mesh on an agent without a skeleton: identity bones, not the last mesh's.
    ASSERT_TRUE(mpAgent->mpNode->RemoveObjData<SkeletonInstance>(Symbol()));
    Render(object, Bit(3));
    ASSERT_EQ(mManager.GetPassCount(3), 2);
    ExpectTranslation(world(mManager.GetPassHead(3)->mpNext), agentAt);
    ExpectTranslation(world(mManager.GetPassHead(3)), agentAt);
}

TEST_F(MeshDrawBones, MoreThanAPalettesBonesWriteOnlyThePalette) {
    D3DMesh *mesh = MakeMesh("many.d3dmesh", 2);
    mesh->mbDeformable = true;
    mesh->mFlags.mFlags |= D3DMesh::eRigidBones;
    mesh->mTriangleSets[0].mBoneMatrixIndex = 255;
    mesh->mTriangleSets[1].mBoneMatrixIndex = 299;
    Pose(300, Vector3(0, 0, 2));
    Render(MakeObject("many.d3dmesh"), Bit(3));
    EXPECT_EQ(RenderObject_Mesh::GetBonePaletteCount(), RenderObject_Mesh::kBonePaletteSize);
    ASSERT_EQ(mManager.GetPassCount(3), 2);
    const Vector3 agentAt = mpAgent->GetWorldPosition();
    {
        SCOPED_TRACE("bone 299 lies past the palette");
        ExpectTranslation(WorldOf(3), agentAt);
    }
    const K7RenderInst *first = mManager.GetPassHead(3)->mpNext;
    ExpectTranslation(static_cast<const K7EffectMatricesInterface *>(
                          first->mpParameters[K7EffectParameterInterface::eMatrices])->mWorldMatrix,
                      agentAt + Vector3(0, 0, 2));
}

TEST_F(MeshDrawBones, ACulledSkinnedMeshStillPosesWhileItsBoxIsInView) {
    D3DMesh *mesh = MakeMesh("skinned.d3dmesh");
    mesh->mbDeformable = true;
    SkeletonInstance *skeleton = Pose(2, Vector3(0, 0, 0));
    RenderObject_Mesh *object = MakeObject("skinned.d3dmesh");
    object->mbCulling = true;
    BlindCulling blind;
    const int32_t before = skeleton->GetPoseUpdateCount();
    Render(object, Bit(3), &blind);
    EXPECT_EQ(mManager.CountInsts(0xFFFFFFu), 0);
    EXPECT_EQ(skeleton->GetPoseUpdateCount(), before + 1);
    // Out of the camera's view as well: no pose.
    NextFrame();
    mpAgent->mpNode->mLocal.mTrans = Vector3(0, 0, -100);
    mpAgent->mpNode->InvalidateGlobalTransform();
    Render(object, Bit(3), &blind);
    EXPECT_EQ(skeleton->GetPoseUpdateCount(), before + 1);
}

// ---- A steady frame ------------------------------------------------------------------------------

TEST_F(MeshDraw, ASteadyFrameBuildsSharedBlocksOnceAndAsksTheHeapForNothing) {
    MakeMesh("steady.d3dmesh", 5);
    RenderObject_Mesh *object = MakeObject("steady.d3dmesh");
    const uint32_t mask = Bit(0) | Bit(3) | Bit(5) | Bit(10);
    Render(object, mask);
    NextFrame();
    Render(object, mask);
    mManager.SortPasses(mask);
    NextFrame();
    RenderObject_Mesh::DrawCounters &counters = RenderObject_Mesh::GetDrawCounters();
    const RenderObject_Mesh::DrawCounters before = counters;
    const uint64_t calls = Heap::GetThreadCallCount();
    Render(object, mask);
    mManager.SortPasses(mask);
    EXPECT_EQ(Heap::GetThreadCallCount(), calls) << "a steady frame asks the engine heap for nothing";
    // Three blocks for the object (matrices, screen space, debug); the sets keep their textures
    // blocks (filled alike) and no material is refilled; the two instances of each set (passes 0
    // and 3) share them.
    EXPECT_EQ(counters.mObjectBlocks - before.mObjectBlocks, 3);
    EXPECT_EQ(counters.mSetBlocks - before.mSetBlocks, 0);
    EXPECT_EQ(counters.mMaterialRefills - before.mMaterialRefills, 0);
    EXPECT_EQ(counters.mInstances - before.mInstances, 10);
    const K7EffectParameterInterface *matrices = mManager.GetPassHead(3)->mpParameters[K7EffectParameterInterface::eMatrices];
    for (int32_t pass : {0, 3})
        for (K7RenderInst *inst = mManager.GetPassHead(pass); inst != nullptr; inst = inst->mpNext)
            EXPECT_EQ(inst->mpParameters[K7EffectParameterInterface::eMatrices], matrices);
    // A texture transform that moves: each set's textures block is filled anew and rehashed.
    const uint32_t keptHash = mManager.GetPassHead(3)->mpParameters[K7EffectParameterInterface::eTextures]->GetStateHash();
    NextFrame();
    object->mTextureInstances[0].mOffsetU = 0.25f;
    const RenderObject_Mesh::DrawCounters moved = counters;
    Render(object, mask);
    EXPECT_EQ(counters.mSetBlocks - moved.mSetBlocks, 5);
    EXPECT_NE(mManager.GetPassHead(3)->mpParameters[K7EffectParameterInterface::eTextures]->GetStateHash(), keptHash);
    // Shadow-receiving sets too (the shadows block finds the scene's shadow lights each draw).
    AddShadowLight();
    D3DMesh *receiving = MakeMesh("receiving.d3dmesh", 3);
    receiving->mbDeformable = true;
    RenderObject_Mesh *receiver = MakeObject("receiving.d3dmesh");
    for (int frame = 0; frame < 2; ++frame) {
        NextFrame();
        Render(receiver, Bit(3) | Bit(7));
    }
    ASSERT_EQ(mManager.GetPassCount(7), 3);
    NextFrame();
    const uint64_t receivingCalls = Heap::GetThreadCallCount();
    Render(receiver, Bit(3) | Bit(7));
    EXPECT_EQ(Heap::GetThreadCallCount(), receivingCalls) << "receiving shadows asks the heap for nothing either";
    EXPECT_EQ(mManager.GetPassCount(7), 3);
    // A rigid receiver is culled against the shadow cameras, which looks the scene's shadow lights
    // up for each object.
    MakeMesh("rigid.d3dmesh", 3);
    RenderObject_Mesh *rigid = MakeObject("rigid.d3dmesh");
    for (int frame = 0; frame < 2; ++frame) {
        NextFrame();
        Render(rigid, Bit(3) | Bit(7));
    }
    NextFrame();
    const uint64_t rigidCalls = Heap::GetThreadCallCount();
    Render(rigid, Bit(3) | Bit(7));
    EXPECT_EQ(Heap::GetThreadCallCount(), rigidCalls) << "culling against the shadow cameras asks the heap for nothing";
}

} // namespace
