// What a screen-space draw (text, screen quads) keeps from one draw to the next: its matrices and
// material blocks, its textures block, the fixed screen camera of its projection and the "Text"
// effect. Each is filled and hashed (or looked up) again only when what makes it differs from
// what made it last, so a draw like the last one costs compares, not fills, hashes and look-ups.
//
// Each keeper counts its refills into a counter its owner hands in, so tests can tell that
// nothing was refilled when nothing changed.
//
// Invariants: a kept block holds exactly what a fresh block filled from the same inputs would (a
// comparison of bits: a NaN input refills nothing twice, 0 and -0 differ as their hashes would);
// the kept camera is held weakly and the kept effect is checked against the effect manager's and
// the object cache's generations before it is used. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"

class Camera;
class HandleObjectInfo;
class K7Effect;
class K7EffectBinary;
class K7Texture;

// A matrices block (a plain world transform seen through a camera) and a material block (a
// diffuse colour).
struct KeptScreenBlocks {
    K7EffectMatricesInterface mMatrices;
    K7EffectMaterialInterface mMaterial;
    Vector3 mPosition, mScale;
    Camera *mpCamera = nullptr;
    Color mColor;
    bool mbMatricesKept = false;
    bool mbMaterialKept = false;

    // Refills and rehashes each block whose inputs differ; adds one to `refills` per block.
    void Update(const Vector3 &position, const Vector3 &scale, Camera *camera, const Color &color, int64_t &refills);
};

// A textures block holding one diffuse texture.
struct KeptTexturesBlock {
    K7EffectTexturesInterface mTextures;
    bool mbKept = false;

    // The block for `texture` (black for null or one without a device texture), refilled and
    // rehashed only when the texture it binds differs.
    K7EffectTexturesInterface &Update(K7Texture *texture, int64_t &refills);
};

// The fixed camera of an orthographic projection, kept while its inputs are the same and the
// camera lives.
class KeptScreenCamera {
public:
    // The camera of OrthoOffCenter(left, right, bottom, top, nearZ, farZ); with `worldSpaceZ` the
    // projection keeps the depth as it is (z' = z).
    Camera *Get(float left, float right, float bottom, float top, float nearZ, float farZ, bool worldSpaceZ,
                int64_t &refreshes);

private:
    WeakPtr<Camera> mpCamera;
    float mInputs[6] = {};
    bool mbWorldSpaceZ = false;
};

// The featureless "Text" effect. Kept while the effect manager and the object cache forgot
// nothing and the record (found filed) still holds the same binary; every use reaches the record
// as a handle would.
class KeptTextEffect {
public:
    // With `stampDrawn` the binary's record is also stamped as drawn this frame.
    K7Effect *Get(int64_t &lookups, bool stampDrawn);

private:
    HandleObjectInfo *mpRecord = nullptr;
    K7EffectBinary *mpBinary = nullptr;
    K7Effect *mpEffect = nullptr;
    uint64_t mEffectGeneration = 0;
    uint64_t mFilingGeneration = 0;
    bool mbKept = false;
};
