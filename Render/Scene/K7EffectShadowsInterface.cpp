// The shadows parameter block.
#include "Render/Scene/K7EffectShadowsInterface.h"

#include <cstring>
#include <vector>

#include "Core/Console.h"
#include "Core/Math/Quaternion.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Render/Scene/LightInstance.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// The inverse of a camera's view, kept for the camera and change count it was made from: every
// shadow-receiving draw of a view asks for the same one. A count of 0 (no matrix taken yet) tells
// nothing apart, so it is never kept.
const Matrix4 &InverseView(Camera *camera) {
    // One inverse is kept for the whole process, so draws that alternate between two cameras
    // recompute it at each change. The returned reference points into this static and is
    // overwritten by the next miss; ApplyParameters can hold it through its loop because the loop
    // makes no second call.
    static Camera *sCamera = nullptr;
    static uint64_t sCount = 0;
    static Matrix4 sInverse;
    const uint64_t count = camera->GetChangeCount();
    if (count == 0 || camera != sCamera || count != sCount) {
        sInverse = Matrix4::Inverse(camera->GetViewMatrix());
        sCamera = count != 0 ? camera : nullptr;
        sCount = count;
    }
    return sInverse;
}

// First parameters of shadow slot 0; slot d adds d.
constexpr int32_t kIntensity = 14;  // "sLightDirShadow0Intensity"
// Each group has eight consecutive places: intensity takes 14 to 21, so a ninth slot would write
// 14 + 8 = 22, the direction of slot 0. The kMaxSlots test in ApplyParameters prevents that.
constexpr int32_t kDirection = 22;  // "sLightDirShadow0Direction"
constexpr int32_t kMatrix = 38;     // "sLightDirShadow0Matrix"
constexpr int32_t kViewMatrix = 46; // "sLightDirShadow0ViewMatrix"
constexpr int32_t kShadowMap = 89;  // "sShadowMap"

// One latch for lights, maps and slots alike: after the first excess of any kind the others stay
// silent until ResetExcessReport.
bool gExcessReported = false;

void ReportExcess() {
    if (gExcessReported)
        return;
    gExcessReported = true;
    ConsoleOut(0, "Render") << "Shadows: more shadow-casting lights, maps or slots than an effect takes; the rest are "
                               "ignored\n";
}

// The world rotation of a shadow camera's node (the identity without an agent).
Quaternion ShadowsCameraRotation(Camera *camera) {
    Agent *agent = camera != nullptr ? camera->GetAgent() : nullptr;
    return agent != nullptr && agent->mpNode != nullptr ? agent->GetWorldQuaternion() : Quaternion::Identity();
}

} // namespace

void K7EffectShadowsInterface::ResetExcessReport() { gExcessReported = false; }

bool K7EffectShadowsInterface::SetFromAgent(Agent *agent, Camera *camera, bool allMapsEnabled, bool objectSpace,
                                            const Matrix4 *objectMatrix) {
    // The key fields are set before the early returns, so a false result still leaves an empty
    // block whose ApplyParameters sets nothing; its hash and variance flags are not recomputed
    // then.
    mpCamera = camera;
    mpAgent = agent;
    mEntryCount = 0;
    mbObjectSpace = objectSpace;
    // Without object space, or with a null matrix, mObjectMatrix keeps what it held, the identity
    // in a new block.
    if (objectSpace && objectMatrix != nullptr)
        mObjectMatrix = *objectMatrix;
    Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    if (scene == nullptr || camera == nullptr)
        return false;
    // Kept from call to call (main thread only), so a steady frame asks the heap for nothing.
    static std::vector<K7ShadowLight *> lights;
    lights.clear();
    if (!scene->mShadowMaps.GetShadowCastingLights(lights))
        return false;
    for (K7ShadowLight *light : lights) {
        if (!light->mbHasShadowMaps)
            continue;
        if (mEntryCount == kMaxEntries) {
            ReportExcess();
            break;
        }
        Entry &entry = mEntries[mEntryCount++];
        // Clears what an earlier fill left: the hash and HasSameState read all eight places of an
        // entry, and ApplyParameters relies on a zero enabled byte past the map count.
        entry = Entry();
        entry.mpLight = light;
        int32_t count = static_cast<int32_t>(light->mShadowMaps.size());
        if (count > kMaxMaps) {
            ReportExcess();
            count = kMaxMaps;
        }
        entry.mMapCount = count;
        for (int32_t i = 0; i < count; ++i) {
            K7RenderTarget *map = light->mShadowMaps[static_cast<size_t>(i)];
            // A null map still takes its place and may be enabled; ApplyParameters then writes the
            // slot's matrices, intensity and direction but no texture.
            entry.mpTextures[i] = map != nullptr ? &map->mTexture : nullptr;
            entry.mbEnabled[i] = allMapsEnabled || light->IsCameraEnabled(i) ? 1 : 0;
        }
    }
    ComputeStateHash();
    return true;
}

