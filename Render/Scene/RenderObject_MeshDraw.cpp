// The mesh render object's draw: the per-object set-up (Render) and the submission of one triangle
// set (SubmitTriangleSet) with its pass table.
#include <cstdint>
#include <cstring>
#include <new>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectDebugInterface.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/K7CullingMode.h"
#include "Render/Scene/K7EffectAEScreenSpaceInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectShadowsInterface.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Sound/MoviePlayer.h"

namespace {

using Kind = K7EffectParameterInterface;

// The effect type that shows a playing movie ("Movie"), and the effect parameter of the dynamic
// light map ("sDynamicLightMap"): a set whose effects take it is lit through the dynamic light-map
// passes instead of the shadow-receiving ones.
constexpr int32_t kMovieEffectType = 7;
constexpr int kDynamicLightMapParameter = 73;

// The render-wide bone palette, identity from the first draw of any mesh, never freed.
Matrix4 sBonePalette[RenderObject_Mesh::kBonePaletteSize];
bool sBonePaletteReady = false;
int32_t sBonePaletteCount = 0;

const Matrix4 &IdentityMatrix() {
    static const Matrix4 identity = Matrix4::Identity();
    return identity;
}

void ReadyBonePalette() {
    if (sBonePaletteReady)
        return;
    for (Matrix4 &m : sBonePalette)
        m = Matrix4::Identity();
    sBonePaletteReady = true;
}

// A block made in place in the frame's heap (4-byte alignment at least); the heap drops it
// without running its destructor, which none of the blocks needs.
template <class T> T *InFrame() {
    void *memory = RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(T)), static_cast<int32_t>(alignof(T)));
    return memory != nullptr ? new (memory) T() : nullptr;
}

void StampDrawn(const HandleBase &handle) {
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->mLastRenderedFrame = ResourceAppHooks::Get().GetRenderFrameIndex();
}

// 0..1; NaN as 0.
float Clamp01(float value) {
    if (!(value > 0.0f))
        return 0.0f;
    return value < 1.0f ? value : 1.0f;
}

uint32_t ColorByte(float channel) {
    const float scaled = channel * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

// The set's effect for a slot and variance; a variant that is missing falls back to the slot's
// own effect, so a set still draws with the base effect rather than not at all.
K7Effect *SlotEffect(const D3DMesh::TriangleSet &set, int32_t slot, int32_t variance) {
    K7Effect *effect = set.GetEffect(slot, variance);
    if (effect == nullptr && variance != 0)
        effect = set.GetEffect(slot, 0);
    return effect;
}

// SlotEffect through a row's cache (see KeptDraw::RowEffect). A variant that is missing is looked
// for again each time, as SlotEffect does, so it is not cached.
K7Effect *CachedSlotEffect(RenderObject_Mesh::KeptDraw::RowEffect &cache, const D3DMesh::TriangleSet &set,
                           int32_t slot, int32_t variance, int32_t frame, int32_t renderFrame) {
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(D3DMesh::TriangleSet::kPassCount))
        return SlotEffect(set, slot, variance);
    HandleObjectInfo *slotRecord = set.mPassEffects[slot].GetHandleObjectInfo();
    // A variant's record is trusted only while the slot's binary still answers it for this
    // variance: the binary's variant cache is what keeps that record alive, and it forgets its
    // answers when the binary takes another identity. Its answer serial stands for all of that,
    // and tells a binary made again at the same address from the one the row found.
    if (slotRecord != nullptr && cache.mpSlotRecord == slotRecord && cache.mSlot == slot &&
        cache.mVariance == variance && slotRecord->mpObject == cache.mpSlotObject &&
        cache.mpSlotObject->GetAnswerSerial() == cache.mSlotSerial && cache.mpRecord->mpObject == cache.mpBinary &&
        cache.mpBinary->GetAnswerSerial() == cache.mBinarySerial && cache.mpBinary->GetEffect() == cache.mpEffect) {
        slotRecord->mLastUsedFrame = frame;
        cache.mpRecord->mLastUsedFrame = frame;
        cache.mpRecord->mLastRenderedFrame = renderFrame;
        return cache.mpEffect;
    }
    K7Effect *effect = SlotEffect(set, slot, variance);
    cache = RenderObject_Mesh::KeptDraw::RowEffect();
    auto *binary = slotRecord != nullptr ? static_cast<K7EffectBinary *>(slotRecord->mpObject) : nullptr;
    if (effect == nullptr || binary == nullptr)
        return effect;
    HandleObjectInfo *record = variance == 0 ? slotRecord : binary->GetRecentVariantRecord(static_cast<uint32_t>(variance));
    auto *chosen = record != nullptr ? static_cast<K7EffectBinary *>(record->mpObject) : nullptr;
    if (chosen == nullptr || chosen->GetEffect() != effect)
        return effect;
    cache.mpSlotRecord = slotRecord;
    cache.mpSlotObject = binary;
    cache.mSlotSerial = binary->GetAnswerSerial();
    cache.mpRecord = record;
    cache.mpBinary = chosen;
    cache.mBinarySerial = chosen->GetAnswerSerial();
    cache.mpEffect = effect;
    cache.mSlot = slot;
    cache.mVariance = variance;
    return effect;
}

constexpr uint32_t Bit(int n) { return 1u << n; }

// What a texture instance's texture transform is made from, bit for bit (a NaN compares alike).
void TransformSources(const RenderObject_Mesh::TextureInstance &t, float (&out)[11]) {
    const float sources[11] = {t.mOffsetU,      t.mOffsetV,      t.mScaleU, t.mScaleV,         t.mShearU,        t.mShearV,
                               t.mShearOriginU, t.mShearOriginV, t.mRotate, t.mRotateOriginU, t.mRotateOriginV};
    std::memcpy(out, sources, sizeof(out));
}

} // namespace

RenderObject_Mesh::DrawCounters &RenderObject_Mesh::GetDrawCounters() {
    static DrawCounters counters;
    return counters;
}

const Matrix4 *RenderObject_Mesh::GetBonePalette() {
    ReadyBonePalette();
    return sBonePalette;
}

