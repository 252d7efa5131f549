// K7EffectShadowsInterface: the parameter block that carries the shadow maps falling on one draw
// into its effect: for each casting shadow camera of each shadow-casting light of the agent's
// scene, the matrix from the viewing camera's view space into the shadow camera's clip space,
// the shadow camera's view matrix, its intensity, its shadow map and the light direction in
// object space. Slots 0 to 7 are numbered across all lights; the number of casting slots picks
// the effect variant (1 slot 0x800 down to 7 slots 0x20), and the low shadow quality adds 0x8000.
//
// Made per batch in the frame's linear heap when the draw receives shadows: construct,
// SetFromAgent (false: the scene casts no shadows and the draw goes without), which hashes.
//
// Bounds: eight entries of eight maps and eight slots are all the parameters hold; a scene with
// more shadow-casting lights, a light with more maps, or more casting cameras than slots has the
// excess ignored, with one console line the first time.
#pragma once

#include <cstdint>

#include "Core/Math/Matrix4.h"
#include "Render/Device/K7EffectParameterInterface.h"

class Agent;
class Camera;
class K7ShadowLight;
class K7Texture;

class K7EffectShadowsInterface final : public K7EffectParameterInterface {
public:
    static constexpr int32_t kMaxEntries = 8;
    static constexpr int32_t kMaxMaps = 8;
    static constexpr int32_t kMaxSlots = 8;

    struct Entry {
        K7ShadowLight *mpLight = nullptr;
        K7Texture *mpTextures[kMaxMaps] = {};
        int32_t mMapCount = 0;
        uint8_t mbEnabled[kMaxMaps] = {};
    };

    K7EffectShadowsInterface() = default;

    // Fills the entries from the agent's scene; false (the draw receives no shadows) for a null
    // agent or camera, an agent without a scene, or a scene without shadow-casting lights.
    bool SetFromAgent(Agent *agent, Camera *camera, bool allMapsEnabled, bool objectSpace,
                      const Matrix4 *objectMatrix);

    // Whether another block holds the same entries, key and hash (a block kept from draw to draw
    // is compared with the one a draw fills).
    bool HasSameState(const K7EffectShadowsInterface &other) const;

    uint32_t ComputeStateHash() override;
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    // The console line about ignored excess is printed once a process; tests start it again.
    static void ResetExcessReport();

    Agent *mpAgent = nullptr;
    Camera *mpCamera = nullptr;
    bool mbObjectSpace = false;
    Matrix4 mObjectMatrix = Matrix4::Identity();
    Entry mEntries[kMaxEntries];
    int32_t mEntryCount = 0;
};
