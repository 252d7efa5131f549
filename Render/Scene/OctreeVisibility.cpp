// Culling a triangle octree against a camera.
#include "Render/Scene/OctreeVisibility.h"

#include <algorithm>
#include <iterator>

#include "Scene/Camera.h"

namespace {

// Walks the octree from the root down and sorts each node into one of three cases: wholly inside
// the view, so its own range stands for its subtree; partly in view, so its children decide; or
// out of view, so it only adds to the culled counts. The entry function moves the camera into the
// object's space, runs the walk and puts the planes back. Ranges and boxes are appended in pairs.
struct OctreeWalk {
    const Octree_Triangles &mOctree;
    Camera &mCamera;
    bool mbScaled;
    const Vector3 &mScale;
    std::vector<Octree_Triangles::DrawRange> &mRanges;
    std::vector<BoundingBox> &mBoxes;
    int32_t &mCulledNodes;
    int32_t &mCulledTriangles;

    void Collect(const Octree_Triangles::OTNode &node, bool isRoot) {
        // A node skipped here takes its whole subtree with it and adds nothing to the culled
        // counts. The root is exempt and is handed out with a null index buffer.
        if (!isRoot && (!node.mbHasIndexBuffer || !mOctree.RangeIsSound(node)))
            return;
        const auto append = [&] {
            Octree_Triangles::DrawRange range;
            range.mpIndexBuffer = isRoot ? nullptr : mOctree.mIndexBuffers[node.mIndexBufferID];
            range.mBeginIndex = node.mBeginIndex;
            range.mNumPrimitives = node.mNumPrimitives;
            mRanges.push_back(range);
            mBoxes.push_back(node.mBoundingBox);
        };
        const auto touches = [&] {
            return mbScaled ? mCamera.IsObjectBoxVisibleScaled(node.mBoundingBox, mScale)
                            : mCamera.IsObjectBoxVisible(node.mBoundingBox);
        };
        // A leaf has no children to refine the answer, so a partly visible leaf is taken like one
        // wholly inside and the overlap test alone decides.
        if (!node.mbHasChildren) {
            if (touches()) {
                append();
            } else if (!isRoot) {
                mCulledNodes += 1;
                mCulledTriangles += node.mNumPrimitives;
            }
            return;
        }
        // Hot path: a node wholly inside needs no overlap test (and is asked first).
        const bool inside = mbScaled ? mCamera.IsObjectBoxInsideScaled(node.mBoundingBox, mScale)
                                     : mCamera.IsObjectBoxInside(node.mBoundingBox);
        if (inside) {
            append();
        } else if (touches()) {
            // The node's own range is not added here, or triangles of visible children would be
            // listed twice.
            for (const Octree_Triangles::OTNode *child : node.mpChildren)
                if (child != nullptr)
                    Collect(*child, false);
        } else if (!isRoot) {
            mCulledNodes += 1 + node.CountNodes();
            mCulledTriangles += node.mNumPrimitives;
        }
    }
};

} // namespace

void CollectVisibleOctreeRanges(const Octree_Triangles &octree, Camera &camera,
                                std::vector<Octree_Triangles::DrawRange> &ranges, std::vector<BoundingBox> &boxes,
                                int32_t &culledNodes, int32_t &culledTriangles, const Transform &object,
                                const Vector3 &scale) {
    const Vector3 off = scale - Vector3(1.0f, 1.0f, 1.0f);
    // Scales within about 0.0001 of one take the cheaper unscaled tests: (1.00005, 1, 1) gives
    // 2.5e-9 and counts as unscaled, (1.001, 1, 1) gives 1e-6 and counts as scaled.
    const bool scaled = !(off.x * off.x + off.y * off.y + off.z * off.z < 1e-8f);
    ranges.clear();
    if (octree.mpRoot == nullptr)
        return;
    // The camera's object space belongs to whoever set it last: put it back afterwards.
    Camera::Plane saved[Camera::kCullPlaneCount];
    std::copy(std::begin(camera.mObjectPlanes), std::end(camera.mObjectPlanes), saved);
    camera.SetObjectSpace(object);
    OctreeWalk walk{octree, camera, scaled, scale, ranges, boxes, culledNodes, culledTriangles};
    walk.Collect(*octree.mpRoot, true);
    std::copy(std::begin(saved), std::end(saved), camera.mObjectPlanes);
}
