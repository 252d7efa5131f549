// Triangle sets: their life, their stored form (68 members, the retired shader strings, the
// octree), their material answers, and the choice of the effect variant that draws each of the
// 24 render pass slots.

#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/Octree_Triangles.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ResourceHooks.h"

using TriangleSet = D3DMesh::TriangleSet;

namespace {

// A texture "counts" when its record holds it, is loaded or known to exist, or is not marked
// failed and its file is there; nothing is loaded by the test.
bool Counts(const HandleBase &handle) {
    // A null record or an empty name fails first, so IsUsable is asked only of a named record.
    // ChooseTriangleSetEffects turns these answers into feature bits.
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    return record != nullptr && !record->GetName().empty() && record->IsUsable();
}

// Stamps the shared record rather than the handle, which is why const handles will do. A handle
// without a record is passed over silently.
void MarkRendered(const HandleBase &handle) {
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->mLastRenderedFrame = ResourceAppHooks::Get().GetRenderFrameIndex();
}

} // namespace

// --- Life -------------------------------------------------------------------------------------

TriangleSet::TriangleSet() : mLightingGroup("default") {}

// The base part is copied here because CopyFrom handles only the set's own fields. CopyFrom
// deletes the current mpOctree, so that pointer must already be null when this body runs.
TriangleSet::TriangleSet(const TriangleSet &other) : ShaderParams(other) { CopyFrom(other); }

