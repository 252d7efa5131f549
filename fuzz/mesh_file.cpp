// Fuzz target for the "d3dmesh" reader: arbitrary bytes become a mesh file in a memory-backed
// folder and are loaded by name through the object cache on a render device over the graphics
// layer's recorder, as the game loads meshes. The first byte's bits 1 and 2 take the track
// information and the debug strings away; the rest is the file.
// Whatever the input, loading must end without a crash, a leak or an out-of-bounds access; a
// mesh handed out must be whole (positions, every stream as long as the positions, every set's
// range inside the index buffer), must answer its queries, and must write itself again. Each
// triangle set's stored octree (when it has one) and one built from its range answer a camera's
// visibility query with ranges inside their buffers. The mesh is then shown by a mesh render
// object of a scene made in memory: instances built, prepared, its vertex animation applied, its
// alpha painted and averaged, overrides and lighting groups set, and the mesh dropped again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include <string>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/Octree_Triangles.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "Render/Scene/OctreeVisibility.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzWorld::Check;

struct World : FuzzWorld::MemoryWorld {
    World() {
        InitializeAllMetaClassDescriptions();
        FuzzWorld::StartRecorderDevice();
    }
};

void CheckWhole(D3DMesh &mesh) {
    Check(mesh.mpPositions != nullptr);
    const int32_t vertices = mesh.GetNumVerts();
    for (uint32_t bit = D3DMesh::ePositions; bit <= D3DMesh::eVertexAlpha; bit <<= 1)
        if (const K7VertexBuffer *stream = mesh.GetStream(bit))
            Check(stream->mNumVerts == vertices);
    const int32_t indices = mesh.GetIndexBuffer() != nullptr ? mesh.GetIndexBuffer()->mNumIndicies : 0;
    for (const D3DMesh::TriangleSet &set : mesh.mTriangleSets)
        Check(set.mStartIndex >= 0 && set.mStartIndex + 3 * static_cast<int64_t>(set.mNumPrimitives) <= indices);
    Check(mesh.mAnimatedVertexCount >= 0 && mesh.mAnimatedVertexCount <= vertices);
}

void CheckRanges(const Octree_Triangles &octree, Camera &camera) {
    std::vector<Octree_Triangles::DrawRange> ranges;
    std::vector<BoundingBox> boxes;
    int32_t nodes = 0, triangles = 0;
    for (const Vector3 &scale : {Vector3(1, 1, 1), Vector3(2, 0.5f, 1)}) {
        CollectVisibleOctreeRanges(octree, camera, ranges, boxes, nodes, triangles, Transform(), scale);
        for (const Octree_Triangles::DrawRange &range : ranges)
            if (range.mpIndexBuffer != nullptr)
                Check(range.mBeginIndex >= 0 && range.mNumPrimitives >= 0 &&
                      range.mBeginIndex + 3 * static_cast<int64_t>(range.mNumPrimitives) <=
                          range.mpIndexBuffer->mNumIndex);
    }
}

// Builds an octree over every triangle set's range from the mesh's own indices and positions,
// and queries it and any stored one.
void ExerciseOctrees(D3DMesh &mesh) {
    // A camera without agent culls nothing; one with culling planes at the origin looking down z.
    Camera camera;
    camera.mbCullObjects = true;
    const Vector3 normals[Camera::kCullPlaneCount] = {Vector3(0, 0, 1), Vector3(0.7f, 0, 0.7f), Vector3(-0.7f, 0, 0.7f),
                                                      Vector3(0, 0.7f, 0.7f), Vector3(0, -0.7f, 0.7f)};
    for (int i = 0; i < Camera::kCullPlaneCount; ++i)
        camera.mWorldPlanes[i] = Camera::Plane{normals[i], i == 0 ? -0.1f : 0.0f};
    camera.mbViewDirty = false; // no agent to place the planes: keep these
    std::vector<Vector3> positions;
    if (mesh.mpPositions != nullptr && mesh.mpPositions->mVertSize >= 12 && mesh.mpPositions->Lock(true)) {
        positions.resize(static_cast<size_t>(mesh.mpPositions->mNumVerts));
        const auto *bytes = static_cast<const uint8_t *>(mesh.mpPositions->mpLockedData);
        for (size_t v = 0; v < positions.size(); ++v)
            std::memcpy(&positions[v], bytes + v * static_cast<size_t>(mesh.mpPositions->mVertSize), 12);
        mesh.mpPositions->Unlock();
    }
    std::vector<uint16_t> indices;
    K7IndexBuffer *indexBuffer = mesh.GetIndexBuffer();
    if (indexBuffer != nullptr && indexBuffer->mIndexSize == 2 && indexBuffer->Lock()) {
        indices.resize(static_cast<size_t>(indexBuffer->mNumIndicies));
        if (!indices.empty())
            std::memcpy(indices.data(), indexBuffer->mpLockedData, indices.size() * 2);
        indexBuffer->Unlock();
    }
    for (const D3DMesh::TriangleSet &set : mesh.mTriangleSets) {
        if (const Octree_Triangles *stored = set.GetOctree())
            CheckRanges(*stored, camera);
        if (indices.empty() || positions.empty())
            continue;
        Octree_Triangles built;
        built.mpIndices = indices.data();
        built.mFirstIndex = set.mStartIndex;
        built.mNumIndices = 3 * set.mNumPrimitives;
        built.mpPositions = positions.data();
        built.mNumPositions = static_cast<int32_t>(positions.size());
        Check(built.Build());
        CheckRanges(built, camera);
    }
}

