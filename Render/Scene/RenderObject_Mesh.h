// RenderObject_Mesh: the mesh render object of an agent (the renderable module): which mesh the
// agent shows and how (depth test and write, culling, scale, shadows, constant alpha, camera
// facing), one texture instance per texture the mesh names. Its keys set its members through
// setters; three of them touch several members at once:
// - "Render Share Skeleton With Agent": an empty name clears the sharing, any other name shares
//   that agent's skeleton;
// - "Render Constant Alpha": below 0 switches constant alpha off (the value goes back to -1); 0
//   or more switches it on and, when the value is new and the mesh can be reached, takes it and
//   turns depth writing on;
// - "Render Force As Alpha": stores the switch; on, it also turns depth writing on.
// Drawing (the least of it so far): each frame every triangle set refreshes its material and lights
// blocks (kept here, one pair per set, so their caches live across frames); the matrices and
// textures blocks of a draw and its render instance are made in the frame's linear heap; the
// blocks' variance bits, OR-ed, pick the effect variant of the main pass (slot 3), falling back to
// the pass's own effect when the variant is missing; the instance goes to render pass 3 of the
// context's manager. Depth test and writes follow the object's switches and both windings are
// drawn. Binding to the agent's keys, culling, skinning, shadows and the other passes
// come with the scene renderer (it will also derive from ShaderParams).
//
// Objects come from the pool "RenderObject_Mesh" and are made by the renderable module only: the
// description's New answers null. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectLightsInterface.h"
#include "Render/Device/K7EffectMaterialInterface.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Render/Scene/OwnedAnimationMixer.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

struct K7RenderInst;