TriangleSet &TriangleSet::operator=(const TriangleSet &other) {
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Everything by value; the octree as a copy of its own, so each is freed once.
void TriangleSet::CopyFrom(const TriangleSet &other) {
    // The new octree is built before the old one is deleted: if the copy throws, this set still
    // owns its old tree. A null source gives a null copy.
    Octree_Triangles *octree = other.mpOctree != nullptr ? new Octree_Triangles(*other.mpOctree) : nullptr;
    delete mpOctree;
    mpOctree = octree;
    // The fields are copied by hand, so a field added to the class must be added to this list too,
    // or copies will silently keep their own value for it.
    mVertexShaderName = other.mVertexShaderName;
    mPixelShaderName = other.mPixelShaderName;
    mBonePaletteIndex = other.mBonePaletteIndex;
    mBoneMatrixIndex = other.mBoneMatrixIndex;
    mGeometryFormat = other.mGeometryFormat;
    mMinVertIndex = other.mMinVertIndex;
    mMaxVertIndex = other.mMaxVertIndex;
    mStartIndex = other.mStartIndex;
    mNumPrimitives = other.mNumPrimitives;
    mLightingGroup = other.mLightingGroup;
    mBoundingBox = other.mBoundingBox;
    mBoundingSphere = other.mBoundingSphere;
    mDiffuseTextureIndex = other.mDiffuseTextureIndex;
    mLightMapTextureIndex = other.mLightMapTextureIndex;
    mhDiffuseMap = other.mhDiffuseMap;
    mhSpecularColorMap = other.mhSpecularColorMap;
    mhDetailMap = other.mhDetailMap;
    mhLightMap = other.mhLightMap;
    mhBumpMap = other.mhBumpMap;
    mhAmbientMap = other.mhAmbientMap;
    mhOutlineDiscontinuityMap = other.mhOutlineDiscontinuityMap;
    mhToonLightQuantized = other.mhToonLightQuantized;
    mbHasPixelShader_RemoveMe = other.mbHasPixelShader_RemoveMe;
    mTriStrips = other.mTriStrips;
    mNumTotalIndices = other.mNumTotalIndices;
    mbDoubleSided = other.mbDoubleSided;
    mbBumpEffectsSpecular = other.mbBumpEffectsSpecular;
    mfBumpHeight = other.mfBumpHeight;
    mbBumpAsNormalMap = other.mbBumpAsNormalMap;
    mhEnvMap = other.mhEnvMap;
    mfEccentricity = other.mfEccentricity;
    mSpecularColor = other.mSpecularColor;
    mAmbientColor = other.mAmbientColor;
    mbSelfIlluminated = other.mbSelfIlluminated;
    mToonMaterialColor = other.mToonMaterialColor;
    mToonOutlineColor = other.mToonOutlineColor;
    mToonOutlineSize = other.mToonOutlineSize;
    mToonOffset = other.mToonOffset;
    mToonEnvLighting = other.mToonEnvLighting;
    mToonNoNormalDeform = other.mToonNoNormalDeform;
    mNeedSWSkinning = other.mNeedSWSkinning;
    mNeedComputeOutline = other.mNeedComputeOutline;
    mNeedRenderOutline = other.mNeedRenderOutline;
    mToonMaxZConstOutlineSize = other.mToonMaxZConstOutlineSize;
    mToonMinZConstOutlineSize = other.mToonMinZConstOutlineSize;
    mGlowIntensity = other.mGlowIntensity;
    mReceiveShadowIntensity = other.mReceiveShadowIntensity;
    mReceiveShadows = other.mReceiveShadows;
    mCastShadows = other.mCastShadows;
    mAlphaMode = other.mAlphaMode;
    mfReflectivity = other.mfReflectivity;
    mToonNumShades = other.mToonNumShades;
    mbToonRendering = other.mbToonRendering;
    mbVertexAnimation = other.mbVertexAnimation;
    mUVGenMode = other.mUVGenMode;
    mUVScreenSpaceScaling = other.mUVScreenSpaceScaling;
    mUVScreenSpaceZoom = other.mUVScreenSpaceZoom;
    mbHasOctree = other.mbHasOctree;
    mSpecularOnAlpha = other.mSpecularOnAlpha;
    mToonSphericalNormals = other.mToonSphericalNormals;
    mToonSphericalNormalBoneName = other.mToonSphericalNormalBoneName;
    mbVertexAlpha = other.mbVertexAlpha;
    mbCameraFacing = other.mbCameraFacing;
    mCameraFacingType = other.mCameraFacingType;
    mLocalTransform = other.mLocalTransform;
    mSubsurfaceScateringRadius = other.mSubsurfaceScateringRadius;
    mhSubsurfaceScateringMap = other.mhSubsurfaceScateringMap;
    mOverride3DAlpha = other.mOverride3DAlpha;
    // The chosen effects, the parameter mask and the feature bits travel with the copy, so it
    // matches its source without another run of ChooseTriangleSetEffects.
    for (int i = 0; i < kPassCount; ++i)
        mPassEffects[i] = other.mPassEffects[i];
    mParameterMask = other.mParameterMask;
    mEffectFeatures = other.mEffectFeatures;
    mToonSphericalNormalCenter = other.mToonSphericalNormalCenter;
}

TriangleSet::~TriangleSet() {
    delete mpOctree;
    mpOctree = nullptr;
}

// --- Answers ----------------------------------------------------------------------------------

bool TriangleSet::HasLightMap() const { return Counts(mhLightMap); }
// The three matrix answers point at the matrices RenderDevice hands out, not at copies held by the
// set.
const Matrix4 *TriangleSet::GetProjectionMatrix() const { return &RenderDevice::GetProjectionMatrix(); }
const Matrix4 *TriangleSet::GetViewMatrix() const { return &RenderDevice::GetViewMatrix(); }
const Matrix4 *TriangleSet::GetWorldMatrix() const { return &RenderDevice::GetWorldMatrix(); }

// GetEffect through the handles: the slot's binary reached (loaded when it may be), its variant
// asked for and reached, and the one chosen marked rendered.
K7Effect *TriangleSet::ReachPassEffect(int32_t pass, int32_t variance) const {
    // The cast to unsigned lets one comparison reject both ends: pass -1 becomes 4294967295, which
    // is far above kPassCount.
    if (static_cast<unsigned>(pass) >= static_cast<unsigned>(kPassCount))
        return nullptr;
    const Handle<K7EffectBinary> &slot = mPassEffects[pass];
    K7EffectBinary *binary = slot.GetObject();
    if (binary == nullptr)
        return nullptr;
    // Variance 0 means the slot's own binary is the one to draw with, so no variant is looked up
    // and the slot itself is marked.
    if (variance == 0) {
        MarkRendered(slot);
        return binary->GetEffect();
    }
    // The variant comes from the binary's own cache; the slot keeps its handle.
    Handle<K7EffectBinary> variant = binary->GetVariant(static_cast<uint32_t>(variance));
    // A variant that cannot be reached gives null; there is no fall back to the slot's base
    // binary, so callers must be ready for a null effect.
    K7EffectBinary *chosen = variant.GetObject();
    if (chosen == nullptr)
        return nullptr;
    // The mark goes on the variant's record, not the slot's, because the variant is what gets
    // drawn.
    MarkRendered(variant);
    return chosen->GetEffect();
}

// The set takes ownership, so the octree must come from new and belong to nobody else; null just
// drops the old one. mbHasOctree is left as it is, and the caller must keep it in step, since
// serialization writes the octree only when that flag is set.
void TriangleSet::SetOctree(Octree_Triangles *octree) {
    // Without this test, handing back the octree already held would delete it and then store the
    // dangling pointer.
    if (octree == mpOctree)
        return;
    delete mpOctree;
    mpOctree = octree;
}

// Marks six of the set's ten texture handles; the diffuse, light, outline discontinuity and
// subsurface maps get no mark here.
void TriangleSet::MarkTexturesRendered() const {
    for (const Handle<K7Texture> *handle :
         {&mhDetailMap, &mhBumpMap, &mhEnvMap, &mhSpecularColorMap, &mhAmbientMap, &mhToonLightQuantized})
        if (!handle->IsNull())
            MarkRendered(*handle);
}

// --- Effects ----------------------------------------------------------------------------------

void D3DMesh::ChooseTriangleSetEffects(TriangleSet &set) {
    // The texture tests load nothing, so effects can be chosen before the textures themselves are
    // in memory.
    const bool env = Counts(set.mhEnvMap);
    const bool reflective = set.mfReflectivity > 0.01f;
    const Color &s = set.mSpecularColor;
    // The weights add up to 1, so white gives 1.0 and pure red gives 0.30. Below, only whether the
    // result is above zero matters.
    const float luminance = 0.30f * s.r + 0.59f * s.g + 0.11f * s.b;
    const bool bump = Counts(set.mhBumpMap);
    const bool light = Counts(set.mhLightMap);
    const bool spec = Counts(set.mhSpecularColorMap);
    const bool ambient = Counts(set.mhAmbientMap);
    const bool toon = Counts(set.mhToonLightQuantized) || set.mbToonRendering;
    // The combined answer is written back, so a set that counts as toon through its quantized
    // light texture alone carries the flag from here on.
    set.mbToonRendering = toon;

    int32_t main = 0;
    // The order of the tests sets the priority: subsurface scattering beats toon, and toon beats
    // the UV mode. A toon set with radius 0.5, a bump map and no light map gets type 5 at quality
    // level 2, but type 1, 2 or 3 at level 3. Among the toon types, the texture shade mode is
    // tested before the outline size, so it wins even when the outline is zero.
    if (set.mSubsurfaceScateringRadius > 0.000001f && bump && !light && mEffectQualityLevel <= 2)
        main = 5;
    else if (toon)
        main = set.mToonNumShades == TriangleSet::eNumToonShadesUseTexture ? 3 : set.mToonOutlineSize == 0.0f ? 2 : 1;
    else
        main = set.mUVGenMode == TriangleSet::eUVGENPositionCameraSpace ? 13 : 0;

    uint32_t features = 0;
    if (light)
        features |= 0x8;
    // Bit 0x1 needs a deformable mesh whose bones are not flagged rigid; a rigid-boned mesh goes
    // without it.
    if (mbDeformable && (mFlags.mFlags & eRigidBones) == 0)
        features |= 0x1;
    if (bump)
        features |= 0x2;
    if (ambient)
        features |= 0x20;
    // These bits all depend on reflectivity above 0.01. At 0.5 with an environment map and a
    // specular map, the set gains 0x10, 0x40 and 0x4, together 0x54. With neither map but a red
    // specular colour it gains only 0x40, and with a black one nothing.
    if (!(env && !reflective)) {
        if (env && reflective)
            features |= 0x10;
        if (reflective) {
            if (spec)
                features |= 0x40 | 0x4;
            else if (luminance > 0.0f)
                features |= 0x40;
        }
    }
    set.mEffectFeatures = static_cast<int32_t>(features);

    // The lambda copies features at this point, so every bit must be settled before it is created;
    // a bit added later would not reach the variants.
    auto variant = [features](int32_t type) { return K7EffectManager::GetEffectVariant(type, features, 0); };
    const bool alphaTest = set.mAlphaMode == BlendMode::eAlphaAlphaTest || set.mAlphaMode == BlendMode::eAlphaTest ||
                           set.mAlphaMode == BlendMode::eInvAlphaTest;
    // Slots 0 and 9 share one handle, and any of the three alpha-test blend modes switches both
    // from type 18 to type 19.
    set.mPassEffects[0] = set.mPassEffects[9] = variant(alphaTest ? 19 : 18);
    if (main == 5)
        set.mPassEffects[1] = variant(54);
    const Handle<K7EffectBinary> mainEffect = variant(main);
    // These five slots share the single handle fetched above, so the main type is looked up once.
    for (int slot : {3, 4, 10, 12, 15})
        set.mPassEffects[slot] = mainEffect;
    set.mPassEffects[5] = set.mPassEffects[13] = variant(20);
    set.mPassEffects[6] = variant(14);
    set.mPassEffects[7] = variant(11);
    set.mPassEffects[8] = variant(55);
    set.mPassEffects[11] = variant(53);
    // Only plain alpha and plain alpha test have types of their own here; the other blend modes,
    // including the two remaining alpha-test ones, fall to type 10.
    set.mPassEffects[14] = variant(set.mAlphaMode == BlendMode::eAlpha ? 8 : set.mAlphaMode == BlendMode::eAlphaTest ? 9 : 10);
    // Each pair is a slot and its effect type: slot 16 gets type 17, and slot 23 gets type 52.
    const int32_t rest[][2] = {{16, 17}, {17, 43}, {18, 44}, {19, 45}, {20, 46}, {21, 47}, {22, 51}, {23, 52}};
    for (const auto &pair : rest)
        set.mPassEffects[pair[0]] = variant(pair[1]);

    // Rebuilt from nothing so that parameters needed only by earlier choices drop out. A slot
    // whose binary or effect cannot be reached adds nothing to the mask.
    set.mParameterMask.Clear();
    for (const Handle<K7EffectBinary> &slot : set.mPassEffects)
        if (K7EffectBinary *binary = slot.GetObject())
            if (K7Effect *effect = binary->GetEffect())
                set.mParameterMask.Union(effect->GetParameterMask());
}

void D3DMesh::UpdateEffectQuality() {
    const int32_t level = K7EffectManager::GetQualityLevel();
    if (level == mEffectQualityLevel)
        return;
    // The level must be stored before the loop, because ChooseTriangleSetEffects reads
    // mEffectQualityLevel when it decides on type 5.
    mEffectQualityLevel = level;
    mEffectParameterMask.Clear();
    for (TriangleSet &set : mTriangleSets) {
        ChooseTriangleSetEffects(set);
        // The set's mask is merged only after its effects are chosen, since that call has just
        // recomputed it. The mesh mask ends up as the union over its sets.
        mEffectParameterMask.Union(set.mParameterMask);
    }
}

// --- Stored form ------------------------------------------------------------------------------

int TriangleSet::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData) {
    auto *set = static_cast<TriangleSet *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (set == nullptr || stream == nullptr)
        return eMetaOpFail;
    // The described members go first because two of them steer the rest: mbHasPixelShader_RemoveMe
    // sets how many strings follow, and mbHasOctree whether an octree does.
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    // The retired shader names: read and dropped, written empty.
    for (int i = 0; i < (set->mbHasPixelShader_RemoveMe ? 2 : 1); ++i) {
        if (stream->IsRead()) {
            if (stream->SkipString() == eMetaOpFail || stream->HasFailed())
                return eMetaOpFail;
        } else {
            // Empty strings still take their places in the stream, so a later read with the same
            // flag skips the same number, one or two.
            String empty;
            stream->SerializeString(empty);
        }
    }
    if (stream->IsRead()) {
        // The old octree goes even when the stream holds none, so loading into a used set neither
        // leaks it nor leaves a stale one. If the new octree fails to read, the set still owns it
        // and the destructor frees it.
        delete set->mpOctree;
        set->mpOctree = nullptr;
        if (set->mbHasOctree) {
            set->mpOctree = new Octree_Triangles();
            if (PerformMetaSerialize(set->mpOctree, stream) == eMetaOpFail || stream->HasFailed())
                return eMetaOpFail;
        }
    } else if (set->mbHasOctree) {
        if (set->mpOctree == nullptr) {
            // The flag promises an octree the set does not have: the file says none.
            set->mbHasOctree = false;
            // The default pass has already written the flag as true, and a reader would expect
            // octree data next, so the whole write fails.
            stream->SetFailed("a triangle set promises an octree it does not hold");
            return eMetaOpFail;
        }
        if (PerformMetaSerialize(set->mpOctree, stream) == eMetaOpFail)
            return eMetaOpFail;
    }
    // Catches failures not tested along the way, such as one while writing the empty strings.
    return stream->HasFailed() ? eMetaOpFail : eMetaOpSucceed;
}

