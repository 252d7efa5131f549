// D3DMesh: the mesh resource ("d3dmesh"), the geometry every drawn agent comes from. It keeps its
// indices in one K7IndexBuffer and its vertices in up to eleven K7VertexBuffer streams; its
// triangles are grouped into triangle sets that carry a material and choose, per render pass, the
// effect variant that draws them; one texture batch per diffuse texture publishes a property set
// ("\"MESH:TEXTURE\" Mesh Properties") that scripts and the render layer change the texture's
// drawing through; and it carries the tables that tie it to a skeleton (bone palettes, bones,
// skinning runs) and to vertex animation (named vertex ranges, rest positions and normals).
//
// The file (operation 20, D3DMesh.cpp): the thirty members by the default member walk (triangle
// sets through their own operation), then, as the stream flag word mFlags says, the index
// buffer (its 13 bytes of members and its index block) and the vertex streams in file order
// (each 16 bytes of members and a data block, raw or compressed; D3DMeshStreams.cpp). The
// vertex-alpha stream is present only with mbVertexAlphaSupport, the smooth-normal stream only
// with mbMeshHasSmoothNormalsSupport. Writing recomputes bits 0x1-0x800 from the buffers that
// exist and writes every stream raw (a stream read compressed is written raw, its bit cleared).
//
// Reading is all or nothing: every block reader's failure, and every count, index, range and
// stream that would reach outside the data it names (rest-pose copies, reference-direction walks,
// compressed directions without the streams they need, 32-bit indices under compressed
// directions), fails the stream with a message, so the cache marks the mesh failed and hands out
// no half mesh. Palette, bone and matrix indices used later are checked where they are used.
//
// Ownership: the mesh owns its buffers, its batches (and through them their property sets'
// registrations) and, through its triangle sets, their octrees. A copy owns copies of all of
// them (buffers as new buffers holding the same bytes); nothing owned is ever shared, so every
// piece is released exactly once. The two rest samples are counted, shared buffers.
//
// Invariants: each stream pointer is null or a buffer read or made for this mesh; the batches
// array has one slot per diffuse texture name after a load; mEffectQualityLevel is the level the
// sets' pass effects were chosen for (8 before the first real choice).
#pragma once

#include <cstdint>
#include <functional>

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/SArray.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/K7VertexSampleRef.h"
#include "Render/Device/ShaderParams.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Resource/PropertySet/PropertySet.h"

class HandleObjectInfo;
class K7Effect;
class K7EffectBinary;
class K7IndexBuffer;
class K7Texture;
class K7VertexBuffer;
class MetaStream;
class Octree_Triangles;

// The blend mode of a draw (a triangle set's mAlphaMode, a texture batch's "Alpha Mode" key):
// an enumeration wrapper, stored as its int alone.
struct BlendMode : public EnumBase {
    static constexpr const char kMetaTypeName[] = "class BlendMode";
    enum : int32_t {
        eNormal = 0,
        eAlpha = 1,
        eAlphaAlphaTest = 2,
        eAlphaTest = 3,
        eInvAlphaTest = 4,
        eAdd = 5,
        eMultiply = 6,
        eInvMultiply = 7,
        eAlphaAdd = 8,
        eAlphaSubtract = 9,
    };
    int32_t mVal = eNormal;

    // Class flags 0x8008; members "mVal" (enum, names "Normal" .. "Alpha Subtract") and
    // "Baseclass_EnumBase"; operations 6, 10 and 23 (exact names; the console lines of EnumBase).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class D3DMesh {
public:
    static constexpr const char kMetaTypeName[] = "class D3DMesh";

    // The stream flag word: one bit per stored block.
    enum StreamFlag : uint32_t {
        eIndices = 0x1,
        ePositions = 0x2,
        eNormals = 0x4,
        eSmoothNormals = 0x8,
        eBlendWeights = 0x10,
        eBlendIndices = 0x20,
        eTexCoords0 = 0x40,
        eTexCoords1 = 0x80,
        eTexCoords2 = 0x100,
        eTexCoords3 = 0x200,
        eTangents = 0x400,
        eVertexAlpha = 0x800,
        eStreamBits = 0xFFF,
        eRigidBones = 0x20000, // triangle sets are bound rigidly to single bones
    };
    static constexpr int kStreamCount = 11;
    // Octrees nest at most this deep in a file (a real one is a few levels).
    static constexpr int kMaxOctreeDepth = 16;