int32_t RenderObject_Mesh::GetBonePaletteCount() { return sBonePaletteCount; }

const Matrix4 &RenderObject_Mesh::PaletteEntry(const Matrix4 *palette, int32_t count, int32_t index) {
    if (palette == nullptr || index < 0 || index >= count || index >= kBonePaletteSize)
        return IdentityMatrix();
    return palette[index];
}

uint32_t RenderObject_Mesh::PackShadowColor(const Color &color) {
    return ColorByte(color.b) | ColorByte(color.g) << 8 | ColorByte(color.r) << 16 | ColorByte(color.a) << 24;
}

RenderObject_Mesh::CartoonOutline RenderObject_Mesh::ComputeCartoonOutline(float cartoonSize, float colorSize,
                                                                           float pixelScale, uint32_t backBufferWidth,
                                                                           float cameraSpaceZ) {
    CartoonOutline out;
    const float a = (1.0f - Clamp01(cartoonSize) + 0.01f) * 10.0f;
    const float b = (1.0f - Clamp01(colorSize) + 0.01f) * 10.0f;
    const uint32_t half = backBufferWidth / 2;
    // A buffer narrower than 2 pixels would divide by zero: it counts as one pixel.
    const float toReference = 1024.0f / static_cast<float>(half != 0 ? half : 1u);
    const float wa = toReference * (pixelScale * a);
    const float wb = toReference * (pixelScale * b);
    out.mOutlineReciprocal = 1.0f / wa;
    out.mColorEdgeReciprocal = 1.0f / wb;
    out.mConstant = 1.0f;
    float d = cameraSpaceZ - 1.5f;
    if (d < 0.01f)
        d = 0.01f;
    out.mDepthStart = d;
    out.mDepthEnd = d + 3.0f;
    return out;
}

// ---- The object ---------------------------------------------------------------------------------

bool RenderObject_Mesh::LightingGroupCastsShadowsInDraw(const Symbol &group) {
    ShadowGroupAnswer *answer = mpShadowGroupAnswer;
    if (answer == nullptr)
        return LightingGroupCastsShadows(group);
    if (!answer->mbKnown || !(answer->mGroup == group)) {
        answer->mGroup = group;
        answer->mbCasts = LightingGroupCastsShadows(group);
        answer->mbKnown = true;
    }
    return answer->mbCasts;
}

void RenderObject_Mesh::FillMatrices(K7EffectMatricesInterface &block, Agent *agent, Camera *camera,
                                     const Transform &pivot, bool facing, int32_t facingType,
                                     const Matrix4 *bone) const {
    block.SetFromTransform(agent->GetWorldTransform(), camera, mAxisScale, mObjectScale, pivot, facing, facingType);
    if (bone != nullptr)
        block.mWorldMatrix = Matrix4::Multiply(*bone, block.mWorldMatrix);
    block.ComputeStateHash();
}

bool RenderObject_Mesh::RefreshKeptMatrices(KeptMatrices &kept, Agent *agent, Camera *camera, const Transform &pivot,
                                            bool facing, int32_t facingType, const Matrix4 *bone) const {
    // The world transform first: bringing it up to date moves the node's stamp.
    agent->GetWorldTransform();
    Node *node = agent->mpNode.get();
    KeptMatrices::Inputs inputs;
    std::memset(static_cast<void *>(&inputs), 0, sizeof(inputs));
    inputs.mpNode = node;
    inputs.mNodeStamp = node->mGlobalStamp;
    inputs.mpCamera = camera;
    inputs.mCameraCount = camera != nullptr ? camera->GetChangeCount() : 0;
    inputs.mScale = mAxisScale;
    inputs.mObjectScale = mObjectScale;
    inputs.mFacing = facing ? 1 : 0;
    inputs.mFacingType = facingType;
    inputs.mPivot = pivot;
    if (bone != nullptr) {
        inputs.mBone = *bone;
        inputs.mRigid = 1;
    }
    // The block also carries the camera's scene's 2D-shadow distances.
    Agent *eye = camera != nullptr ? camera->GetAgent() : nullptr;
    if (const Scene *eyeScene = eye != nullptr ? eye->mpScene.get() : nullptr) {
        inputs.m2DShadow[0] = eyeScene->m2DShadowZMin;
        inputs.m2DShadow[1] = eyeScene->m2DShadowZMax;
    }
    if (kept.mbFilled && std::memcmp(&inputs, &kept.mInputs, sizeof(inputs)) == 0)
        return false;
    // From a fresh block, as one from the frame heap: what the last fill left counts for nothing.
    kept.mBlock = K7EffectMatricesInterface();
    FillMatrices(kept.mBlock, agent, camera, pivot, facing, facingType, bone);
    kept.mInputs = inputs;
    kept.mbFilled = true;
    return true;
}