void TriangleSet::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The size must match the number of MEMBER lines below, now 68: mVertexShaderName takes entry
    // 0 and mOverride3DAlpha entry 67. Another line without a larger array would run past its end.
    // The arrays are static so that they outlive this call.
    static MetaMemberDescription sMembers[68];
    static MetaEnumDescription sAlpha[10], sShades[7], sUV[2];
    // A real object from which OffsetOf works out where each member lies.
    const TriangleSet probe;
    using ContainerMeta::OffsetOf;
    using T = TriangleSet;
    int n = 0;
    MetaBuilder<TriangleSet> b(pDesc);
    b.Operation<eMetaOpSerialize>(&TriangleSet::MetaOperation_Serialize);
// The field's identifier doubles as its described name, so renaming a field changes that name as
// well. The ## drops the comma when no flags are given.
#define MEMBER(type, name, ...) b.Member<type>(sMembers[n++], #name, OffsetOf(probe, &T::name), ##__VA_ARGS__)
    MEMBER(Symbol, mVertexShaderName);
    MEMBER(Symbol, mPixelShaderName);
    MEMBER(int32_t, mBonePaletteIndex);
    MEMBER(int32_t, mBoneMatrixIndex);
    MEMBER(int32_t, mGeometryFormat);
    MEMBER(int32_t, mMinVertIndex);
    MEMBER(int32_t, mMaxVertIndex);
    MEMBER(int32_t, mStartIndex);
    MEMBER(int32_t, mNumPrimitives);
    MEMBER(Symbol, mLightingGroup);
    MEMBER(BoundingBox, mBoundingBox);
    MEMBER(Sphere, mBoundingSphere);
    MEMBER(int32_t, mDiffuseTextureIndex);
    MEMBER(int32_t, mLightMapTextureIndex);
    MEMBER(Handle<K7Texture>, mhDiffuseMap);
    MEMBER(Handle<K7Texture>, mhSpecularColorMap);
    MEMBER(Handle<K7Texture>, mhDetailMap);
    MEMBER(Handle<K7Texture>, mhLightMap);
    MEMBER(Handle<K7Texture>, mhBumpMap);
    MEMBER(Handle<K7Texture>, mhAmbientMap);
    MEMBER(Handle<K7Texture>, mhOutlineDiscontinuityMap);
    MEMBER(Handle<K7Texture>, mhToonLightQuantized);
    MEMBER(bool, mbHasPixelShader_RemoveMe);
    MEMBER(DCArray<uint16_t>, mTriStrips);
    MEMBER(int32_t, mNumTotalIndices);
    MEMBER(bool, mbDoubleSided);
    MEMBER(bool, mbBumpEffectsSpecular);
    MEMBER(float, mfBumpHeight);
    MEMBER(bool, mbBumpAsNormalMap);
    MEMBER(Handle<K7Texture>, mhEnvMap);
    MEMBER(float, mfEccentricity);
    MEMBER(Color, mSpecularColor);
    MEMBER(Color, mAmbientColor);
    MEMBER(bool, mbSelfIlluminated);
    MEMBER(Color, mToonMaterialColor);
    MEMBER(Color, mToonOutlineColor);
    MEMBER(float, mToonOutlineSize);
    MEMBER(Vector2, mToonOffset);
    MEMBER(bool, mToonEnvLighting);
    MEMBER(bool, mToonNoNormalDeform);
    MEMBER(bool, mNeedSWSkinning);
    MEMBER(bool, mNeedComputeOutline);
    MEMBER(bool, mNeedRenderOutline);
    MEMBER(float, mToonMaxZConstOutlineSize);
    MEMBER(float, mToonMinZConstOutlineSize);
    MEMBER(float, mGlowIntensity);
    MEMBER(float, mReceiveShadowIntensity);
    MEMBER(bool, mReceiveShadows);
    MEMBER(bool, mCastShadows);
    MEMBER(int32_t, mAlphaMode, eMetaMemberEnum);
    // Each value list runs from the highest value down.
    {
        static const char *const kNames[10] = {
            "RenderDevice::kBlendNormal",     "RenderDevice::kBlendAlpha",       "RenderDevice::kBlendAlphaAlphaTest",
            "RenderDevice::kBlendAlphaTest",  "RenderDevice::kBlendInvAlphaTest", "RenderDevice::kBlendAdd",
            "RenderDevice::kBlendMultiply",   "RenderDevice::kBlendInvMultiply", "RenderDevice::kBlendAlphaAdd",
            "RenderDevice::kBlendAlphaSubtract"};
        // The names are indexed by value while the entries fill from the front: value 9 goes to
        // sAlpha[0], value 0 to sAlpha[9].
        for (int v = 9; v >= 0; --v)
            b.EnumValue(sAlpha[9 - v], kNames[v], v);
    }
    MEMBER(float, mfReflectivity);
    MEMBER(int32_t, mToonNumShades, eMetaMemberEnum);
    {
        static const char *const kNames[7] = {"TriangleSet::kNumToonShades7", "TriangleSet::kNumToonShades6",
                                              "TriangleSet::kNumToonShades5", "TriangleSet::kNumToonShades4",
                                              "TriangleSet::kNumToonShades3", "TriangleSet::kNumToonShades2",
                                              "TriangleSet::kNumToonShadesUseTexture"};
        // Value and shade count run in opposite directions: value 0 is named for seven shades,
        // value 5 for two, and value 6 takes the shades from a texture.
        for (int v = 6; v >= 0; --v)
            b.EnumValue(sShades[6 - v], kNames[v], v);
    }
    MEMBER(bool, mbToonRendering);
    MEMBER(bool, mbVertexAnimation);
    MEMBER(int32_t, mUVGenMode, eMetaMemberEnum);
    b.EnumValue(sUV[0], "TriangleSet::eUVGENPositionCameraSpace", 1);
    b.EnumValue(sUV[1], "TriangleSet::eUVGENDefault", 0);
    MEMBER(float, mUVScreenSpaceScaling);
    MEMBER(bool, mUVScreenSpaceZoom);
    MEMBER(bool, mbHasOctree);
    MEMBER(float, mSpecularOnAlpha);
    MEMBER(bool, mToonSphericalNormals);
    MEMBER(String, mToonSphericalNormalBoneName);
    MEMBER(bool, mbVertexAlpha);
    MEMBER(bool, mbCameraFacing);
    MEMBER(int32_t, mCameraFacingType);
    MEMBER(Transform, mLocalTransform);
    MEMBER(float, mSubsurfaceScateringRadius);
    MEMBER(Handle<K7Texture>, mhSubsurfaceScateringMap);
    MEMBER(bool, mOverride3DAlpha);
#undef MEMBER
}
