// The mesh render object: its draw, its multi-member key setters and its description.
#include "Render/Scene/RenderObject_Mesh.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectMatricesInterface.h"
#include "Render/Device/K7EffectTexturesInterface.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/ScreenQuads.h"
#include "Render/Scene/SelectionHighlight.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"

void RenderObject_Mesh::SetShareSkeletonWithAgent(const String &agentName) {
    mbShareSkeleton = !agentName.empty();
    mSharedSkeletonAgentName = agentName;
}

void RenderObject_Mesh::SetConstantAlpha(float alpha) {
    if (std::isnan(alpha))
        return;
    if (alpha < 0.0f) {
        mbConstantAlpha = false;
        mAlphaStreamValue = -1.0f;
        return;
    }
    mbConstantAlpha = true;
    if (alpha != mAlphaStreamValue && !mhD3DMesh.IsNull() && PropertySet::IsUsable(mhD3DMesh)) {
        mAlphaStreamValue = alpha;
        mbZWrite = true;
    }
}

void RenderObject_Mesh::SetForceAsAlpha(bool on) {
    mbForceAsAlpha = on;
    if (on)
        mbZWrite = true;
}

// ---- Drawing ----------------------------------------------------------------------------------------

namespace {

// A block made in place in the frame's heap; the heap drops it without running its destructor.
template <class T> T *InFrame() {
    void *memory = RenderFrameHeap::Get().Alloc(static_cast<int32_t>(sizeof(T)), static_cast<int32_t>(alignof(T)));
    return memory != nullptr ? new (memory) T() : nullptr;
}

} // namespace

void RenderObject_Mesh::Render(const RenderObjectContext &context) {
    if (mbDraw && context.mpCamera != nullptr && context.mpManager != nullptr)
        SubmitMesh(context);
}

int32_t RenderObject_Mesh::SubmitMesh(const RenderObjectContext &context) {
    D3DMesh *mesh = mhD3DMesh.GetObject();
    Agent *agent = GetAgent();
    if (mesh == nullptr || agent == nullptr || !agent->mpNode || mesh->GetIndexBuffer() == nullptr)
        return 0;
    mesh->UpdateEffectQuality();
    const int32_t setCount = mesh->mTriangleSets.GetSize();
    if (static_cast<int32_t>(mTriangleSetInstances.size()) != setCount)
        mTriangleSetInstances.assign(static_cast<size_t>(setCount), TriangleSetInstance());

    const Transform &place = agent->GetWorldTransform();
    int32_t added = 0;
    for (int32_t i = 0; i < setCount; ++i) {
        const D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
        TriangleSetInstance &kept = mTriangleSetInstances[static_cast<size_t>(i)];
        kept.mMaterial.SetFromTriangleSet(set, this);
        kept.mMaterial.ComputeStateHash();
        kept.mLights.SetFromTriangleSet(agent, set, kAmbientScale, set.mLightingGroup, false, nullptr);
        kept.mLights.ComputeStateHash();

        auto *matrices = InFrame<K7EffectMatricesInterface>();
        auto *textures = InFrame<K7EffectTexturesInterface>();
        auto *inst = InFrame<K7RenderInst>();
        if (matrices == nullptr || textures == nullptr || inst == nullptr)
            return added;
        matrices->SetFromTransform(place, context.mpCamera, mAxisScale, mObjectScale, Transform(), false, 0);
        matrices->ComputeStateHash();
        textures->SetFromTriangleSet(set);
        K7Texture *diffuse = nullptr;
        const int32_t index = set.mDiffuseTextureIndex;
        if (index >= 0 && index < mTextureInstances.GetSize())
            diffuse = mTextureInstances[index].mhTexture.GetObject();
        textures->SetTexture(diffuse != nullptr ? diffuse : set.GetDiffuseMap());
        textures->SetTextureTransform(Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), Vector2(0.0f, 0.0f),
                                      Vector2(0.0f, 0.0f), 0.0f, Vector2(0.0f, 0.0f), Vector2(0.0f, 0.0f));
        textures->ComputeStateHash();

        inst->mpRenderObject = this;
        inst->mpParameters[K7EffectParameterInterface::eMatrices] = matrices;
        inst->mpParameters[K7EffectParameterInterface::eMaterial] = &kept.mMaterial;
        inst->mpParameters[K7EffectParameterInterface::eTextures] = textures;
        inst->mpParameters[K7EffectParameterInterface::eLights] = &kept.mLights;
        inst->mpEffect = set.GetEffect(kMainPass, static_cast<int32_t>(inst->GetFeatureMask()));
        if (inst->mpEffect == nullptr)
            inst->mpEffect = set.GetEffect(kMainPass, 0);
        if (inst->mpEffect == nullptr)
            continue;
        set.MarkTexturesRendered();

        inst->mRenderState = K7RenderStateBlock::GetDefault();
        inst->mRenderState.SetField(K7RenderStateBlock::eCullMode, D3DCULL_NONE);
        inst->mRenderState.SetField(K7RenderStateBlock::eZEnable, mbZTest ? 1 : 0);
        inst->mRenderState.SetField(K7RenderStateBlock::eZWriteEnable, mbZWrite ? 1 : 0);
        inst->mRenderState.SetField(K7RenderStateBlock::eZFunc, D3DCMP_LESSEQUAL);
        // The mesh's streams by their element slots: the effect takes the streams its passes read.
        for (K7VertexBuffer *buffer : {mesh->mpPositions, mesh->mpNormals, mesh->mpTexCoords0, mesh->mpTexCoords1,
                                       mesh->mpTexCoords2, mesh->mpTexCoords3, mesh->mpTangents, mesh->mpBlendWeights,
                                       mesh->mpBlendIndices, mesh->mpVertexAlpha, mesh->mpSmoothNormals})
            if (buffer != nullptr)
                inst->AddVertexStream(buffer);
        inst->AddDrawRange(4, set.mStartIndex, set.mNumPrimitives);
        inst->SetIndexBuffer(mesh->GetIndexBuffer());
        inst->SetVertexRange(set.mMinVertIndex, set.mMaxVertIndex);
        if (context.mpManager->AddInst(kMainPass, inst))
            ++added;
    }
    return added;
}