void RenderObject_Mesh::Render(const RenderObjectContext &context) {
    if (!mbDraw || GameWindow::Get() == nullptr || mhD3DMesh.IsNull() || context.mpManager == nullptr)
        return;
    HandleObjectInfo *record = mhD3DMesh.GetHandleObjectInfo();
    if (record == nullptr)
        return;
    constexpr uint32_t kKnown = HandleObjectInfo::eExists | HandleObjectInfo::eNeedsReload | HandleObjectInfo::eLoaded;
    if (record->mpObject == nullptr && !record->HasFlags(kKnown) && (record->IsFailed() || !record->Exists()))
        return;
    StampDrawn(mhD3DMesh);
    D3DMesh *mesh = mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return;
    Agent *agent = GetAgent();
    Camera *camera = context.mpCamera;
    DrawCounters &counters = GetDrawCounters();

    // The parent's pose first: this mesh may hang on one of its joints.
    if (agent != nullptr && agent->mpNode && agent->mpNode->mpParent != nullptr)
        if (Agent *parent = agent->mpNode->mpParent->GetAgent())
            if (parent->mpNode)
                if (auto *pose = parent->mpNode->GetObjData<SkeletonInstance>(Symbol(), false))
                    pose->Update();

    const bool deformable = mesh->mbDeformable;
    SkeletonInstance *skeleton = GetSkeletonInstance(mesh);

    if (mbCulling && context.mpCullingMode != nullptr && !context.mpCullingMode->IsObjectVisible(this, camera)) {
        // Another culling mode than the camera's may leave the box in view: its pose is kept.
        if (deformable && agent != nullptr && agent->mpNode && camera != nullptr) {
            const Vector3 scale(mObjectScale * mAxisScale.x, mObjectScale * mAxisScale.y, mObjectScale * mAxisScale.z);
            if (camera->IsBoxVisible(mesh->mBoundingBox, agent->mpNode->GetGlobalTransform(), scale) &&
                skeleton != nullptr)
                skeleton->Update();
        }
        return;
    }
    mesh->UpdateEffectQuality();

    const uint32_t mask = context.mPassMask;
    K7CullingModeInterface *shadowCulling = nullptr;
    if (!deformable && mbReceiveShadowsNew && (mask & (Bit(7) | Bit(8))) != 0) {
        shadowCulling = GetCullingMode(2);
        if (shadowCulling != nullptr && !shadowCulling->IsObjectVisible(this, camera))
            shadowCulling = nullptr;
    }
    if (agent != nullptr)
        PrepareToDraw();

    Scene *scene = agent != nullptr && agent->mpScene ? agent->mpScene.get() : GetScene();
    if (mbFXCartoon && agent != nullptr && agent->mpNode && camera != nullptr && scene != nullptr) {
        const Vector3 position = agent->GetWorldTransform().mTrans;
        int32_t width = 0, height = 0;
        RenderDevice::GetBackBufferSize(width, height);
        float cameraZ = 0.0f;
        Agent *eye = camera->GetAgent();
        if (eye != nullptr && eye->mpNode) {
            const Transform &view = eye->GetWorldTransform();
            Vector3 local;
            Quaternion::RotateVector(local, position - view.mTrans, view.mRot.Conjugate());
            cameraZ = local.z;
        }
        const CartoonOutline outline =
            ComputeCartoonOutline(scene->mCartoonSize, scene->mCartoonColorSize, camera->GetPixelScaleAt(position),
                                  static_cast<uint32_t>(width), cameraZ);
        RenderGlobalParams::AfterEffectSettings &settings = RenderGlobalParams::GetAfterEffectSettings();
        settings.mOutlineDistFader = outline.mOutlineReciprocal;
        settings.mOutlineDistFaderColors = outline.mColorEdgeReciprocal;
        settings.mOutlineAlpha = outline.mConstant;
        settings.mCartoonNearZ = outline.mDepthStart;
        settings.mCartoonFarZ = outline.mDepthEnd;
    }
    ReadyBonePalette();

    // The template every submission starts from: object-level blocks and the default key. The
    // first draw since the frame heap's reset fills the object's kept blocks; a second one (the
    // kept blocks are still in use by the instances of the first) takes them from the frame heap.
    const uint64_t heapResets = RenderFrameHeap::Get().GetResetCount();
    if (!mpKeptBlocks)
        mpKeptBlocks = std::make_unique<KeptObjectBlocks>();
    KeptObjectBlocks *kept = mpKeptBlocks->mUsedAtReset != heapResets ? mpKeptBlocks.get() : nullptr;
    if (kept != nullptr)
        kept->mUsedAtReset = heapResets;
    K7RenderInst templ;
    if (mesh->mbSimpleLights) {
        auto *lights = kept != nullptr ? &kept->mLights : InFrame<K7EffectLightsInterface>();
        if (lights == nullptr)
            return;
        const float alpha = mbConstantAlpha ? mAlphaStreamValue : kAmbientScale;
        if (mesh->mTriangleSets.GetSize() > 0)
            lights->SetFromTriangleSet(agent, mesh->mTriangleSets[0], alpha, mLightingGroup, false, nullptr);
        lights->ComputeStateHash();
        templ.mpParameters[Kind::eLights] = lights;
        ++counters.mObjectBlocks;
    }
    if (deformable)
        ApplyVertexAnimation();

    const bool rigid = (mesh->mFlags.mFlags & D3DMesh::eRigidBones) != 0;
    // A rigid-bone mesh without a skeleton must not read the bones another mesh left behind.
    const Matrix4 *palette = nullptr;
    int32_t paletteCount = 0;
    if (rigid) {
        if (skeleton != nullptr) {
            if (!mesh->mbBonePalettesResolved)
                K7EffectSkinningInterface::ResolveBonePalettes(*mesh, Handle<Skeleton>(skeleton->GetSkeletonHandle()));
            skeleton->Update();
            const int32_t bones = skeleton->GetNodeCount();
            // Only the first kBonePaletteSize bones can be read by index. The instance keeps its
            // matrices while its pose reads alike.
            sBonePaletteCount = bones < kBonePaletteSize ? bones : kBonePaletteSize;
            if (sBonePaletteCount > 0)
                std::memcpy(sBonePalette, skeleton->ComputeSkinningMatrices(),
                            sizeof(Matrix4) * static_cast<size_t>(sBonePaletteCount));
            palette = sBonePalette;
            paletteCount = sBonePaletteCount;
        }
    } else if (agent != nullptr && agent->mpNode) {
        K7EffectMatricesInterface *matrices = nullptr;
        const int32_t facingType = mCamFacingType.mCameraFacingType;
        if (kept != nullptr) {
            if (RefreshKeptMatrices(kept->mMatrices, agent, camera, Transform(), mbCameraFacing, facingType, nullptr))
                ++counters.mMatrixFills;
            matrices = &kept->mMatrices.mBlock;
        } else {
            matrices = InFrame<K7EffectMatricesInterface>();
            if (matrices == nullptr)
                return;
            FillMatrices(*matrices, agent, camera, Transform(), mbCameraFacing, facingType, nullptr);
            ++counters.mMatrixFills;
        }
        templ.mpParameters[Kind::eMatrices] = matrices;
        ++counters.mObjectBlocks;
    }
    auto *screen = kept != nullptr ? &kept->mScreen : InFrame<K7EffectAEScreenSpaceInterface>();
    auto *debug = kept != nullptr ? &kept->mDebug : InFrame<K7EffectDebugInterface>();
    if (screen == nullptr || debug == nullptr)
        return;
    screen->SetFromSettings();
    screen->ComputeStateHash();
    templ.mpParameters[Kind::eAEScreenSpace] = screen;
    debug->SetDefaults();
    debug->ComputeStateHash();
    templ.mpParameters[Kind::eDebug] = debug;
    counters.mObjectBlocks += 2;

    const int32_t setCount = mesh->mTriangleSets.GetSize();
    if (static_cast<int32_t>(mTriangleSetInstances.size()) != setCount) {
        mTriangleSetInstances.assign(static_cast<size_t>(setCount), TriangleSetInstance());
        mbMaterialDirty = true;
    }
    if (mbMaterialDirty) {
        RefreshMaterials();
        ++counters.mMaterialRefills;
    }

    // The sets' answers for their lighting groups hold for this draw only.
    ShadowGroupAnswer shadowGroupAnswer;
    struct AnswerScope {
        ShadowGroupAnswer *&mpAt;
        ~AnswerScope() { mpAt = nullptr; }
    } answerScope{mpShadowGroupAnswer};
    mpShadowGroupAnswer = &shadowGroupAnswer;
    mLightsInputs.Refresh(agent, mesh);

    if ((mask & Bit(10)) != 0 && UsesZ3DAlpha()) {
        const uint32_t alphaOnly = Bit(9);
        for (int32_t i = 0; i < setCount; ++i)
            if (!mesh->mTriangleSets[i].mOverride3DAlpha)
                SubmitTriangleSet(alphaOnly, templ, camera, skeleton, *mesh, mesh->mTriangleSets[i],
                                  mTriangleSetInstances[static_cast<size_t>(i)], palette, paletteCount,
                                  context.mpManager, context.mpCullingMode, shadowCulling);
    }
    for (int32_t i = 0; i < setCount; ++i) {
        D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
        // Sets split into octrees are drawn by the octree's own walk, not here.
        if (!deformable && set.GetOctree() != nullptr)
            continue;
        SubmitTriangleSet(mask, templ, camera, skeleton, *mesh, set, mTriangleSetInstances[static_cast<size_t>(i)],
                          palette, paletteCount, context.mpManager, context.mpCullingMode, shadowCulling);
    }
}

