// K7CullingModeInterface: the visibility test a render object is handed in its render context.
// A render object that culls asks it whether the whole object, or one triangle set of its mesh,
// can be seen, and submits instances only for what can. Three shared, stateless modes:
//   kind 0 Default  tests against the given camera (visible without one);
//   kind 1 None     everything is visible;
//   kind 2 Shadows  tests against the shadow cameras of the scene's shadow-casting lights, never
//                   the given camera.
// Scale: the object scale times each axis scale. A scale within 1e-8 (squared distance) of
// (1, 1, 1) keeps a triangle set's own bounding sphere; any other moves the sphere's centre to
// the centre of the set's box scaled by it (the radius stays, the camera widens it by the
// largest scale component).
// Main thread only.
#pragma once

#include <cstdint>

#include "Render/Device/D3DMesh.h"

class Camera;
class RenderObjectInterface;

class K7CullingModeInterface {
public:
    virtual ~K7CullingModeInterface() = default;
    virtual bool IsTriangleSetVisible(RenderObjectInterface *object, const D3DMesh::TriangleSet &set,
                                      Camera *camera) = 0;
    virtual bool IsObjectVisible(RenderObjectInterface *object, Camera *camera) = 0;
};

class K7CullingModeDefault : public K7CullingModeInterface {
public:
    bool IsTriangleSetVisible(RenderObjectInterface *object, const D3DMesh::TriangleSet &set, Camera *camera) override;
    bool IsObjectVisible(RenderObjectInterface *object, Camera *camera) override;

    // The object's scale, and the sphere a triangle set is tested with under it (untransformed).
    static Vector3 GetScale(RenderObjectInterface *object);
    static Sphere GetTestSphere(const D3DMesh::TriangleSet &set, const Vector3 &scale);
};

class K7CullingModeNone : public K7CullingModeInterface {
public:
    bool IsTriangleSetVisible(RenderObjectInterface *, const D3DMesh::TriangleSet &, Camera *) override { return true; }
    bool IsObjectVisible(RenderObjectInterface *, Camera *) override { return true; }
};

class K7CullingModeShadows : public K7CullingModeInterface {
public:
    // Records in every shadow light which of its cameras see the set; true when any does.
    bool IsTriangleSetVisible(RenderObjectInterface *object, const D3DMesh::TriangleSet &set, Camera *camera) override;
    bool IsObjectVisible(RenderObjectInterface *object, Camera *camera) override;
};

// The shared mode of a kind (0 Default, 1 None, 2 Shadows); null for any other kind.
K7CullingModeInterface *GetCullingMode(int32_t kind);
