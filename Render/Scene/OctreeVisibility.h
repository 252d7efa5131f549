// Culling a triangle octree (Render/Device/Octree_Triangles.h) against a camera: the index ranges
// and boxes of the nodes the camera sees, with the object placed by `object` and scaled per axis
// by `scale`; nodes it does not see add to the culled counts. A node wholly inside the view is
// taken whole; nodes whose stored buffer slot or range points outside the buffers are skipped.
// The camera's object space is put back as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Math/BoundingBox.h"
#include "Render/Device/Octree_Triangles.h"

class Camera;

void CollectVisibleOctreeRanges(const Octree_Triangles &octree, Camera &camera,
                                std::vector<Octree_Triangles::DrawRange> &ranges, std::vector<BoundingBox> &boxes,
                                int32_t &culledNodes, int32_t &culledTriangles, const Transform &object,
                                const Vector3 &scale);
