// RenderObject_Mesh: the mesh render object of an agent (the renderable module): which mesh the
// agent shows and how (depth test and write, culling, scale, shadows, constant alpha, camera
// facing, fog), with one texture instance per diffuse texture and per light map the mesh names,
// one triangle-set instance per triangle set and one vertex-animation instance per vertex
// animation.
//
// Keys: binding to the agent (SetAgent) installs one change callback per module key on the
// agent's property set and calls them once; every setter is idempotent, since the set calls
// callbacks again whenever a parent changes and the object asks for them again at preparation.
// A mesh change (the "D3D Mesh" key, SetMesh) rebuilds every instance array and installs the
// per-texture keys of the new mesh; keys that depend on the mesh's contents (overrides, lighting
// groups) act only once the object is prepared for the mesh it shows (IsPreparedForMesh), and
// preparation (PrepareToDraw) calls them all again. Multi-member keys:
// - "Render Share Skeleton With Agent": an empty name clears the sharing;
// - "Render Constant Alpha": below 0 switches constant alpha off (the value goes back to -1); 0
//   or more switches it on and, when the value is new and the mesh can be reached, takes it and
//   turns depth writing on;
// - "Render Force As Alpha": stores the switch; on, it also turns depth writing on.
// A texture instance's texture comes, latest event first, from an animated texture value, an
// override entry, its "Texture" key, or its own name; an override resets only instances whose
// texture did not come from the key.
//
// Drawing (RenderObject_MeshDraw.cpp): Render decides whether the object is drawn, brings the
// skeleton pose up to date, fills the blocks all its triangle sets share (matrices of a mesh
// not bound to bones, the lights of a simple-lights mesh, screen space, debug) once per draw,
// and hands each set to SubmitTriangleSet, which builds the set's own blocks, key and depth and
// adds its instance to every render pass the set takes part in (the pass table in the .cpp).
// The material, lights and textures blocks live in the triangle-set instances across frames;
// materials are refilled only when marked dirty, textures blocks rehashed only when a draw fills
// them differently. The shared blocks and each set's instances (one per pass, with their ranges
// and vertex-stream links) are kept in the object too: the matrices are refilled only when the
// node's stamp, the camera's change count or the object's scale moved, and an instance is
// rebuilt only when what it is made of moved (its blocks, key inputs, mesh, streams, ranges,
// effect or pass); otherwise it is linked into its pass as it is. The first draw of an object
// after the frame heap was reset uses the kept records; a second draw before the next reset
// (another view in the same frame, or a set submitted twice) takes its blocks and instances from
// the frame heap, since the kept ones are still linked into their passes.
//
// Invariants: while a loadable mesh is set, the instance arrays match its triangle sets, diffuse
// texture names, light-map names and vertex animations; with none, all are empty. Every texture
// instance of mTextureInstances names this object as mpOwner; light-map instances name none.
//
// Objects come from the pool "RenderObject_Mesh" and are made by the renderable module only: the
// description's New answers null. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7EffectDebugInterface.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/ShaderParams.h"
#include "Render/Scene/K7EffectAEScreenSpaceInterface.h"
#include "Render/Scene/K7EffectLightsInterface.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectShadowsInterface.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Render/Scene/OwnedAnimationMixer.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Camera;
class Node;
class K7CullingModeInterface;
class K7Effect;
class K7EffectBinary;
class K7RenderInstManager;
class MoviePlayer;
class SkeletonInstance;