// ---- One triangle set ---------------------------------------------------------------------------
//
// The pass table: each row whose condition holds adds a copy of the set's instance to its pass,
// with the effect of its slot and its key changes ("AB" alpha-blended sets only, "opaque" the
// others, "any" both):
//   AB      alpha pre-pass                        pass 10 slot 9
//   opaque  depth pre-pass                        pass 0  slot 0
//   (colour writes off: nothing more)
//   AB      mask 10                               pass 10 slot 10 or movie  depth write, func 4
//   AB      (alpha depth write or pre-pass), DOF  pass 13 slot 13           depth write, func 4
//   AB      glow > 0, mask 12                     pass 12 slot 12           no depth write, test on
//   AB      receives shadows, no dynamic map      pass 11 slot 11           shadow colour
//   opaque  mask 3, not cartoon                   pass 3  slot 3 or movie
//   opaque  DOF                                   pass 5  slot 5
//   opaque  glow > 0, mask 4                      pass 4  slot 4
//   opaque  mask 18/19/20/22, cartoon             that pass and slot
//   opaque  mask 23, not cartoon                  pass 23 slot 23
//   opaque  mask 21, cartoon (bone centre first)  pass 21 slot 21
//   opaque  receives shadows, no dynamic map      pass 8 (high quality) or 7, same slot; colour
//   any     mask 14, glow > 0                     pass 14 slot 14
//   any     mask 6, casts shadows                 pass 6  slot 6
//   any     mask 16, casts 2D shadows             pass 16 slot 16
//   any     dynamic light map, mask 1             pass 1  slot 1
//   any     dynamic map, receives, mask 2         pass 2  slot 8 or 7       colour mask 15