namespace {

// Made by the renderable module only: New answers null, Construct and CopyConstruct make nothing;
// deleting goes through the virtual destructor (back to the object's pool).
const MetaObjectFunctions kMeshFunctions = {
    nullptr,
    [](void *p) { delete static_cast<RenderObject_Mesh *>(p); },
    [](void *) {},
    [](void *, const void *) {},
    [](void *p) { static_cast<RenderObject_Mesh *>(p)->~RenderObject_Mesh(); },
    nullptr,
};

// Where the render-object part lies inside a mesh render object.
int32_t BaseOffset() {
    alignas(RenderObject_Mesh) static unsigned char probe[sizeof(RenderObject_Mesh)];
    auto *object = reinterpret_cast<RenderObject_Mesh *>(probe);
    return int32_t(reinterpret_cast<unsigned char *>(static_cast<RenderObjectInterface *>(object)) - probe);
}

} // namespace

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void RenderObject_Mesh::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sDraw, sFacing, sFacingType, sZTest, sZWrite, sZWriteAlpha, sZ3DAlpha, sZFunc,
        sColorWrite, sCulling, sNormals, sTangents, sBounds, sScale, sAxisScale, sMesh, sShareName, sShare, sMeshID,
        sTextures, sPrepared, sLightMaps, sCast, sReceive, sCast2D, sReceiveIntensity, sConstantAlpha, sAlphaValue,
        sForceAlpha, sGlow, sAlpha;
    using M = RenderObject_Mesh;
    MetaBuilder<M>(pDesc)
        .ObjectFunctions(&kMeshFunctions)
        .BaseClass<RenderObjectInterface>(sBase, "Baseclass_RenderObjectInterface", BaseOffset())
        .Member<bool>(sDraw, "mbDraw", int32_t(offsetof(M, mbDraw)))
        .Member<bool>(sFacing, "mbCameraFacing", int32_t(offsetof(M, mbCameraFacing)))
        .Member<CameraFacingTypes>(sFacingType, "mCamFacingType", int32_t(offsetof(M, mCamFacingType)))
        .Member<bool>(sZTest, "mbZTest", int32_t(offsetof(M, mbZTest)))
        .Member<bool>(sZWrite, "mbZWrite", int32_t(offsetof(M, mbZWrite)))
        .Member<bool>(sZWriteAlpha, "mbZWriteAlpha", int32_t(offsetof(M, mbZWriteAlpha)))
        .Member<bool>(sZ3DAlpha, "mbZ3DAlpha", int32_t(offsetof(M, mbZ3DAlpha)))
        .Member<ZTestFunction>(sZFunc, "mZFunc", int32_t(offsetof(M, mZFunc)))
        .Member<bool>(sColorWrite, "mbColorWrite", int32_t(offsetof(M, mbColorWrite)))
        .Member<bool>(sCulling, "mbCulling", int32_t(offsetof(M, mbCulling)))
        .Member<bool>(sNormals, "mbShowNormals", int32_t(offsetof(M, mbShowNormals)))
        .Member<bool>(sTangents, "mbShowTangents", int32_t(offsetof(M, mbShowTangents)))
        .Member<bool>(sBounds, "mbShowBounds", int32_t(offsetof(M, mbShowBounds)))
        .Member<float>(sScale, "mObjectScale", int32_t(offsetof(M, mObjectScale)))
        .Member<Vector3>(sAxisScale, "mAxisScale", int32_t(offsetof(M, mAxisScale)))
        .Member<Handle<D3DMesh>>(sMesh, "mhD3DMesh", int32_t(offsetof(M, mhD3DMesh)))
        .Member<String>(sShareName, "mSharedSkeletonAgentName", int32_t(offsetof(M, mSharedSkeletonAgentName)))
        .Member<bool>(sShare, "mbShareSkeleton", int32_t(offsetof(M, mbShareSkeleton)))
        .Member<int>(sMeshID, "mRenderMeshID", int32_t(offsetof(M, mRenderMeshID)))
        .Member<DCArray<TextureInstance>>(sTextures, "mTextureInstances", int32_t(offsetof(M, mTextureInstances)))
        .Member<bool>(sPrepared, "mbPreparedToDraw", int32_t(offsetof(M, mbPreparedToDraw)))
        .Member<DCArray<TextureInstance>>(sLightMaps, "mLightMapTextureInstances",
                                          int32_t(offsetof(M, mLightMapTextureInstances)))
        .Member<bool>(sCast, "mbCastShadows", int32_t(offsetof(M, mbCastShadows)))
        .Member<bool>(sReceive, "mbReceiveShadowsNew", int32_t(offsetof(M, mbReceiveShadowsNew)))
        .Member<bool>(sCast2D, "mbCast2DShadows", int32_t(offsetof(M, mbCast2DShadows)))
        .Member<float>(sReceiveIntensity, "mRecShadowsIntensity", int32_t(offsetof(M, mRecShadowsIntensity)))
        .Member<bool>(sConstantAlpha, "mbConstantAlpha", int32_t(offsetof(M, mbConstantAlpha)))
        .Member<float>(sAlphaValue, "mAlphaStreamValue", int32_t(offsetof(M, mAlphaStreamValue)))
        .Member<bool>(sForceAlpha, "mbForceAsAlpha", int32_t(offsetof(M, mbForceAsAlpha)))
        .Member<bool>(sGlow, "mbHasGlow", int32_t(offsetof(M, mbHasGlow)))
        .Member<bool>(sAlpha, "mbHasAlpha", int32_t(offsetof(M, mbHasAlpha)));
}

bool RenderObject_Mesh::DrawSelection() {
    int32_t x = 0, y = 0, width = 0, height = 0;
    if (!ComputeSelectionRect(GetAgent(), x, y, width, height))
        return false;
    DrawDimSelection(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                     static_cast<float>(height));
    return true;
}