class RenderObject_Mesh : public ListNode<RenderObject_Mesh, 0>,
                          public RenderObjectInterface,
                          public PooledObject<RenderObject_Mesh> {
public:
    static constexpr const char kMetaTypeName[] = "class RenderObject_Mesh";
    static constexpr const char kPoolName[] = "RenderObject_Mesh";
    static constexpr int32_t kPoolInitial = 256, kPoolGrowth = 128;

    // One texture of the mesh as this object draws it. Described without members: a stored array
    // of instances is its count alone.
    struct TextureInstance {
        static constexpr const char kMetaTypeName[] = "struct RenderObject_Mesh::TextureInstance";

        String mTextureName;
        Symbol mTextureNameSymbol;
        Symbol mLightingGroup{"default"};
        bool mbHidden = false;
        bool mbTextureFromKey = false;
        float mTextureScale[3] = {1.0f, 1.0f, 1.0f};
        float mOffsetU = 0.0f, mOffsetV = 0.0f, mScaleU = 1.0f, mScaleV = 1.0f;
        float mShearU = 0.0f, mShearV = 0.0f, mShearOriginU = 0.0f, mShearOriginV = 0.0f;
        float mRotate = 0.0f, mRotateOriginU = 0.0f, mRotateOriginV = 0.0f;
        float mAlpha = 1.0f;
        RenderObject_Mesh *mpOwner = nullptr; // not counted
        int32_t mTextureIndex = -1;
        Handle<K7Texture> mhTexture;
        // One mixer per animatable parameter, in the order of kTextureValueKinds (animation).
        OwnedAnimationMixer mValueSlots[13];
    };

    explicit RenderObject_Mesh(Scene *scene) : RenderObjectInterface(scene) {}

    // The renderable module (the least of it): an agent whose property set inherits
    // "module_renderable.prop" gets a mesh object, hung on its node, showing the mesh of its key
    // "D3D Mesh" with its scale and depth keys as they are now. Following later key changes, the
    // texture instances and the other keys come with the renderable module itself.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);

    void Invalidate() override { mbMaterialDirty = true; }
    RenderObject_Mesh *GetMeshObject() override { return this; }
    // Adds one instance per triangle set of its mesh, seen by the context's camera, to the main
    // render pass (3) of the context's manager.
    void Render(const RenderObjectContext &context) override;
    // Dims the screen outside the agent's projected extents when its AfterEffect marks it
    // selectable; true when drawn.
    bool DrawSelection() override;
    // The instances of Render; answers how many were added.
    int32_t SubmitMesh(const RenderObjectContext &context);
    // The render pass the mesh's draws go to.
    static constexpr int32_t kMainPass = 3;

    // The blocks a triangle set keeps from frame to frame.
    struct TriangleSetBlocks {
        K7EffectMaterialInterface mMaterial;
        K7EffectLightsInterface mLights;
    };
    // The ambient scale the lights block applies (alpha of the ambient colour).
    static constexpr float kAmbientScale = 0.25f;
    // Every draw of a mesh has an effect.
    void DrawWithoutEffect(int32_t) override {}

    // The multi-member key setters (see the header comment).
    void SetShareSkeletonWithAgent(const String &agentName);
    void SetConstantAlpha(float alpha);
    void SetForceAsAlpha(bool on);

    // Base "Baseclass_RenderObjectInterface", then the 31 members in their stored order; no
    // operations; New answers null, Delete and Destroy run the virtual destructor.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    bool mbDraw = true;
    bool mbCameraFacing = false;
    CameraFacingTypes mCamFacingType;
    bool mbZTest = true;
    bool mbZWrite = true;
    bool mbZWriteAlpha = false;
    bool mbZ3DAlpha = false;
    ZTestFunction mZFunc;
    bool mbColorWrite = true;
    bool mbShowNormals = false;
    bool mbShowTangents = false;
    bool mbShowBounds = false;
    bool mbCulling = true;
    float mObjectScale = 1.0f;
    Vector3 mAxisScale{1.0f, 1.0f, 1.0f};
    Handle<D3DMesh> mhD3DMesh;
    String mSharedSkeletonAgentName;
    bool mbShareSkeleton = false;
    int32_t mRenderMeshID = -1;
    DCArray<TextureInstance> mTextureInstances;
    bool mbPreparedToDraw = false;
    DCArray<TextureInstance> mLightMapTextureInstances;
    bool mbCastShadows = false;
    bool mbReceiveShadowsNew = true;
    bool mbCast2DShadows = false;
    float mRecShadowsIntensity = 1.0f;
    bool mbConstantAlpha = false;
    float mAlphaStreamValue = -1.0f;
    bool mbForceAsAlpha = false;
    bool mbHasGlow = false;
    bool mbHasAlpha = false;
    // The material blocks must be refreshed before the next draw.
    bool mbMaterialDirty = true;
    std::vector<TriangleSetBlocks> mTriangleSetBlocks;
    // Fog of this object's own in place of its scene's while mbFogOverride is on (not stored).
    bool mbFogOverride = false;
    bool mbFogOverrideEnabled = false;
    Color mFogOverrideColor;
    float mFogOverrideMinDistance = 0.0f;
    float mFogOverrideMaxDistance = 0.0f;

    // ---- Animation: animated texture parameters, vertex animation, the alpha stream ----------
    // (RenderObject_MeshAnimation.cpp)

    // The mixers of the mesh's vertex animation of the same index.
    struct VertexAnimationInstance {
        static constexpr const char kMetaTypeName[] = "struct RenderObject_Mesh::VertexAnimationInstance";
        OwnedAnimationMixer mpPositionMixer;
        OwnedAnimationMixer mpNormalMixer;
    };
    // The value kind (top byte of a value's flags) each texture mixer slot takes, slot by slot.
    static constexpr int kTextureValueKinds[13] = {17, 18, 19, 20, 24, 25, 26, 27, 21, 28, 29, 22, 23};
    static constexpr int kTextureNameSlot = 11, kTextureVisibleSlot = 12;
    static constexpr int kPositionKind = 'A', kNormalKind = 'B';

    // Binds a controller's value to a texture parameter or to a vertex animation of the mesh; false
    // (the value unused) when nothing of this object takes it. A mesh that cannot be loaded gets a
    // console line.
    bool AddAnimatedTextureValue(PlaybackController *controller, const Ptr<AnimationValueInterfaceBase> &value);
    bool AddAnimatedVertexValue(PlaybackController *controller, const Ptr<AnimationValueInterfaceBase> &value);
    // Takes the controller's values out of every mixer (the mixers stay, maybe empty).
    void RemoveAnimatedValues(PlaybackController *controller);
    // Evaluates the texture mixers into their texture instances (once a frame).
    void ApplyAnimatedTextureValues();
    // Blends the vertex mixers over the mesh's rest samples into the animated buffers (once a draw).
    void ApplyVertexAnimation();
    // The animated position and normal buffers the mesh's animated vertex count asks for, when
    // missing (preparation makes them).
    void CreateAnimatedVertexBuffers();
    // The instance's streams, index buffer, vertex range and draw ranges for one triangle set.
    void BindVertexStreams(K7RenderInst &inst, D3DMesh &mesh, const D3DMesh::TriangleSet &set) const;
    // The object's own per-vertex alpha stream, filled from the mesh's (1.0 without one).
    void CreateAlphaBuffer();
    float GetAverageAlpha();
    void AdjustAlphaBuffer(const Vector3 &centre, float radius, float amount);
    // The first texture instance of that name (light maps are not searched); null when none.
    TextureInstance *FindTextureInstance(const Symbol &name);
    // How many times a vertex-animation pass had to copy samples into the object's own
    // accumulators (a single full-weight animation from vertex 0 needs none).
    int64_t mAccumulatorCopies = 0;

    DCArray<VertexAnimationInstance> mVertexAnimationInstances;
    std::unique_ptr<K7VertexBuffer> mpAlphaBuffer;
    std::unique_ptr<K7VertexBuffer> mpAnimatedPositions;
    std::unique_ptr<K7VertexBuffer> mpAnimatedNormals;
    bool mbPositionsAnimated = false;
    bool mbNormalsAnimated = false;

private:
    // Whether the mesh can be reached; prints the could-not-be-loaded line for `caller` when not.
    bool CheckAnimatedMesh(const char *caller) const;
    // One vertex-animation record per vertex animation of the mesh.
    void MatchVertexAnimationInstances(const D3DMesh &mesh);
    // Kept from draw to draw so that blending allocates nothing once warm.
    K7PositionSample mPositionAccumulator;
    K7NormalSample mNormalAccumulator;
};