class RenderObject_Mesh : public ListNode<RenderObject_Mesh, 0>,
                          public RenderObjectInterface,
                          public ShaderParams,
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
        // When set and showing a frame, the draw shows the movie instead of mhTexture (not owned).
        MoviePlayer *mpMoviePlayer = nullptr;
        // One mixer per animatable parameter, in the order of kTextureValueKinds (animation).
        OwnedAnimationMixer mValueSlots[13];

        // The per-texture key callbacks (owned by this instance on the agent's property set).
        void SetAlphaMode(BlendMode mode);
        void SetTexture(const Handle<K7Texture> &texture);
        void SetAlpha(float value) { mAlpha = value; }
        void SetShearU(float value) { mShearU = value; }
        void SetShearV(float value) { mShearV = value; }
        void SetShearOriginU(float value) { mShearOriginU = value; }
        void SetShearOriginV(float value) { mShearOriginV = value; }
        void SetRotateOriginU(float value) { mRotateOriginU = value; }
        void SetRotateOriginV(float value) { mRotateOriginV = value; }
        void SetRotate(float value) { mRotate = value; }
    };

    // What one triangle set keeps from frame to frame: its material and lights blocks (so their
    // caches live across frames) and its blend mode (the set's alpha mode, or its texture's
    // "Alpha Mode" key).
    // One triangle set's render instances kept from frame to frame: the instance every pass's
    // instance starts from, with what it was built from, and one instance per pass the set took
    // part in, with the row of the pass table it was made for, plus the draw ranges and
    // vertex-stream links they point at. A copy starts empty (the links point into their own
    // record).
    struct KeptDraw {
        // What the shared instance is made of, compared as a whole (no padding: every field is
        // written before a comparison).
        struct Inputs {
            const K7EffectParameterInterface *mpBlocks[K7EffectParameterInterface::eKindCount];
            const D3DMesh *mpMesh;
            const D3DMesh::TriangleSet *mpSet;
            const K7IndexBuffer *mpIndices;
            const K7VertexBuffer *mpStreams[4]; // animated positions and normals, alpha, mesh alpha
            uint32_t mKey[6];                   // z test, z write, z function, cull, blend, part alpha
            uint32_t mStreamFlags;              // positions animated, normals animated, constant alpha
            int32_t mRange[5];                  // start, primitives, least and largest index, strips
        };
        // One row of the pass table as it was added: the pass, the effect and the key change.
        struct Row {
            int32_t mPass;
            uint32_t mChange;
            K7Effect *mpEffect;
            uint32_t mParam;
            uint32_t mUnused;
        };
        KeptDraw() = default;
        KeptDraw(const KeptDraw &) {}
        KeptDraw &operator=(const KeptDraw &) {
            mbValid = false;
            return *this;
        }

        // The effect a row of the pass table was looked up to, with the records that reached it:
        // while the set's slot names the same loaded binary, both binaries keep the answer serials
        // they had (K7EffectBinary::GetAnswerSerial) and the records hold the same objects, the
        // row takes the effect again and stamps the records as the look-up would.
        struct RowEffect {
            HandleObjectInfo *mpSlotRecord = nullptr;
            const K7EffectBinary *mpSlotObject = nullptr;
            HandleObjectInfo *mpRecord = nullptr; // the slot's own record, or its variant's
            K7EffectBinary *mpBinary = nullptr;   // the record's object
            K7Effect *mpEffect = nullptr;
            uint64_t mSlotSerial = 0;
            uint64_t mBinarySerial = 0;
            int32_t mSlot = -1;
            int32_t mVariance = 0;
        };

        Inputs mInputs{};
        bool mbValid = false;
        std::vector<RowEffect> mEffects;
        // The frame heap's reset count when the instances were last linked into passes.
        uint64_t mLinkedAtReset = ~uint64_t(0);
        K7RenderInst mBase;
        std::vector<K7RenderInst> mInstances;
        // The instances' sort keys, one each, and what they were gathered from.
        std::vector<K7KeptSortKey> mKeys;
        K7SortKeySources mKeySources;
        std::vector<Row> mRows;
        std::vector<K7RenderInst::Range> mRanges;
        std::vector<K7RenderInst::VertexBufferLink> mStreams;
    };

    // A matrices block kept from frame to frame with what it was filled from: the node and its
    // stamp, the camera and its change count, the scales, the camera-facing mode, the pivot, the
    // bone matrix a rigid set hangs on and the 2D-shadow distances of the camera's scene. It is
    // refilled (from a fresh block, as a block of the frame heap would be) only when one moved.
    struct KeptMatrices {
        // Compared as a whole (no padding: every field is written before a comparison).
        struct Inputs {
            Matrix4 mBone; // zero for a set on no bone
            const Node *mpNode;
            uint64_t mNodeStamp;
            const Camera *mpCamera;
            uint64_t mCameraCount;
            Vector3 mScale;
            float mObjectScale;
            int32_t mFacing;
            int32_t mFacingType;
            Transform mPivot;
            float m2DShadow[2];
            int32_t mRigid;
        };
        static_assert(sizeof(Inputs) == sizeof(Matrix4) + 4 * sizeof(uint64_t) + sizeof(Vector3) + 3 * 4 +
                                            sizeof(Transform) + 3 * 4,
                      "the inputs hold no padding");
        K7EffectMatricesInterface mBlock;
        Inputs mInputs{};
        bool mbFilled = false;
    };

    struct TriangleSetInstance {
        K7EffectMaterialInterface mMaterial;
        K7EffectLightsInterface mLights;
        // The textures block of the last draw, kept (with its hash) while a draw fills it alike.
        K7EffectTexturesInterface mTextures;
        bool mbTexturesKept = false;
        // What the kept block's texture transform was made from (the texture instance's offsets,
        // scales, shears, rotation and origins); the transform is made again only when one of
        // them differs.
        bool mbTransformKept = false;
        float mTransformFrom[11] = {};
        int32_t mBlendMode = 0;
        // The set's own blocks, used by the first draw after the frame heap's reset: the matrices
        // of a rigid-bone or camera-facing set, the skinning key of a skinned set and the shadow
        // maps falling on a receiving set, each refilled only when what it is made of moved.
        KeptMatrices mMatrices;
        K7EffectSkinningInterface mSkinning;
        bool mbSkinningKept = false;
        K7EffectShadowsInterface mShadows;
        bool mbShadowsKept = false;
        KeptDraw mKept;
    };

    // The blocks every set of one draw shares, kept from frame to frame.
    struct KeptObjectBlocks {
        K7EffectLightsInterface mLights;
        KeptMatrices mMatrices;
        K7EffectAEScreenSpaceInterface mScreen;
        K7EffectDebugInterface mDebug;
        // The frame heap's reset count at the last draw that used these blocks.
        uint64_t mUsedAtReset = ~uint64_t(0);
    };
    std::unique_ptr<KeptObjectBlocks> mpKeptBlocks;

    explicit RenderObject_Mesh(Scene *scene) : RenderObjectInterface(scene) {}
    // Drops the mesh (and with it every instance and per-texture key) and every callback the
    // object owns on its agent's property set.
    ~RenderObject_Mesh() override;

    // The renderable module: an agent whose property set inherits "module_renderable.prop" gets a
    // mesh object, hung on its node and bound to the agent's keys.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Installs one callback per module key on the agent's property set, then calls them once.
    void SetAgent(Agent *agent) override;

    // ---- Module keys (RenderObject_MeshKeys.cpp) ---------------------------------------------
    static constexpr const char kModuleFileName[] = "module_renderable.prop";
    // Fills a set with the module file's 33 keys at their defaults, in file order, and marks it
    // as a module set.
    static void FillModulePropertySet(PropertySet &set);
    // Writes the module file into the file system's root folder of kind 2, under
    // "Properties\\Modules\\", making it writable first and read-only after; false when it
    // cannot be written.
    static bool WriteModuleDefaults();
    // Writes the module file into `folder` (a path ending in a separator).
    static bool CreateModulePropertySet(const String &folder);

    // "D3D Mesh": rebuilds the instance records for the new mesh (nothing when it names the one
    // set now).
    void SetMesh(const Handle<D3DMesh> &mesh);
    void SetMeshKey(Handle<D3DMesh> *mesh);
    // The preparation for the current mesh: textures loaded (failures reported), animated
    // buffers made, every callback of the object called again.
    void PrepareToDraw() override;
    // False until prepared for the loaded mesh object now behind the handle.
    bool IsPreparedForMesh();
    bool UsesCulling() override;
    const BoundingBox *GetBoundingBox() override { return &mBoundingBox; }
    float GetObjectScale() override { return mObjectScale; }
    void GetAxisScale(Vector3 &scale) override { scale = mAxisScale; }
    // texture name -> lighting group of every texture instance, added to `groups`.
    void GetLightingGroups(Map<Symbol, Symbol> &groups) const;
    Sphere GetBoundingSphere() const { return mBoundingSphere; }
    // The posed skeleton the mesh follows: null for a rigid or missing mesh; the named agent's when
    // sharing (null when that agent does not exist), else the object's own agent's.
    SkeletonInstance *GetSkeletonInstance(D3DMesh *mesh) const;
    // Whether the agent's scene has a light group of that name holding a shadow-casting light.
    bool LightingGroupCastsShadows(const Symbol &group) const;
    bool HasAlphaBlendedTriangleSet();
    // Depth-sorted alpha; whether the mesh has an alpha-blended set is asked once for the object's
    // life.
    bool UsesZ3DAlpha();
    // Refreshes the material blocks from the triangle sets and this object when they are marked
    // dirty and the mesh is loaded.
    void RefreshMaterials();

    void SetCameraFacing(bool on) { mbCameraFacing = on; }
    void SetCameraFacingType(CameraFacingTypes type) { mCamFacingType = type; }
    void SetObjectScale(float scale) { mObjectScale = scale; }
    void SetAxisScale(const Vector3 &scale) { mAxisScale = scale; }
    void SetRenderLayerKey(int layer) { SetRenderLayer(layer); }
    void SetZTest(bool on) { mbZTest = on; }
    void SetZWrite(bool on) { mbZWrite = on; }
    void SetZWriteAlpha(bool on) { mbZWriteAlpha = on; }
    void SetZ3DAlpha(bool on) { mbZ3DAlpha = on; }
    void SetTextureOverrides(const Map<String, String> &overrides);
    void SetLightMapOverrides(const Map<String, String> &overrides);
    void SetLightingGroupsKey(const Map<Symbol, Symbol> &groups);
    void SetColorWrite(bool on) { mbColorWrite = on; }
    void SetZFunc(ZTestFunction function) { mZFunc = function; }
    void SetCulling(bool on) { mbCulling = on; }
    void SetCastShadows(bool on) { mbCastShadows = on; }
    void SetHighQualityShadow(bool on) { mbHighQualityShadow = on; }
    void SetReceiveShadows(bool on) { mbReceiveShadowsNew = on; }
    void SetReceiveShadowIntensity(float value);
    void SetCast2DShadows(bool on) { mbCast2DShadows = on; }
    void SetFogOverride(bool on);
    void SetFogMeshEnabled(bool on);
    void SetFogMeshColor(Color *color);
    void SetFogMeshNearPlane(float value);
    void SetFogMeshFarPlane(float value);
    void SetFXCartoon(bool on) { mbFXCartoon = on; }

    // ---- ShaderParams: the object-wide answers -------------------------------------------------
    Color GetAmbientColor() const override { return mAmbientColor; }
    bool IsSelfIlluminated() const override { return mbSelfIlluminated; }
    bool HasLightMap() const override { return mbHasLightMap; }
    // The one implementation that is a render object.
    bool GetLightingOption() const override { return true; }
    Vector3 GetBoundingSphereCenter() const override { return mBoundingSphere.mCenter; }
    float GetBoundingSphereRadius() const override { return mBoundingSphere.mRadius; }
    const Symbol &GetLightingGroup() const override { return mLightingGroup; }

    void Invalidate() override { mbMaterialDirty = true; }
    RenderObject_Mesh *GetMeshObject() override { return this; }
    // Adds the render instances of every triangle set of the mesh to the passes of the context's
    // manager that the context's mask asks for (see the header comment).
    void Render(const RenderObjectContext &context) override;
    // Dims the screen outside the agent's projected extents when its AfterEffect marks it
    // selectable; true when drawn.
    bool DrawSelection() override;

    // ---- Drawing (RenderObject_MeshDraw.cpp) ----------------------------------------------------
    // The render-wide bone palette's size: a rigid-bone mesh's draw writes its skeleton's bone
    // matrices here (the first kBonePaletteSize of them) and its sets read them by index.
    static constexpr int32_t kBonePaletteSize = 256;
    // The palette as the last rigid-bone mesh left it (identity from the first draw of any mesh).
    static const Matrix4 *GetBonePalette();
    // How many entries the last rigid-bone mesh wrote.
    static int32_t GetBonePaletteCount();
    // Entry `index` of a palette holding `count` matrices; the identity for a null palette and an
    // index outside 0..count-1 (a stale or unwritten entry is never read).
    static const Matrix4 &PaletteEntry(const Matrix4 *palette, int32_t count, int32_t index);
    // The scene's shadow colour as a 32-bit device colour: blue in byte 0, then green, red and
    // alpha, each channel x 255 truncated (clamped to 0..255; NaN as 0).
    static uint32_t PackShadowColor(const Color &color);
    // The render-wide cartoon outline values a cartoon mesh writes (into the after-effect
    // settings): reciprocal outline and colour-edge widths, the constant 1 and the depth range.
    struct CartoonOutline {
        float mOutlineReciprocal = 1.0f;
        float mColorEdgeReciprocal = 1.0f;
        float mConstant = 1.0f;
        float mDepthStart = 0.0f;
        float mDepthEnd = 3.0f;
    };
    // The outline values of an agent `cameraSpaceZ` in front of the camera, whose pixel scale at
    // its position is `pixelScale`, with the scene's cartoon sizes and the back buffer's width.
    static CartoonOutline ComputeCartoonOutline(float cartoonSize, float colorSize, float pixelScale,
                                                uint32_t backBufferWidth, float cameraSpaceZ);

    // One triangle set of this object's draw: culling, its blocks, key and depth, then one copy
    // of its instance per pass it takes part in. The palette is the one Render prepared (null, or
    // `paletteCount` 0: every bone entry is the identity). False when the set is culled or its
    // texture hidden; true otherwise, also when nothing was added.
    bool SubmitTriangleSet(const uint32_t &passMask, const K7RenderInst &templ, Camera *camera,
                           SkeletonInstance *skeleton, D3DMesh &mesh, D3DMesh::TriangleSet &set,
                           TriangleSetInstance &setInstance, const Matrix4 *palette, int32_t paletteCount,
                           K7RenderInstManager *manager, K7CullingModeInterface *culling,
                           K7CullingModeInterface *shadowCulling);

    // What the draws of this process built (tests and benchmarks count blocks per object and
    // per set).
    struct DrawCounters {
        int64_t mObjectBlocks = 0; // blocks shared by every set of one object's draw
        int64_t mSetBlocks = 0;    // blocks built for one set (matrices, skinning, shadows, changed textures)
        int64_t mMaterialRefills = 0;
        int64_t mInstances = 0;    // instances added to passes
        int64_t mInstanceBuilds = 0; // instances built (a kept instance linked again as it was is not)
        int64_t mMatrixFills = 0;    // object matrices blocks filled
    };
    static DrawCounters &GetDrawCounters();

    // The ambient scale of the shared lights block of a simple-lights mesh without constant alpha.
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

    std::vector<TriangleSetInstance> mTriangleSetInstances;
    Sphere mBoundingSphere;
    BoundingBox mBoundingBox;
    Symbol mLightingGroup;
    bool mbSelfIlluminated = false;
    bool mbHasLightMap = false;
    Color mAmbientColor{0.0f, 0.0f, 0.0f, 1.0f};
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
    // Grows each time the material blocks are refilled: what was made from them before is still
    // good while it stays.
    uint32_t mMaterialChangeCount = 0;
    bool mbHighQualityShadow = false;
    // Fog of this object's own in place of its scene's while mbFogOverride is on (not stored).
    bool mbFogOverride = false;
    bool mbFogMeshEnabled = false;
    Color mFogMeshColor{1.0f, 1.0f, 1.0f, 1.0f};
    float mFogMeshNearPlane = 10.0f;
    float mFogMeshFarPlane = 100.0f;
    bool mbFXCartoon = false;
    // The mesh object last prepared for (not owned).
    D3DMesh *mpPreparedMesh = nullptr;
    // The cached answer of HasAlphaBlendedTriangleSet, asked once.
    bool mbAlphaSetChecked = false;
    bool mbHasAlphaBlendedSet = false;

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
    // The vertex buffers of one triangle set's draw, in the order they are bound (positions,
    // normals, alpha, texture coordinates, tangents, smoothed normals, blend weights and indices,
    // those present); the count.
    static constexpr int32_t kMaxVertexStreams = 11;
    int32_t GatherVertexStreams(K7VertexBuffer *(&streams)[kMaxVertexStreams], D3DMesh &mesh,
                                const D3DMesh::TriangleSet &set) const;
    // fn(primitive type, start, count) for each draw range of a set, in the order they are added:
    // its triangle list, then each strip (strip starts closer than two indices apart make no
    // triangle and would wrap the count).
    template <class Fn> static void ForEachDrawRange(const D3DMesh::TriangleSet &set, Fn &&fn) {
        if (set.mNumPrimitives > 0)
            fn(4, set.mStartIndex, set.mNumPrimitives);
        for (int32_t j = 0; j + 1 < set.mTriStrips.GetSize(); ++j) {
            const int32_t count = int32_t(set.mTriStrips[j + 1]) - int32_t(set.mTriStrips[j]) - 2;
            if (count > 0)
                fn(5, set.mTriStrips[j], count);
        }
    }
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
    // The lighting groups of the "Render Lighting Groups" map, once prepared.
    void ApplyLightingGroups(const Map<Symbol, Symbol> &groups);
    static void ApplyOverride(TextureInstance &instance, const String &replacementName);
    // The texture of that name, as a handle.
    static Handle<K7Texture> TextureNamed(const String &name);
    // Whether the mesh can be reached; prints the could-not-be-loaded line for `caller` when not.
    bool CheckAnimatedMesh(const char *caller) const;
    // One vertex-animation record per vertex animation of the mesh.
    void MatchVertexAnimationInstances(const D3DMesh &mesh);
    // Whether a lighting group holds a shadow caster, asked by every shadow-receiving set: while
    // Render runs (nothing changes the scene's groups meanwhile) the answer for the group last
    // asked stands for the object's other sets. Null outside Render.
    struct ShadowGroupAnswer {
        Symbol mGroup;
        bool mbKnown = false;
        bool mbCasts = false;
    };
    ShadowGroupAnswer *mpShadowGroupAnswer = nullptr;
    bool LightingGroupCastsShadowsInDraw(const Symbol &group);
    // Fills a matrices block for the agent's world transform seen from `camera`, turned about
    // `pivot` when facing the camera and, for a rigid set, carried by the bone it hangs on.
    void FillMatrices(K7EffectMatricesInterface &block, Agent *agent, Camera *camera, const Transform &pivot,
                      bool facing, int32_t facingType, const Matrix4 *bone) const;
    // The same into a kept block, only when what it is made of moved; true when refilled.
    bool RefreshKeptMatrices(KeptMatrices &kept, Agent *agent, Camera *camera, const Transform &pivot, bool facing,
                             int32_t facingType, const Matrix4 *bone) const;
    // What the sets' lights blocks share, read once per draw before the sets are submitted.
    K7EffectLightsInterface::ObjectInputs mLightsInputs;
    // Kept from draw to draw so that blending allocates nothing once warm.
    K7PositionSample mPositionAccumulator;
    K7NormalSample mNormalAccumulator;
};