bool RenderObject_Mesh::SubmitTriangleSet(const uint32_t &passMask, const K7RenderInst &templ, Camera *camera,
                                          SkeletonInstance *skeleton, D3DMesh &mesh, D3DMesh::TriangleSet &set,
                                          TriangleSetInstance &setInstance, const Matrix4 *palette,
                                          int32_t paletteCount, K7RenderInstManager *manager,
                                          K7CullingModeInterface *culling, K7CullingModeInterface *shadowCulling) {
    const uint32_t mask = passMask;
    Agent *agent = GetAgent();
    DrawCounters &counters = GetDrawCounters();

    const bool partialConstantAlpha = mbConstantAlpha && mAlphaStreamValue >= 0.0f && mAlphaStreamValue < 1.0f;
    bool alphaDepthWrite = mbZWriteAlpha;
    if ((mbForceAsAlpha && RenderDevice::GetState().mbForcedAlphaEnablesZWrites) ||
        (mbConstantAlpha && mbZ3DAlpha && (mAlphaStreamValue == 0.0f || mAlphaStreamValue == 1.0f)))
        alphaDepthWrite = true;
    const bool rigid = (mesh.mFlags.mFlags & D3DMesh::eRigidBones) != 0;
    const bool deformable = mesh.mbDeformable;
    const bool alphaPrePass = (mask & Bit(9)) != 0 && UsesZ3DAlpha();
    const bool dynamicLightMap = set.mParameterMask.Test(kDynamicLightMapParameter);
    const uint32_t features = static_cast<uint32_t>(set.mEffectFeatures);
    TextureInstance *texture = nullptr;
    if (agent != nullptr && set.mDiffuseTextureIndex >= 0 && set.mDiffuseTextureIndex < mTextureInstances.GetSize())
        texture = &mTextureInstances[set.mDiffuseTextureIndex];
    const bool movie = texture != nullptr && texture->mpMoviePlayer != nullptr && texture->mpMoviePlayer->HasFrame();
    int32_t blendMode = setInstance.mBlendMode;
    // A movie frame with an alpha plane blends over what is behind it, whatever the set's own
    // opaque or alpha-tested mode.
    if (movie && (blendMode == BlendMode::eNormal || blendMode == BlendMode::eAlphaTest) &&
        texture->mpMoviePlayer->GetAlphaPlane() != nullptr)
        blendMode = BlendMode::eAlpha;
    const bool alphaBlended = (blendMode != BlendMode::eNormal && blendMode != BlendMode::eAlphaTest) ||
                              mbConstantAlpha || mbForceAsAlpha;
    bool depthPrePass = mbZWrite && (mask & Bit(0)) != 0;
    if ((blendMode != BlendMode::eNormal || set.mbToonRendering) && mbColorWrite)
        depthPrePass = false;

    if (!deformable && mbCulling && culling != nullptr && !culling->IsTriangleSetVisible(this, set, camera))
        return false;

    if (texture != nullptr && texture->mbHidden)
        return false;
    K7Effect *movieEffect = nullptr;
    if (movie) {
        const Handle<K7EffectBinary> binary = K7EffectManager::GetEffectVariant(kMovieEffectType, features, 0);
        StampDrawn(binary);
        if (K7EffectBinary *object = binary.GetObject())
            movieEffect = object->GetEffect();
    }
    const Vector3 textureScale = texture != nullptr ? Vector3(texture->mTextureScale[0], texture->mTextureScale[1],
                                                              texture->mTextureScale[2])
                                                    : Vector3(1.0f, 1.0f, 1.0f);
    Vector3 scale(1.0f, 1.0f, 1.0f);
    if (texture != nullptr)
        scale = Vector3(mAxisScale.x * textureScale.x * mObjectScale, mAxisScale.y * textureScale.y * mObjectScale,
                        mAxisScale.z * textureScale.z * mObjectScale);
    const bool mirrored = scale.x * scale.y * scale.z < 0.0f;
    static const Symbol kNoGroup;
    const Symbol &lightingGroup = texture != nullptr ? texture->mLightingGroup : kNoGroup;
    Scene *scene = agent != nullptr && agent->mpScene ? agent->mpScene.get() : nullptr;

    // A shadow-map render draws only the casters of a group lit by a shadow-casting light.
    if ((mask & Bit(6)) != 0) {
        // (With a scene there is an agent, whose scene the group is looked up in.)
        if (!set.mCastShadows || scene == nullptr || !LightingGroupCastsShadowsInDraw(lightingGroup))
            return true;
    }

    bool receives = ((((mask & (Bit(7) | Bit(8))) != 0) && !alphaBlended) || ((mask & Bit(11)) != 0 && alphaBlended)) &&
                    mbReceiveShadowsNew && set.ReceivesShadows() && LightingGroupCastsShadowsInDraw(lightingGroup) &&
                    (deformable || (shadowCulling != nullptr && shadowCulling->IsTriangleSetVisible(this, set, camera)));

    // The set's blocks: the object's, with the set's own in place.
    K7EffectParameterInterface *blocks[Kind::eKindCount];
    std::memcpy(blocks, templ.mpParameters, sizeof(blocks));

    bool facing = mbCameraFacing;
    int32_t facingType = mCamFacingType.mCameraFacingType;
    if (set.mbCameraFacing) {
        facing = true;
        facingType = set.mCameraFacingType;
    }
    const Matrix4 *bone = rigid ? &PaletteEntry(palette, paletteCount, set.mBoneMatrixIndex) : nullptr;
    // The set's own blocks are its kept ones at its first draw since the frame heap's reset; a
    // second draw in the same frame (the kept ones are in their passes already) takes them from
    // the frame heap.
    const uint64_t heapResets = RenderFrameHeap::Get().GetResetCount();
    KeptDraw &kept = setInstance.mKept;
    const bool firstDraw = kept.mLinkedAtReset != heapResets;
    if ((rigid || set.mbCameraFacing) && agent != nullptr && agent->mpNode) {
        K7EffectMatricesInterface *matrices = nullptr;
        if (firstDraw) {
            matrices = &setInstance.mMatrices.mBlock;
            if (RefreshKeptMatrices(setInstance.mMatrices, agent, camera, set.mLocalTransform, facing, facingType, bone))
                ++counters.mSetBlocks;
        } else {
            matrices = InFrame<K7EffectMatricesInterface>();
            if (matrices == nullptr)
                return true;
            FillMatrices(*matrices, agent, camera, set.mLocalTransform, facing, facingType, bone);
            ++counters.mSetBlocks;
        }
        blocks[Kind::eMatrices] = matrices;
    }
    if (!rigid && (features & 0x1u) != 0) {
        // The block is the key of the frame's skinning matrices, which are looked up (and
        // computed from the pose) when it is applied: a new pose needs no new block.
        K7EffectSkinningInterface *skinning = firstDraw ? &setInstance.mSkinning : InFrame<K7EffectSkinningInterface>();
        if (skinning == nullptr)
            return true;
        if (!firstDraw || !setInstance.mbSkinningKept || skinning->mpSkeletonInstance != skeleton ||
            skinning->mpMesh != &mesh || skinning->mPaletteIndex != set.mBonePaletteIndex ||
            !K7StateHash::SameWords(skinning->mScale, textureScale)) {
            skinning->SetSkinning(skeleton, &mesh, set.mBonePaletteIndex, textureScale);
            skinning->ComputeStateHash();
            if (firstDraw)
                setInstance.mbSkinningKept = true;
            ++counters.mSetBlocks;
        }
        blocks[Kind::eSkinning] = skinning;
    }
    if (receives) {
        // The shadow maps are the frame's and the cameras that see the object are decided per
        // object: the block is filled afresh and kept while it comes out alike.
        K7EffectShadowsInterface *shadows = nullptr;
        if (firstDraw) {
            K7EffectShadowsInterface fresh;
            // The block hashes itself when it has maps; without, the set receives none after all.
            receives = fresh.SetFromAgent(agent, camera, deformable, rigid, bone);
            if (!setInstance.mbShadowsKept || !setInstance.mShadows.HasSameState(fresh)) {
                setInstance.mShadows = fresh;
                setInstance.mbShadowsKept = true;
                ++counters.mSetBlocks;
            }
            shadows = &setInstance.mShadows;
        } else {
            shadows = InFrame<K7EffectShadowsInterface>();
            if (shadows == nullptr)
                return true;
            receives = shadows->SetFromAgent(agent, camera, deformable, rigid, bone);
            ++counters.mSetBlocks;
        }
        blocks[Kind::eShadows] = shadows;
    }
    if (set.mbToonRendering && agent != nullptr && agent->mpNode) {
        setInstance.mMaterial.SetSilhouetteSize(set, agent->mpNode->GetGlobalPosition(), camera);
        setInstance.mMaterial.ComputeStateHash();
    }
    blocks[Kind::eMaterial] = &setInstance.mMaterial;
    if (!mesh.mbSimpleLights) {
        float alpha = texture != nullptr ? texture->mAlpha : 1.0f;
        if (mbConstantAlpha)
            alpha *= mAlphaStreamValue;
        setInstance.mLights.SetFromTriangleSet(mLightsInputs, set, alpha, lightingGroup, rigid, bone);
        setInstance.mLights.ComputeStateHash();
        blocks[Kind::eLights] = &setInstance.mLights;
    }

    // Filled afresh each draw; the set keeps the last one, and its hash, while it comes out alike.
    K7EffectTexturesInterface fresh;
    K7EffectTexturesInterface *textures = &fresh;
    float transformFrom[11];
    bool transformMade = false, transformCopied = false;
    set.MarkTexturesRendered();
    textures->SetFromTriangleSet(set);
    if (texture != nullptr) {
        if (movie) {
            textures->SetMovie(texture->mpMoviePlayer);
        } else {
            StampDrawn(texture->mhTexture);
            textures->SetTexture(texture->mhTexture.GetObject());
        }
        if (set.mUVGenMode == D3DMesh::TriangleSet::eUVGENPositionCameraSpace) {
            textures->SetScreenProjection(scene != nullptr ? scene->GetActiveCamera() : nullptr, agent,
                                          RenderDevice::GetBackBufferAspect(), set.mUVScreenSpaceScaling,
                                          Vector3(0.0f, 0.0f, 0.0f), set.mUVScreenSpaceZoom);
        } else {
            TransformSources(*texture, transformFrom);
            if (setInstance.mbTransformKept &&
                std::memcmp(setInstance.mTransformFrom, transformFrom, sizeof(transformFrom)) == 0) {
                // The same transform as the kept block's: its rows, not made again.
                std::memcpy(textures->mRowA, setInstance.mTextures.mRowA, sizeof(textures->mRowA));
                std::memcpy(textures->mRowB, setInstance.mTextures.mRowB, sizeof(textures->mRowB));
                transformCopied = true;
            } else {
                // The mesh's four UV factors are 1.0: the scales stand and the extra pair is (1, 1).
                textures->SetTextureTransform(Vector2(texture->mOffsetU, texture->mOffsetV),
                                              Vector2(texture->mScaleU, texture->mScaleV),
                                              Vector2(texture->mShearU, texture->mShearV),
                                              Vector2(texture->mShearOriginU, texture->mShearOriginV),
                                              texture->mRotate,
                                              Vector2(texture->mRotateOriginU, texture->mRotateOriginV),
                                              Vector2(1.0f, 1.0f));
                transformMade = true;
            }
        }
    }
    if (set.mLightMapTextureIndex >= 0 && set.mLightMapTextureIndex < mLightMapTextureInstances.GetSize()) {
        TextureInstance &lightMap = mLightMapTextureInstances[set.mLightMapTextureIndex];
        StampDrawn(lightMap.mhTexture);
        textures->SetLightMap(lightMap.mhTexture.GetObject());
    }
    if (!setInstance.mbTexturesKept || !setInstance.mTextures.HasSameState(fresh)) {
        setInstance.mTextures = fresh;
        setInstance.mTextures.ComputeStateHash();
        setInstance.mbTexturesKept = true;
        ++counters.mSetBlocks;
    }
    // The kept rows are the transform's made from these (the same rows, or the block was taken).
    if (transformMade)
        std::memcpy(setInstance.mTransformFrom, transformFrom, sizeof(transformFrom));
    setInstance.mbTransformKept = transformMade || transformCopied;
    blocks[Kind::eTextures] = &setInstance.mTextures;

    // Depth: the bounding sphere's nearest point in front of the camera (pass 0 sorts by it).
    const bool depthOfFieldPass = (mask & (Bit(5) | Bit(13))) != 0;
    float depth = 0.0f;
    if (depthPrePass || depthOfFieldPass) {
        const auto *matrices = static_cast<const K7EffectMatricesInterface *>(blocks[Kind::eMatrices]);
        if (matrices != nullptr && matrices->mpCamera != nullptr) {
            const Vector3 &centre = set.mBoundingSphere.mCenter;
            const Matrix4 &world = matrices->mWorldMatrix;
            float c[4];
            for (int column = 0; column < 4; ++column)
                c[column] = centre.x * world.m[0][column] + centre.y * world.m[1][column] +
                            centre.z * world.m[2][column] + world.m[3][column];
            const Matrix4 &view = matrices->mpCamera->GetViewMatrix();
            const float z = c[0] * view.m[0][2] + c[1] * view.m[1][2] + c[2] * view.m[2][2] + c[3] * view.m[3][2];
            depth = -z - set.mBoundingSphere.mRadius;
        }
    }
    const bool depthOfField = depthOfFieldPass && camera != nullptr && camera->mbDOFEnabled;

    const uint32_t cull = set.mbDoubleSided && !set.mbToonRendering ? 1u : mirrored ? 3u : 2u;
    const uint32_t key[6] = {mbZTest ? 1u : 0u,
                             mbZWrite ? 1u : 0u,
                             static_cast<uint32_t>(mZFunc.mZTestType),
                             cull,
                             static_cast<uint32_t>(blendMode),
                             partialConstantAlpha ? 1u : 0u};
    const int32_t variance = static_cast<int32_t>(K7RenderInst::FeatureMaskOf(blocks));

    // The rows of the pass table that hold, in the order they are added.
    using Row = KeptDraw::Row;
    enum Change : uint32_t { eNoChange, eAlphaDepth, eGlowDepth, eShadowColor, eAllColorChannels };
    constexpr int32_t kMaxRows = 24;
    Row rows[kMaxRows];
    int32_t rowCount = 0;
    ResourceAppHooks &hooks = ResourceAppHooks::Get();
    const int32_t frame = hooks.GetFrameIndex(), renderFrame = hooks.GetRenderFrameIndex();
    auto add = [&](int32_t pass, int32_t slot, K7Effect *effect, Change change) {
        if (rowCount == kMaxRows)
            return;
        if (kept.mEffects.size() <= static_cast<size_t>(rowCount))
            kept.mEffects.resize(static_cast<size_t>(rowCount) + 1);
        Row &row = rows[rowCount];
        row.mPass = pass;
        row.mChange = change;
        row.mpEffect = effect != nullptr ? effect
                                         : CachedSlotEffect(kept.mEffects[static_cast<size_t>(rowCount)], set, slot,
                                                            variance, frame, renderFrame);
        ++rowCount;
        // The scene's shadow colour is packed only for the rows that carry it.
        row.mParam = change == eAlphaDepth    ? (alphaDepthWrite ? 1u : 0u)
                     : change == eShadowColor ? (scene != nullptr ? PackShadowColor(scene->mShadowColor) : 0u)
                                              : 0u;
        row.mUnused = 0;
    };
    const bool glow = set.mGlowIntensity > 0.0f; // NaN fails
    const int32_t shadowPass = mbHighQualityShadow ? 8 : 7;

    if (alphaBlended && alphaPrePass)
        add(10, 9, nullptr, eNoChange);
    if (!alphaBlended && depthPrePass)
        add(0, 0, nullptr, eNoChange);
    if (mbColorWrite) {
        if (alphaBlended) {
            if ((mask & Bit(10)) != 0)
                add(10, 10, movieEffect, eAlphaDepth);
            if ((alphaDepthWrite || alphaPrePass) && depthOfField)
                add(13, 13, nullptr, eAlphaDepth);
            if (glow && (mask & Bit(12)) != 0)
                add(12, 12, nullptr, eGlowDepth);
            if (receives && !dynamicLightMap)
                add(11, 11, nullptr, eShadowColor);
        } else {
            // Cartoon sets change their material blocks as they draw: refilled at the next draw.
            if (mbFXCartoon)
                mbMaterialDirty = true;
            if ((mask & Bit(3)) != 0 && !mbFXCartoon)
                add(3, 3, movieEffect, eNoChange);
            if (depthOfField)
                add(5, 5, nullptr, eNoChange);
            if (glow && (mask & Bit(4)) != 0)
                add(4, 4, nullptr, eNoChange);
            for (int32_t pass : {18, 19, 20, 22})
                if ((mask & Bit(pass)) != 0 && mbFXCartoon)
                    add(pass, pass, nullptr, eNoChange);
            if ((mask & Bit(23)) != 0 && !mbFXCartoon)
                add(23, 23, nullptr, eNoChange);
            if ((mask & Bit(21)) != 0 && mbFXCartoon) {
                Vector3 centre(0.0f, 0.0f, 0.0f);
                SkeletonInstance *own = agent != nullptr && agent->mpNode
                                            ? agent->mpNode->GetObjData<SkeletonInstance>(Symbol(), false)
                                            : nullptr;
                if (own != nullptr)
                    if (SklNodeData *joint = own->FindNode(Symbol(set.mToonSphericalNormalBoneName)))
                        if (joint->mNode)
                            centre = joint->mNode->GetGlobalPosition();
                set.mToonSphericalNormalCenter = centre;
                add(21, 21, nullptr, eNoChange);
            }
            if (receives && !dynamicLightMap)
                add(shadowPass, shadowPass, nullptr, eShadowColor);
        }
        if ((mask & Bit(14)) != 0 && glow)
            add(14, 14, nullptr, eNoChange);
        if ((mask & Bit(6)) != 0 && mbCastShadows)
            add(6, 6, nullptr, eNoChange);
        if ((mask & Bit(16)) != 0 && mbCast2DShadows)
            add(16, 16, nullptr, eNoChange);
        if (dynamicLightMap && (mask & Bit(1)) != 0)
            add(1, 1, nullptr, eNoChange);
        if (dynamicLightMap && receives && (mask & Bit(2)) != 0)
            add(2, shadowPass, nullptr, eAllColorChannels);
    }

    // The instance every row starts from: the blocks and the key; its streams and ranges are
    // linked by the caller.
    auto buildShared = [&](K7RenderInst &inst) {
        inst = K7RenderInst();
        std::memcpy(inst.mpParameters, blocks, sizeof(blocks));
        inst.mpRenderObject = this;
        inst.mRenderState.SetField(K7RenderStateBlock::eZEnable, key[0]);
        inst.mRenderState.SetField(K7RenderStateBlock::eZWriteEnable, key[1]);
        inst.mRenderState.SetField(K7RenderStateBlock::eZFunc, key[2]);
        inst.mRenderState.SetField(K7RenderStateBlock::eCullMode, key[3]);
        inst.mRenderState.SetBlendMode(static_cast<int32_t>(key[4]), key[5] != 0);
        inst.mRenderState.SetField(K7RenderStateBlock::eColorWriteEnable, 7u);
    };
    // One row's instance: the shared one with the row's effect and key change.
    auto buildRow = [&counters](K7RenderInst &inst, const K7RenderInst &shared, const Row &row) {
        inst = shared;
        inst.mpEffect = row.mpEffect;
        K7RenderStateBlock &rowKey = inst.mRenderState;
        switch (row.mChange) {
        case eAlphaDepth:
            rowKey.SetField(K7RenderStateBlock::eZWriteEnable, row.mParam);
            rowKey.SetField(K7RenderStateBlock::eZFunc, 4u);
            break;
        case eGlowDepth:
            rowKey.SetField(K7RenderStateBlock::eZWriteEnable, 0u);
            rowKey.SetField(K7RenderStateBlock::eZEnable, 1u);
            break;
        case eShadowColor:
            rowKey.SetField(K7RenderStateBlock::eBlendFactor, row.mParam);
            break;
        case eAllColorChannels:
            rowKey.SetField(K7RenderStateBlock::eColorWriteEnable, 15u);
            break;
        default:
            break;
        }
        ++counters.mInstanceBuilds;
    };

    if (!firstDraw) {
        // The kept instances are in their passes already this frame: this draw's come from the
        // frame heap.
        K7RenderInst shared;
        buildShared(shared);
        BindVertexStreams(shared, mesh, set);
        LinearHeap &heap = RenderFrameHeap::Get();
        for (int32_t r = 0; r < rowCount; ++r) {
            void *memory =
                heap.Alloc(static_cast<int32_t>(sizeof(K7RenderInst)), static_cast<int32_t>(alignof(K7RenderInst)));
            if (memory == nullptr)
                return true;
            auto *inst = new (memory) K7RenderInst();
            buildRow(*inst, shared, rows[r]);
            inst->mDepth = depth;
            if (manager->AddInst(rows[r].mPass, inst))
                ++counters.mInstances;
        }
        return true;
    }
    kept.mLinkedAtReset = heapResets;

    KeptDraw::Inputs inputs;
    std::memset(&inputs, 0, sizeof(inputs));
    std::memcpy(inputs.mpBlocks, blocks, sizeof(blocks));
    inputs.mpMesh = &mesh;
    inputs.mpSet = &set;
    inputs.mpIndices = mesh.GetIndexBuffer();
    inputs.mpStreams[0] = mpAnimatedPositions.get();
    inputs.mpStreams[1] = mpAnimatedNormals.get();
    inputs.mpStreams[2] = mpAlphaBuffer.get();
    inputs.mpStreams[3] = mesh.mpVertexAlpha;
    std::memcpy(inputs.mKey, key, sizeof(key));
    inputs.mStreamFlags = (mbPositionsAnimated ? 1u : 0u) | (mbNormalsAnimated ? 2u : 0u) | (mbConstantAlpha ? 4u : 0u);
    inputs.mRange[0] = set.mStartIndex;
    inputs.mRange[1] = set.mNumPrimitives;
    inputs.mRange[2] = set.mMinVertIndex;
    inputs.mRange[3] = set.mMaxVertIndex;
    inputs.mRange[4] = set.mTriStrips.GetSize();
    if (!kept.mbValid || std::memcmp(&inputs, &kept.mInputs, sizeof(inputs)) != 0) {
        buildShared(kept.mBase);
        // Streams and ranges linked as the frame-heap lists are: the last added in front.
        K7VertexBuffer *streams[kMaxVertexStreams];
        const int32_t streamCount = GatherVertexStreams(streams, mesh, set);
        kept.mStreams.resize(static_cast<size_t>(streamCount));
        for (int32_t i = 0; i < streamCount; ++i)
            kept.mStreams[static_cast<size_t>(i)] = {streams[i], i > 0 ? &kept.mStreams[static_cast<size_t>(i - 1)] : nullptr};
        kept.mBase.mpVertexBuffers = streamCount > 0 ? &kept.mStreams.back() : nullptr;
        kept.mRanges.clear();
        ForEachDrawRange(set, [&kept](int32_t type, int32_t start, int32_t primitives) {
            K7RenderInst::Range range;
            range.mPrimitiveType = static_cast<uint16_t>(type);
            range.mStart = static_cast<uint32_t>(start);
            range.mCount = static_cast<uint32_t>(primitives);
            kept.mRanges.push_back(range);
        });
        for (size_t i = 0; i < kept.mRanges.size(); ++i)
            kept.mRanges[i].mpNext = i > 0 ? &kept.mRanges[i - 1] : nullptr;
        kept.mBase.mpRanges = kept.mRanges.empty() ? nullptr : &kept.mRanges.back();
        kept.mBase.SetIndexBuffer(mesh.GetIndexBuffer());
        kept.mBase.SetVertexRange(set.mMinVertIndex, set.mMaxVertIndex);
        kept.mInputs = inputs;
        kept.mbValid = true;
        kept.mRows.clear();
    }
    if (kept.mInstances.size() < static_cast<size_t>(rowCount))
        kept.mInstances.resize(static_cast<size_t>(rowCount));
    if (kept.mKeys.size() < static_cast<size_t>(rowCount))
        kept.mKeys.resize(static_cast<size_t>(rowCount));
    // The rows' sort keys hold while the layer and the blocks' hashes do and the row is not rebuilt.
    const bool keysHold = kept.mKeySources.Hold(GetRenderLayer(), blocks);
    // A steady set finds every row as it was: its kept rows are not written again.
    bool rowsAlike = kept.mRows.size() == static_cast<size_t>(rowCount);
    for (int32_t r = 0; r < rowCount; ++r) {
        const Row &row = rows[r];
        K7RenderInst &inst = kept.mInstances[static_cast<size_t>(r)];
        K7KeptSortKey &sortKey = kept.mKeys[static_cast<size_t>(r)];
        if (static_cast<size_t>(r) >= kept.mRows.size() || std::memcmp(&kept.mRows[static_cast<size_t>(r)], &row, sizeof(Row)) != 0) {
            buildRow(inst, kept.mBase, row);
            rowsAlike = false;
            sortKey.mbGathered = false;
        }
        if (!keysHold)
            sortKey.mbGathered = false;
        inst.mpKeptKey = &sortKey;
        inst.mDepth = depth;
        if (manager->AddInst(row.mPass, &inst))
            ++counters.mInstances;
    }
    if (!rowsAlike)
        kept.mRows.assign(rows, rows + rowCount);
    return true;
}