    // --- Records of the skinning and vertex-animation tables ---------------------------------
    struct PaletteEntry {
        static constexpr const char kMetaTypeName[] = "struct D3DMesh::PaletteEntry";
        Symbol mBoneName;
        int32_t mSkeletonIndex = 0; // not stored: filled by ResolveBonePalettes
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    struct BoneEntry {
        static constexpr const char kMetaTypeName[] = "struct D3DMesh::BoneEntry";
        Symbol mBoneName;
        uint32_t mTextureIndex = 0;
        uint32_t mSkeletonIndex = 0; // not stored
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    struct SkinningEntry {
        static constexpr const char kMetaTypeName[] = "struct D3DMesh::SkinningEntry";
        uint32_t mNumVerts = 0;
        uint32_t mBoneCount = 0;
        SArray<uint16_t, 3> mBoneIndex;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    struct VertexAnimation {
        static constexpr const char kMetaTypeName[] = "struct D3DMesh::VertexAnimation";
        Symbol mName;
        Map<Symbol, float> mResourceGroupMembership;
        int32_t mStartIndex = 0;
        int32_t mNumVertices = 0;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    struct AnimatedVertexEntry {
        static constexpr const char kMetaTypeName[] = "struct D3DMesh::AnimatedVertexEntry";
        Symbol mGroupName;
        Symbol mSubGroupName;
        DArray<int32_t> mBufferIndices;
        Map<Symbol, float> mResourceGroupMembership;
        int32_t mBufferOffset = -1;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    struct AnimatedVertexSubGroupEntry {
        static constexpr const char kMetaTypeName[] = "struct D3DMesh::AnimatedVertexSubGroupEntry";
        Symbol mName;
        Map<Symbol, float> mResourceGroupMembership;
        DArray<int32_t> mVertexIndices;
        int32_t mVertexOffset = -1;
        int32_t mNumVertices = -1;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    struct AnimatedVertexGroupEntry {
        static constexpr const char kMetaTypeName[] = "struct D3DMesh::AnimatedVertexGroupEntry";
        Symbol mName;
        Map<Symbol, AnimatedVertexSubGroupEntry> mSubEntries;
        int32_t mVertexOffset = -1;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // --- Triangle sets (D3DMeshTriangleSet.cpp) ----------------------------------------------
    class TriangleSet : public ShaderParams {
    public:
        static constexpr const char kMetaTypeName[] = "class D3DMesh::TriangleSet";
        static constexpr int kPassCount = 24;
        enum ToonShades : int32_t { eNumToonShadesUseTexture = 6 };
        enum UVGenMode : int32_t { eUVGENDefault = 0, eUVGENPositionCameraSpace = 1 };

        TriangleSet();
        // Copies every member and run-time field; the octree is copied too (each set owns its own).
        TriangleSet(const TriangleSet &other);
        TriangleSet &operator=(const TriangleSet &other);
        ~TriangleSet() override;

        // Operation 20: the 68 members, one String (two when mbHasPixelShader_RemoveMe), then the
        // octree when mbHasOctree.
        static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);
        static void InitMetaClassDescription(MetaClassDescription *pDesc);

        // The effect of a pass slot, or its variant for a non-zero variance; null when the binary
        // cannot be reached or has no effect. Marks the binary's record rendered this frame.
        // Hot path, inline because every draw of every set asks: a loaded binary that answered
        // this variance recently names the variant's record itself (no handle made or counted),
        // and the stamps are the ones reaching the binary, reaching the variant and marking it
        // rendered would leave, taken from the hooks once.
        K7Effect *GetEffect(int32_t pass, int32_t variance) const {
            if (variance != 0 && static_cast<unsigned>(pass) < static_cast<unsigned>(kPassCount)) {
                HandleObjectInfo *slotRecord = mPassEffects[pass].GetHandleObjectInfo();
                const auto *binary =
                    slotRecord != nullptr ? static_cast<const K7EffectBinary *>(slotRecord->mpObject) : nullptr;
                HandleObjectInfo *record =
                    binary != nullptr ? binary->GetRecentVariantRecord(static_cast<uint32_t>(variance)) : nullptr;
                if (record != nullptr && record->mpObject != nullptr) {
                    ResourceAppHooks &hooks = ResourceAppHooks::Get();
                    const int32_t frame = hooks.GetFrameIndex();
                    slotRecord->mLastUsedFrame = frame;
                    record->mLastUsedFrame = frame;
                    record->mLastRenderedFrame = hooks.GetRenderFrameIndex();
                    return static_cast<K7EffectBinary *>(record->mpObject)->GetEffect();
                }
            }
            return ReachPassEffect(pass, variance);
        }
        // Marks the detail, bump, environment, specular, ambient and toon maps rendered.
        void MarkTexturesRendered() const;
        Octree_Triangles *GetOctree() const { return mpOctree; }
        // Gives the set an octree of its own (the previous one is deleted; null drops it).
        void SetOctree(Octree_Triangles *octree);

        // ShaderParams answers.
        float GetBumpHeight() const override { return mfBumpHeight; }
        K7Texture *GetBumpMap() const override { return mhBumpMap.GetObject(); }
        K7Texture *GetLightMap() const override { return mhLightMap.GetObject(); }
        K7Texture *GetOutlineDiscontinuityMap() const override { return mhOutlineDiscontinuityMap.GetObject(); }
        float GetEccentricity() const override { return mfEccentricity; }
        Color GetSpecularColor() const override { return mSpecularColor; }
        Color GetAmbientColor() const override { return mAmbientColor; }
        bool IsSelfIlluminated() const override { return mbSelfIlluminated; }
        bool HasLightMap() const override;
        int32_t GetAlphaMode() const override { return mAlphaMode; }
        K7Texture *GetEnvMap() const override { return mhEnvMap.GetObject(); }
        K7Texture *GetSpecularColorMap() const override { return mhSpecularColorMap.GetObject(); }
        K7Texture *GetAmbientMap() const override { return mhAmbientMap.GetObject(); }
        K7Texture *GetDiffuseMap() const override { return mhDiffuseMap.GetObject(); }
        float GetReflectivity() const override { return mfReflectivity; }
        const Matrix4 *GetProjectionMatrix() const override;
        const Matrix4 *GetViewMatrix() const override;
        const Matrix4 *GetWorldMatrix() const override;
        bool HasToonSphericalNormals() const override { return mToonSphericalNormals; }
        String GetToonSphericalNormalBoneName() const override { return mToonSphericalNormalBoneName; }
        Vector3 GetToonSphericalNormalCenter() const override { return mToonSphericalNormalCenter; }
        Vector3 GetBoundingSphereCenter() const override { return mBoundingSphere.mCenter; }
        float GetBoundingSphereRadius() const override { return mBoundingSphere.mRadius; }
        const Symbol &GetLightingGroup() const override { return mLightingGroup; }
        float GetReceiveShadowIntensity() const override { return mReceiveShadowIntensity; }
        bool ReceivesShadows() const override { return mReceiveShadows; }
        K7Texture *GetToonLightQuantizedMap() const override { return mhToonLightQuantized.GetObject(); }
        Color GetToonOutlineColor() const override { return mToonOutlineColor; }
        Color GetToonMaterialColor() const override { return mToonMaterialColor; }
        float GetToonOutlineWidth() const override { return mToonOutlineSize * 0.5f; }
        Vector2 GetToonOffset() const override { return mToonOffset; }
        float GetToonMaxZConstOutlineSize() const override { return mToonMaxZConstOutlineSize; }
        float GetToonMinZConstOutlineSize() const override { return mToonMinZConstOutlineSize; }
        bool IsToonRendering() const override { return mbToonRendering; }
        float GetSubsurfaceScatteringRadius() const override { return mSubsurfaceScateringRadius; }
        K7Texture *GetSubsurfaceScatteringMap() const override { return mhSubsurfaceScateringMap.GetObject(); }
        bool NeedsSoftwareSkinning() const override { return mNeedSWSkinning; }
        bool NeedsComputeOutline() const override { return mNeedComputeOutline; }
        bool NeedsRenderOutline() const override { return mNeedRenderOutline; }
        float GetGlowIntensity() const override { return mGlowIntensity; }
        bool IsBumpNormalMap() const override { return mbBumpAsNormalMap; }
        float GetSpecularOnAlpha() const override { return mSpecularOnAlpha; }

        // --- Stored members, in file order ---------------------------------------------------
        Symbol mVertexShaderName;
        Symbol mPixelShaderName;
        int32_t mBonePaletteIndex = -1;
        int32_t mBoneMatrixIndex = -1;
        int32_t mGeometryFormat = 0;
        int32_t mMinVertIndex = 0;
        int32_t mMaxVertIndex = 0;
        int32_t mStartIndex = 0;
        int32_t mNumPrimitives = 0;
        Symbol mLightingGroup;
        BoundingBox mBoundingBox;
        Sphere mBoundingSphere;
        int32_t mDiffuseTextureIndex = -1;
        int32_t mLightMapTextureIndex = -1;
        Handle<K7Texture> mhDiffuseMap;
        Handle<K7Texture> mhSpecularColorMap;
        Handle<K7Texture> mhDetailMap;
        Handle<K7Texture> mhLightMap;
        Handle<K7Texture> mhBumpMap;
        Handle<K7Texture> mhAmbientMap;
        Handle<K7Texture> mhOutlineDiscontinuityMap;
        Handle<K7Texture> mhToonLightQuantized;
        bool mbHasPixelShader_RemoveMe = false;
        DCArray<uint16_t> mTriStrips;
        int32_t mNumTotalIndices = 0;
        bool mbDoubleSided = false;
        bool mbBumpEffectsSpecular = true;
        float mfBumpHeight = 1.0f;
        bool mbBumpAsNormalMap = false;
        Handle<K7Texture> mhEnvMap;
        float mfEccentricity = 0.0f;
        Color mSpecularColor{0.0f, 0.0f, 0.0f, 1.0f};
        Color mAmbientColor{0.0f, 0.0f, 0.0f, 1.0f};
        bool mbSelfIlluminated = false;
        Color mToonMaterialColor{0.0f, 0.0f, 0.0f, 1.0f};
        Color mToonOutlineColor{1.0f, 0.0f, 0.0f, 1.0f};
        float mToonOutlineSize = 3.0f;
        Vector2 mToonOffset{0.0f, 0.0f};
        bool mToonEnvLighting = false;
        bool mToonNoNormalDeform = false;
        bool mNeedSWSkinning = false;
        bool mNeedComputeOutline = false;
        bool mNeedRenderOutline = false;
        float mToonMaxZConstOutlineSize = 5.0f;
        float mToonMinZConstOutlineSize = 2.0f;
        float mGlowIntensity = 0.0f;
        float mReceiveShadowIntensity = -1.0f;
        bool mReceiveShadows = true;
        bool mCastShadows = true;
        int32_t mAlphaMode = BlendMode::eAlphaTest;
        float mfReflectivity = 0.0f;
        int32_t mToonNumShades = 3;
        bool mbToonRendering = false;
        bool mbVertexAnimation = false;
        int32_t mUVGenMode = eUVGENDefault;
        float mUVScreenSpaceScaling = 0.5f;
        bool mUVScreenSpaceZoom = true;
        bool mbHasOctree = false;
        float mSpecularOnAlpha = 0.0f;
        bool mToonSphericalNormals = false;
        String mToonSphericalNormalBoneName;
        bool mbVertexAlpha = false;
        bool mbCameraFacing = false;
        int32_t mCameraFacingType = 0;
        Transform mLocalTransform;
        float mSubsurfaceScateringRadius = 0.0f;
        Handle<K7Texture> mhSubsurfaceScateringMap;
        bool mOverride3DAlpha = false;

        // --- Run-time fields -----------------------------------------------------------------
        Handle<K7EffectBinary> mPassEffects[kPassCount];
        K7EffectParameterMask mParameterMask;
        int32_t mEffectFeatures = 0;
        Vector3 mToonSphericalNormalCenter{0.0f, 0.0f, 0.0f};

    private:
        friend class D3DMesh;
        void CopyFrom(const TriangleSet &other);
        // GetEffect through the handles, for everything its hot path does not answer.
        K7Effect *ReachPassEffect(int32_t pass, int32_t variance) const;
        Octree_Triangles *mpOctree = nullptr;
    };

    // --- Texture batches (D3DMeshBatches.cpp) ------------------------------------------------
    class TriangleSetBatch {
    public:
        // Registers the batch's property set under "\"MESH:TEXTURE\" Mesh Properties" and
        // creates its ten keys.
        TriangleSetBatch(const D3DMesh &mesh, const String &textureName);
        TriangleSetBatch(const TriangleSetBatch &) = delete;
        TriangleSetBatch &operator=(const TriangleSetBatch &) = delete;
        ~TriangleSetBatch();

        void AddTriangleSet(int32_t index);
        String MakeKeyName(const char *keyWord) const;
        // The name the property set is registered under.
        static String MakePropertySetName(const String &meshName, const String &textureName);

        String mTextureName;
        PropertySet mMeshProperties;
        DCArray<int32_t> mTriangleSetIndices;
        // The registration of mMeshProperties in the cache (counted while the batch lives).
        Handle<PropertySet> mhMeshProperties;
    };

    D3DMesh();
    // A deep copy: buffers, batches and octrees of its own.
    D3DMesh(const D3DMesh &other);
    D3DMesh &operator=(const D3DMesh &) = delete;
    virtual ~D3DMesh();

    // Deletes the index buffer, every vertex stream and every batch.
    void DestroyBuffers();
    // Vertices of the position stream; 0 without one.
    int32_t GetNumVerts() const;
    Sphere GetBoundingSphere() const { return mBoundingSphere; }
    K7VertexSampleRef &GetRestPositions() { return mRestPositions; }
    K7VertexSampleRef &GetRestNormals() { return mRestNormals; }
    // The stream of a flag bit (one of 0x2 .. 0x800), or the index buffer's slot for 0x1.
    K7VertexBuffer *&StreamOf(uint32_t bit);
    K7VertexBuffer *GetStream(uint32_t bit) const { return const_cast<D3DMesh *>(this)->StreamOf(bit); }
    K7IndexBuffer *GetIndexBuffer() const { return mpIndices; }

    // Operation 20 (see the header comment) and the size report of operation 0.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_SetHandleObjectInfo(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // --- Stream blocks (D3DMeshStreams.cpp) --------------------------------------------------
    // Reference directions: one (azimuth, polar) pair per vertex of the position stream, computed
    // from the locked streams; false (with the reason) when a triangle set's range or an index
    // reaches outside them.
    // `vertexCount` vertices at their streams' strides; `references` holds 2 x vertexCount floats.
    bool ComputeReferenceNormals(const uint8_t *positions, int32_t positionStride, int32_t vertexCount,
                                 const uint16_t *indices, int32_t indexCount, float *references,
                                 const char *&reason) const;
    bool ComputeReferenceTangents(const uint8_t *positions, int32_t positionStride, const uint8_t *normals,
                                  int32_t normalStride, const uint8_t *texCoords, int32_t texCoordStride,
                                  int32_t vertexCount, const uint16_t *indices, int32_t indexCount,
                                  float *references, const char *&reason) const;
    // Copies mAnimatedVertexCount x 12 bytes of vertex data into a rest sample of its own.
    bool CopyRestPositions(const void *vertices);
    bool CopyRestNormals(const void *vertices);

    // --- Effects (D3DMeshTriangleSet.cpp) ----------------------------------------------------
    void ChooseTriangleSetEffects(TriangleSet &set);
    // Chooses again when the manager's quality level is not the one the effects were chosen for.
    void UpdateEffectQuality();

    // --- Batches (D3DMeshBatches.cpp) --------------------------------------------------------
    void BuildTriangleSetBatches();

    // --- Skinning, vertex animation, vertex alpha (D3DMeshSkinning.cpp) ----------------------
    // Matches the palettes to a skeleton, once: `boneIndexOf` answers the skeleton's index of a
    // bone name (-1 for a bone it lacks). The skinning block binds a skeleton's handle
    // (K7EffectSkinningInterface::ResolveBonePalettes).
    void ResolveBonePalettes(const std::function<int32_t(const Symbol &)> &boneIndexOf);
    const VertexAnimation *FindVertexAnimation(const Symbol &name) const;
    bool CreateVertexAlphaBuffer();
    // The mean vertex alpha (creating an opaque stream when there is none); 1 without vertices.
    float GetAverageVertexAlpha();
    // Raises (or with a negative strength lowers) the alpha of the vertices within the radius.
    bool PaintVertexAlpha(const Vector3 &centre, float radius, float strength);

    // --- Stored members, in file order -------------------------------------------------------
    String mName;
    int32_t mVersion = 0;
    bool mbDeformable = false;
    BoundingBox mBoundingBox;
    Sphere mBoundingSphere;
    DCArray<TriangleSet> mTriangleSets;
    DCArray<VertexAnimation> mVertexAnimations;
    DCArray<DCArray<PaletteEntry>> mBonePalettes;
    DCArray<SkinningEntry> mSkinningData;
    DCArray<BoneEntry> mBoneData;
    bool mbLightmaps = false;
    bool mbLowQualityRender = false;
    bool mbVertexAlphaSupport = false;
    bool mbMeshHasVertexAlpha = false;
    int32_t mTriangleStripState = 1;
    bool mbMeshHasSmoothNormalsSupport = false;
    int32_t mAnimatedVertexCount = 0;
    Flags mFlags;
    DCArray<String> mDiffuseTextureNames;
    DCArray<String> mDetailTextureNames;
    DCArray<String> mLightmapTextureNames;
    DCArray<String> mBumpmapTextureNames;
    DCArray<String> mEnvironmentTextureNames;
    bool mbToonRendering = false;
    bool mbToonLighting = false;
    float mToonOutlineSize = 0.0f;
    float mToonMaxZConstOutlineSize = 0.0f;
    float mToonMinZConstOutlineSize = 0.0f;
    DCArray<AnimatedVertexEntry> mToolAnimatedVertexEntries;
    Map<Symbol, AnimatedVertexGroupEntry> mToolAnimatedVertexGroupEntries;

    // --- Run-time fields ---------------------------------------------------------------------
    K7VertexSampleRef mRestPositions;
    K7VertexSampleRef mRestNormals;
    int32_t mEffectQualityLevel = 8;
    K7EffectParameterMask mEffectParameterMask;
    K7IndexBuffer *mpIndices = nullptr;
    K7VertexBuffer *mpPositions = nullptr;
    K7VertexBuffer *mpNormals = nullptr;
    K7VertexBuffer *mpSmoothNormals = nullptr;
    K7VertexBuffer *mpBlendWeights = nullptr;
    K7VertexBuffer *mpBlendIndices = nullptr;
    K7VertexBuffer *mpTexCoords0 = nullptr;
    K7VertexBuffer *mpTexCoords1 = nullptr;
    K7VertexBuffer *mpTexCoords2 = nullptr;
    K7VertexBuffer *mpTexCoords3 = nullptr;
    K7VertexBuffer *mpTangents = nullptr;
    K7VertexBuffer *mpVertexAlpha = nullptr;
    bool mbBonePalettesResolved = false;
    DArray<TriangleSetBatch *> mTriangleSetBatches;
    // Derived from mBoundingBox after a load: min(-0.5, smallest minimum), max(0.5, largest maximum).
    float mExtentMin = -0.5f;
    float mExtentMax = 0.5f;
    // One lights block for the whole mesh instead of one per triangle set (not stored).
    bool mbSimpleLights = false;
    // Differs for every mesh object made, so a reloaded mesh is told from the one it replaces.
    int32_t mLoadStamp = NextLoadStamp();
    static int32_t NextLoadStamp();

private:
    bool SerializeBuffers(MetaStream &stream);
    bool SerializeStream(MetaStream &stream, uint32_t bit);
    bool PrepareReferences(MetaStream &stream, bool normals, float *references);
    // After a read: every stream, set range, index and table index the mesh will use lies in
    // what it names; false with the reason on the stream otherwise.
    bool Validate(MetaStream &stream);
    void CopyFrom(const D3DMesh &other);
};

// Scratch memory for one mesh load: n rounded up to 4 from the engine's scratch arena, else from
// the mesh-load linear heap; both are released in one step at the end of the mesh's serialiser.
void *MeshScratchAlloc(int32_t n);
// Frees everything the mesh-load linear heap handed out.
void MeshScratchFreeHeap();
