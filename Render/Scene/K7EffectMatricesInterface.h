// K7EffectMatricesInterface: the transforms of one draw handed to its effect: the object's world
// matrix and what follows from it and the camera (inverse world, view, inverse view, projection,
// world-view, world-view-projection), the camera's position in object space, its fields of view,
// the world axes in object space for environment maps, the camera's depth of field and the
// scene's 2D-shadow distances.
//
// The block also builds the world matrix, including the two billboard modes that turn an object
// towards the camera: mode 0 takes the camera's whole rotation turned half about Y (the object
// faces the camera), mode 1 turns about the world Y axis only (trees and signs stay upright).
// Scene rendering makes one block per batch in the frame's linear heap; screen quads and text set
// a plain world transform.
//
// Invariants: the hash folds 27 words (world, two constants, the camera, the two axes, the two
// distances); the variance is always 0; a draw without a camera applies identity view and
// projection matrices and skips the camera's own values. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Math/Matrix4.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Render/Device/K7EffectParameterInterface.h"

class Camera;

class K7EffectMatricesInterface : public K7EffectParameterInterface {
    // Matrix4::Identity() in line, for the members' starting values.
    static constexpr Matrix4 kIdentity{{{1.0f, 0.0f, 0.0f, 0.0f},
                                        {0.0f, 1.0f, 0.0f, 0.0f},
                                        {0.0f, 0.0f, 1.0f, 0.0f},
                                        {0.0f, 0.0f, 0.0f, 1.0f}}};

public:
    enum BillboardMode : int32_t { eFaceCamera = 0, eTurnAboutY = 1 };

    // Provided (not defaulted) so that a block made with "()" in the frame's heap, one a draw, is
    // not zeroed whole before its members take their values below.
    K7EffectMatricesInterface() {}

    // World matrix = per-axis scale, then the rotation, then the translation (screen quads, text).
    void SetWorldTransform(const Vector3 &translation, const Quaternion &rotation, const Vector3 &scale);
    // The world matrix of an object at `transform` with its scale, optionally turned towards the
    // camera (the pivot's position is the offset the object turns about); the environment axes and
    // the scene's 2D-shadow distances. A billboard of another mode keeps the previous world matrix;
    // one without a camera is drawn unturned.
    void SetFromTransform(const Transform &transform, Camera *camera, const Vector3 &scale, float uniformScale,
                          const Transform &pivot, bool billboard, int32_t billboardMode);

    uint32_t ComputeStateHash() override;
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    Matrix4 mWorldMatrix = kIdentity;
    Camera *mpCamera = nullptr; // not counted: the camera outlives the frame
    Vector3 mEnvMapX;
    Vector3 mEnvMapY;
    float m2DShadowNear = 0.0f;
    float m2DShadowFar = 0.0f;

private:
    // Every parameter of the block but world x view, world x view x projection and the 2D-shadow
    // distances.
    void ApplyRarerParameters(K7Effect *effect, const K7EffectParameterMask &usedMask, const Matrix4 &view,
                              const Matrix4 &projection) const;
    // The 2D-shadow distances, written whether or not the effect reads them.
    void Apply2DShadowDistances(K7Effect *effect) const;

    // World x view and world x view x projection as last composed, with the world's fill count,
    // the camera and the camera's change count they were composed from: a block kept from frame
    // to frame composes again only after the object or the camera moved.
    // None composed while mpComposedCamera is null (their values are then never read).
    Matrix4 mWorldView = kIdentity;
    Matrix4 mWorldViewProjection = kIdentity;
    const Camera *mpComposedCamera = nullptr;
    uint64_t mComposedCameraCount = 0;
    // Moved by each setter of the world matrix, so an apply knows the world it composed from
    // without comparing the matrix (a write of mWorldMatrix in place belongs right after a setter,
    // before the block is applied, as the mesh draw's bone does).
    uint32_t mWorldFills = 0;
    uint32_t mComposedWorldFills = 0;
};
