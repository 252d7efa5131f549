// The mesh render object: its draw, its multi-member key setters and its description.
#include "Render/Scene/RenderObject_Mesh.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Core/Reflection/MetaBuilder.h"
#include "Render/Scene/ScreenQuads.h"
#include "Render/Scene/SelectionHighlight.h"

// The switch is derived from the name, so the two agree after every call: an empty name gives
// false, any other name true. Whether such an agent exists is not checked here.
void RenderObject_Mesh::SetShareSkeletonWithAgent(const String &agentName) {
    mbShareSkeleton = !agentName.empty();
    mSharedSkeletonAgentName = agentName;
}

void RenderObject_Mesh::SetConstantAlpha(float alpha) {
    // NaN fails every ordered comparison, so it would pass the test below as a valid alpha and
    // then count as new on every call, since NaN differs even from itself. Dropping it keeps the
    // previous state.
    if (std::isnan(alpha))
        return;
    // For example, -0.5 switches constant alpha off and stores -1, not -0.5. Depth writing is left
    // as it stands, even if an earlier alpha turned it on.
    if (alpha < 0.0f) {
        mbConstantAlpha = false;
        mAlphaStreamValue = -1.0f;
        return;
    }
    mbConstantAlpha = true;
    // The stored -1 makes the first alpha of 0 or more count as new: 0.5 is taken and turns depth
    // writing on. A repeated 0.5 then changes nothing, so depth writing switched off in between
    // stays off. With the mesh out of reach the value is not recorded, so a later call with the
    // same 0.5 still counts as new.
    if (alpha != mAlphaStreamValue && !mhD3DMesh.IsNull() && PropertySet::IsUsable(mhD3DMesh)) {
        mAlphaStreamValue = alpha;
        mbZWrite = true;
    }
}

// Switching off does not undo the depth writing that switching on caused; mbZWrite keeps its last
// value.
void RenderObject_Mesh::SetForceAsAlpha(bool on) {
    mbForceAsAlpha = on;
    if (on)
        mbZWrite = true;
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
    // Only aligned storage: no mesh object is constructed in it, so no scene is joined and no
    // destructor is owed. A real address is needed because casting a null pointer to a base gives
    // null again, which would hide the offset.
    alignas(RenderObject_Mesh) static unsigned char probe[sizeof(RenderObject_Mesh)];
    auto *object = reinterpret_cast<RenderObject_Mesh *>(probe);
    // The cast moves the pointer to the RenderObjectInterface part, and the distance in bytes from
    // the start of the storage is the offset. It must be measured, not assumed to be 0, because
    // another base class is declared ahead of this one.
    return int32_t(reinterpret_cast<unsigned char *>(static_cast<RenderObjectInterface *>(object)) - probe);
}

} // namespace

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Describes the base part first and then the members, each with its name, type and offset. Fields
// left out, such as mbHighQualityShadow and mbFXCartoon, are unknown to the description.
void RenderObject_Mesh::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // One static record per described entry, as the description keeps using them after the return.
    // A record must not be shared between two entries.
    static MetaMemberDescription sBase, sDraw, sFacing, sFacingType, sZTest, sZWrite, sZWriteAlpha, sZ3DAlpha, sZFunc,
        sColorWrite, sCulling, sNormals, sTangents, sBounds, sScale, sAxisScale, sMesh, sShareName, sShare, sMeshID,
        sTextures, sPrepared, sLightMaps, sCast, sReceive, sCast2D, sReceiveIntensity, sConstantAlpha, sAlphaValue,
        sForceAlpha, sGlow, sAlpha;
    using M = RenderObject_Mesh;
    // The order of these calls is the stored order and differs from the declaration order:
    // mbCulling comes before the three mbShow flags here but after them in the class. Offsets come
    // from offsetof, so fields may move in the class, while the calls must keep their sequence.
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
    // Without a rectangle for the agent nothing is drawn, and false tells the caller so.
    if (!ComputeSelectionRect(GetAgent(), x, y, width, height))
        return false;
    // The rectangle is computed in whole numbers and converted here, because the drawing call is
    // given floats.
    DrawDimSelection(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                     static_cast<float>(height));
    return true;
}