bool K7EffectShadowsInterface::HasSameState(const K7EffectShadowsInterface &o) const {
    // Equal hashes can come from different blocks, so the fields are compared too. The light
    // pointers are checked only here: ComputeStateHash does not fold them.
    if (mStateHash != o.mStateHash || mVarianceFlags != o.mVarianceFlags || mpAgent != o.mpAgent ||
        mpCamera != o.mpCamera || mbObjectSpace != o.mbObjectSpace || mEntryCount != o.mEntryCount ||
        !K7StateHash::SameWords(mObjectMatrix, o.mObjectMatrix))
        return false;
    for (int32_t e = 0; e < kMaxEntries; ++e) {
        const Entry &a = mEntries[e], &b = o.mEntries[e];
        if (a.mpLight != b.mpLight || a.mMapCount != b.mMapCount ||
            std::memcmp(a.mpTextures, b.mpTextures, sizeof(a.mpTextures)) != 0 ||
            std::memcmp(a.mbEnabled, b.mbEnabled, sizeof(a.mbEnabled)) != 0)
            return false;
    }
    return true;
}

uint32_t K7EffectShadowsInterface::ComputeStateHash() {
    int32_t enabled = 0;
    for (int32_t e = 0; e < mEntryCount && e < kMaxEntries; ++e)
        for (int32_t i = 0; i < mEntries[e].mMapCount && i < kMaxMaps; ++i)
            enabled += mEntries[e].mbEnabled[i] != 0 ? 1 : 0;
    // One slot 0x800, two 0x400, ... seven 0x20; none or eight and more pick no slot-count variant.
    mVarianceFlags = enabled >= 1 && enabled <= 7 ? 0x800u >> (enabled - 1) : 0u;
    if (RenderGlobalParams::GetShadowRenderingQuality() == 1)
        mVarianceFlags |= 0x8000u;

    uint32_t h = K7StateHash::kOffsetBasis;
    h = K7StateHash::FoldPointer(h, mpAgent);
    h = K7StateHash::FoldPointer(h, mpCamera);
    h = K7StateHash::FoldWord(h, static_cast<uint32_t>(mEntryCount));
    h = K7StateHash::FoldByte(h, mbObjectSpace ? 1 : 0);
    h = K7StateHash::FoldWords(h, &mObjectMatrix.m[0][0], 16);
    // Goes over all eight entries, not just the first mEntryCount, in step with the loop in
    // HasSameState.
    for (const Entry &entry : mEntries) {
        h = K7StateHash::FoldWord(h, static_cast<uint32_t>(entry.mMapCount));
        for (int32_t i = 0; i < kMaxMaps; ++i) {
            h = K7StateHash::FoldPointer(h, entry.mpTextures[i]);
            h = K7StateHash::FoldByte(h, entry.mbEnabled[i]);
        }
    }
    mStateHash = h;
    return h;
}

void K7EffectShadowsInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &,
                                               const K7EffectParameterInterface *) {
    if (mpAgent == nullptr || mpAgent->mpNode == nullptr)
        return;
    const Transform &world = mpAgent->GetWorldTransform();
    if (mEntryCount == 0 || mpCamera == nullptr)
        return;
    const Quaternion q = world.mRot;
    const Matrix4 &inverseView = InverseView(mpCamera);
    // Vectors multiply from the left, so the product below applies the object matrix first and the
    // agent's placement second; its inverse brings world directions back into object space.
    Matrix4 toObject = Matrix4::Identity();
    if (mbObjectSpace) {
        Matrix4 placement;
        placement.SetScaleRotationTranslation(1.0f, q, world.mTrans);
        toObject = Matrix4::Inverse(mObjectMatrix * placement);
    }
    // d moves only when a slot is written, so slots stay packed across lights: maps on, off, on
    // for one light and on for the next fill slots 0 to 2.
    int32_t d = 0;
    for (int32_t e = 0; e < mEntryCount && e < kMaxEntries; ++e) {
        const Entry &entry = mEntries[e];
        K7ShadowLight *light = entry.mpLight;
        if (light == nullptr)
            continue;
        const float intensity = light->mpLight != nullptr ? light->mpLight->mIntensity : 0.0f;
        const int32_t cameras = light->GetCameraCount();
        for (int32_t i = 0; i < cameras && i < kMaxMaps; ++i) {
            if (entry.mbEnabled[i] == 0)
                continue;
            if (d == kMaxSlots) {
                ReportExcess();
                return;
            }
            const K7ShadowLight::ShadowCamera &shadow = light->mCameras[static_cast<size_t>(i)];
            if (shadow.mpCamera == nullptr)
                continue;
            const Matrix4 &lightView = shadow.mpCamera->GetViewMatrix();
            const Matrix4 lightViewCopy = lightView;
            // Read left to right: the viewer's view space to world, world to the shadow camera's
            // view, then to its clip space.
            const Matrix4 toShadowClip = inverseView * lightViewCopy * shadow.mpCamera->GetProjectionMatrix();
            effect->SetMatrix(kMatrix + d, &toShadowClip.m[0][0]);
            effect->SetMatrix(kViewMatrix + d, &lightViewCopy.m[0][0]);
            // A shadow light without a light instance yields 0 here but still uses up its slot.
            effect->SetFloat(kIntensity + d, intensity * shadow.mShadowFactor);
            if (entry.mpTextures[i] != nullptr)
                effect->SetTexture(kShadowMap + d, entry.mpTextures[i]);
            const Vector3 forward = ShadowsCameraRotation(shadow.mpCamera) * Vector3(0.0f, 0.0f, 1.0f);
            // Outside object space the conjugate of the agent's rotation, its inverse for a unit
            // quaternion, turns the world direction into the agent's own axes.
            const Vector3 direction = mbObjectSpace ? toObject.TransformVector(forward) : q.Conjugate() * forward;
            effect->SetVector3(kDirection + d, direction, 1.0f);
            ++d;
        }
    }
}