void Exercise(D3DMesh &mesh, MemoryDirectory &dir) {
    ExerciseOctrees(mesh);
    for (D3DMesh::TriangleSet &set : mesh.mTriangleSets)
        for (int pass : {0, 3, 14, 23})
            set.GetEffect(pass, 1);
    mesh.UpdateEffectQuality();
    Skeleton skeleton;
    skeleton.mEntries.Add(Skeleton::Entry{Symbol("root")});
    Handle<Skeleton> handle(ObjCacheMgr::GetInstance()->AddCachedObject(String("fuzz.skl"), new Skeleton(skeleton),
                                                                        GetMetaClassDescription<Skeleton>()));
    K7EffectSkinningInterface::ResolveBonePalettes(mesh, handle);
    mesh.FindVertexAnimation(Symbol("any"));
    mesh.PaintVertexAlpha(Vector3(0, 0, 0), 1.0f, 0.5f);
    mesh.GetAverageVertexAlpha();
    D3DMesh copy(mesh);
    CheckWhole(copy);
    MetaStream out;
    Check(out.Open("M:\\again.d3dmesh", MetaStream::eMetaStream_Write));
    const int written = PerformMetaSerialize(&mesh, &out);
    // A property set whose stored flags forbid writing it refuses the whole stream: the file is
    // not made. Anything else writes.
    const bool refused = out.HasFailed();
    Check(refused || written == eMetaOpSucceed);
    Check(out.Close() == !refused);
    dir.DeleteFile("again.d3dmesh");
}

// A mesh render object of an in-memory scene showing the mesh through its handle.
// A stored alpha stream may hold any float, so the average is bounded only when the alpha
// starts from the opaque default.
void ExerciseRenderObject(const Handle<D3DMesh> &handle, bool storedAlpha) {
    Scene scene;
    {
        RenderObject_Mesh object(&scene);
        object.SetMesh(handle);
        const D3DMesh *mesh = handle.GetObject();
        Check(object.mTriangleSetInstances.size() == size_t(mesh->mTriangleSets.GetSize()));
        Check(object.mTextureInstances.GetSize() == mesh->mDiffuseTextureNames.GetSize());
        object.PrepareToDraw();
        Check(object.IsPreparedForMesh());
        object.ApplyVertexAnimation();
        object.RefreshMaterials();
        object.UsesZ3DAlpha();
        object.UsesCulling();
        object.CreateAlphaBuffer();
        object.AdjustAlphaBuffer(Vector3(0, 0, 0), 2.0f, -0.5f);
        const float average = object.GetAverageAlpha();
        Check(storedAlpha || (!(average < 0.0f) && !(average > 1.0f)));
        Map<String, String> overrides;
        for (int32_t i = 0; i < object.mTextureInstances.GetSize(); ++i)
            overrides[object.mTextureInstances[i].mTextureName] = String();
        object.SetTextureOverrides(overrides);
        object.SetLightMapOverrides(overrides);
        Map<Symbol, Symbol> groups;
        groups[Symbol("any")] = Symbol("hall");
        object.SetLightingGroupsKey(groups);
        object.SetMesh(Handle<D3DMesh>());
        Check(object.mTriangleSetInstances.empty() && object.mTextureInstances.GetSize() == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 1)
        return 0;
    MemoryDirectory &dir = sWorld->Dir();
    dir.mbTrackInfo = (data[0] & 2) == 0;
    dir.mbDebugStrings = (data[0] & 4) == 0;
    dir.Put("fuzz.d3dmesh", std::string(reinterpret_cast<const char *>(data) + 1, size - 1));

    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<D3DMesh> handle = cache.RetrieveObject("fuzz.d3dmesh", nullptr);
        D3DMesh *mesh = handle.GetObject();
        if (mesh != nullptr) {
            HandleObjectInfo *record = handle.GetHandleObjectInfo();
            Check(record->IsLoaded() && !record->IsFailed());
            CheckWhole(*mesh);
            const bool storedAlpha = mesh->mpVertexAlpha != nullptr;
            dir.mbTrackInfo = true;
            dir.mbDebugStrings = true;
            Exercise(*mesh, dir);
            ExerciseRenderObject(handle, storedAlpha);
        } else {
            Check(handle.IsFailed());
        }
    }
    FuzzWorld::ReleaseAll(cache);
    return 0;
}
