// K7EffectLightsInterface: the lighting of one triangle set handed to its effect: up to three
// point lights (colour, object-space position, minimum distance, inverse distance range,
// intensity), one directional light, the ambient colour and the scene's shadow colour.
//
// The mesh render object keeps one per triangle set next to its material block and refreshes it
// each frame: the block finds the set's light group in the scene and asks it for the lights
// nearest to the set's bounding-sphere centre. The answer is kept while the group's change count
// stays and the centre moves less than a squared 1e-8, so a still scene queries nothing. A centre
// that moved further is answered without a walk over the group while it stays closer to the place
// of the last walk than the distance that walk said its answer stands for, and the group's members
// and the lights' settings stand (the same lights in the same order as a walk would give): when
// only the agent's place changed, such a fill takes the new place and keeps the hash. A fill
// from the same agent, set, group and arguments while the node's stamp, the group's counts and
// the lights' settings count stand, and the scene's and the set's ambient colours and the set's
// place and lighting flags are the same, would give what the block holds: it is neither refilled
// nor hashed again. The
// lights are ordered key light first (else bump light), gaps closed; the variance picks the
// variant by light count, by lights forced directional and by light-mapped sets lit only by
// lights that leave light maps alone.
//
// Applying compares with the lights block the effect applied last in the pass: colours of the
// same lights are not sent again, only positions, the four summary vectors and the shadow colour.
//
// Invariants: a field written by hand is hashed by the next ComputeStateHash unless a fill that
// stood came in between (the fill does not look at what it did not write); light
// references are not counted (a change of the group's lights changes its count,
// which makes the block ask again); hash and apply run on blocks filled with an agent, and a block
// without one applies what it holds relative to the world origin. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Math/Color.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/Symbol.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectParameterInterface.h"

class Agent;
class LightGroup;
class Node;
class LightInstance;

class K7EffectLightsInterface final : public K7EffectParameterInterface {
public:
    static constexpr int32_t kPointLightCount = 3;
    // Variance bits.
    static constexpr uint32_t kLightMappedQuiet = 0x1, kTwoLights = 0x2, kOneLight = 0x4, kNoLights = 0x8;
    static constexpr uint32_t kForcedDirectional0 = 0x80000;

    K7EffectLightsInterface() = default;

    // What every triangle set of one object shares among the inputs of its lights: the agent, its
    // node and the node's stamp, the scene and its ambient colour, the lights' settings count,
    // every light group's changes and the mesh the sets belong to. An object reads them once a
    // frame (Refresh) and hands them to each set's block: while they stand, a set costs a few
    // comparisons of what the draw hands it (the set, its group, ambient scale and object matrix,
    // whether its light map counts). The set's own lighting data (centre, radius, ambient colour,
    // self-illumination, toon shading) is the mesh's as loaded: the reading stands for it while
    // the mesh and its load stamp stand, and a set changed in place is not seen this way.
    class ObjectInputs {
    public:
        // Reads the inputs; a new generation when any differs from the last reading (0 while the
        // agent's place is not up to date: its sets then look at everything themselves). `mesh`
        // (may be null) holds the sets that will be handed with this reading.
        void Refresh(Agent *agent, const D3DMesh *mesh);
        Agent *GetAgent() const { return mpAgent; }
        // Unique among all objects' readings, never 0 for a reading that stands.
        uint64_t GetGeneration() const { return mGeneration; }
        // Whether this reading differs from the one of `generation` (not 0) only by the agent's
        // place: a set whose last fill stood on that reading has every other input standing.
        bool MovedOnlySince(uint64_t generation) const {
            return generation != 0 && generation == mPlaceOnlyAfter;
        }
        // The agent's world rotation and position at this reading (while its generation is not 0),
        // and whether its node still has the place of this reading.
        const Transform &GetPlace() const { return mPlace; }
        bool IsPlaceCurrent(const Node *node) const;

    private:
        Agent *mpAgent = nullptr;
        const Node *mpNode = nullptr;
        uint64_t mNodeStamp = 0;
        const void *mpScene = nullptr;
        Color mSceneAmbient;
        uint32_t mLightSettings = 0;
        uint64_t mGroupChanges = 0;
        const D3DMesh *mpMesh = nullptr;
        int32_t mMeshStamp = 0;
        uint64_t mGeneration = 0;
        // The generation before this one when only the node's stamp differs between them, else 0.
        uint64_t mPlaceOnlyAfter = 0;
        Transform mPlace;
    };

    // Refreshes the block for one triangle set of the agent's mesh (see the header comment);
    // `objectMatrix` (may be null) places the set within the object when `objectSpace` is set.
    void SetFromTriangleSet(Agent *agent, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                            const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix);
    // The same for the agent of `object`, refreshed this frame: what the object's sets share is
    // not looked at again while its generation is the one of this block's last fill.
    void SetFromTriangleSet(const ObjectInputs &object, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                            const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix) {
        // Hot path, in line: a set of a still object, neither placed within the object nor with a
        // light map record, handed as before (most sets, every frame).
        const uint64_t generation = object.GetGeneration();
        if (generation == mObjectGeneration && generation != 0 && &triangleSet == mSource.mpSet && !objectSpace &&
            !mbObjectSpace && triangleSet.mhLightMap.GetHandleObjectInfo() == nullptr && !mbLightMapped &&
            object.GetAgent() == mpAgent && lightingGroup.GetCRC() == mSource.mGroupName &&
            K7StateHash::SameWords(ambientScale, mSource.mAmbientScale)) {
            mbStood = true;
            return;
        }
        FillFromObject(object, triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix);
    }

    uint32_t ComputeStateHash() override {
        // Hot path, in line: a fill that stood after a hashed refill; its hash and variance hold.
        // Each stood fill answers this way once: a field written by hand after it is hashed in full.
        if (mbStood && mbRefillHashed) {
            mbStood = false;
            mStateHash = mHashedHash;
            return mHashedHash;
        }
        return HashAfresh();
    }
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    // How often the block needed an answer for a new place or a changed group (the cached answer
    // serves the other frames), and how often of those it walked over the group's lights.
    int32_t GetQueryCount() const { return mQueryCount; }
    int32_t GetWalkCount() const { return mWalkCount; }
    // How often a fill was not one like the last (a still set's fills are not refills).
    int32_t GetRefillCount() const { return mRefillCount; }

    Agent *mpAgent = nullptr;
    LightGroup *mpLightGroup = nullptr;
    Color mAmbientColor{0.0f, 0.0f, 0.0f, 1.0f};
    LightInstance *mpHashedPointLights[kPointLightCount] = {};
    Vector3 mForcedDirection[kPointLightCount];
    float mForcedIntensity[kPointLightCount] = {};
    bool mbObjectSpace = false;
    Matrix4 mObjectMatrix = Matrix4::Identity();
    LightInstance *mpPointLights[kPointLightCount] = {};
    LightInstance *mpDirectionalLight = nullptr;
    bool mbLightMapped = false;
    bool mbSecondFlag = false;
    Vector3 mQueryPosition;
    float mQueryRadius = 0.0f;
    int32_t mLightGroupChangeCount = 0;
    int32_t mLightGroupMembershipChanges = 0;
    // The nearest local ambient light of the last query.
    LightInstance *mpAmbientLight = nullptr;
    // The set's centre placed in the world, with what it was made from: a still agent's set is not
    // placed again.
    struct Placed {
        const Node *mpNode = nullptr;
        uint64_t mStamp = 0;
        Vector3 mCentre;
        Vector3 mPosition;
        // The centre turned by the rotation (the place's first step), with the two it was made
        // from: an agent that moves without turning places its sets with one addition.
        bool mbTurned = false;
        Quaternion mTurnedBy;
        Vector3 mTurnedCentre;
        Vector3 mTurned;
    } mPlaced;

private:
    // What the last fill was made from, beside what the block already holds (the group, its
    // counts, the placed centre, the object matrix).
    struct Source {
        const D3DMesh::TriangleSet *mpSet = nullptr;
        uint64_t mGroupName = 0;
        int32_t mGroupChanges = 0;
        int32_t mGroupMembers = 0;
        uint32_t mLightSettings = 0;
        float mRadius = 0.0f;
        float mAmbientScale = 0.0f;
        Color mSetAmbient;
        Color mSceneAmbient;
        bool mbSelfIlluminated = false;
        bool mbToon = false;
        bool mbHasScene = false;
    };
    // Whether a fill like the last one, or one that differs from it only by the agent's place
    // while the same lights stand at the set's new place, would give what the block holds (the
    // place taken in the latter case).
    bool FillStands(Agent *agent, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                    const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix);
    // Every input of the last fill but the agent's place.
    bool InputsBesidesPlaceStand(Agent *agent, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                                 const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix) const;
    bool MovedWithinAnswer(Agent *agent, const D3DMesh::TriangleSet &triangleSet, const Transform &place);
    // Whether the set stands where it was placed, or moved within the last walk's answer (the new
    // place taken); `place` is the agent's world place, read when it is needed.
    template <class ReadPlace>
    bool PlaceStands(Agent *agent, const D3DMesh::TriangleSet &triangleSet, ReadPlace &&readPlace);
    // rotation x centre + translation, the turned centre kept for the next place of the same turn.
    Vector3 PlaceCentre(const Transform &place, const Vector3 &centre);
    // What the draw hands the set besides the set's data: the set, its group, ambient scale and
    // place in the object, and whether its light map counts.
    bool HandedInputsStand(const D3DMesh::TriangleSet &triangleSet, float ambientScale, const Symbol &lightingGroup,
                           bool objectSpace, const Matrix4 *objectMatrix) const;
    // The inputs of the set's own (not shared with the object's other sets).
    bool SetInputsStand(const D3DMesh::TriangleSet &triangleSet, float ambientScale, const Symbol &lightingGroup,
                        bool objectSpace, const Matrix4 *objectMatrix) const;
    void FillFromObject(const ObjectInputs &object, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                        const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix);
    uint32_t HashAfresh();
    void Refill(Agent *agent, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix);
    Source mSource;
    // The last walk over the group: where it was made, how far from there (squared) its answer
    // stands (0: not at all), and what that rests on.
    struct Walk {
        const LightGroup *mpGroup = nullptr;
        Vector3 mAt;
        float mStandsSq = 0.0f;
        uint32_t mMembersVersion = 0;
        uint32_t mLightSettings = 0;
        bool mbTwoNearest = false;
        bool mbRadius = false;
        // The group's nearest point lights there (member indices), to start the next walk from.
        int32_t mNearby[5] = {-1, -1, -1, -1, -1};
    } mWalk;
    bool WalkStands(const Vector3 &position, bool twoNearest, bool radius) const;
    // Asks the group for the lights nearest to `position` and orders them into the block.
    void WalkGroup(const Vector3 &position, bool twoNearest, bool radius);
    int32_t mWalkCount = 0;
    // Set by a fill that found the last walk's answer not standing at the set's new place, for
    // the refill that follows within the same fill: asked again with the same question (place,
    // group, ranking), it walks without asking.
    struct Refusal {
        bool mbSet = false;
        bool mbTwoNearest = false;
        bool mbRadius = false;
        const LightGroup *mpGroup = nullptr;
        Vector3 mAt;
    } mRefusal;
    // The generation of the object's inputs the last fill stood on or was made from (0: none).
    uint64_t mObjectGeneration = 0;
    bool mbSourceKept = false;
    // The last fill stood: the hash and variance of the fill before hold, once that fill was hashed.
    bool mbStood = false;
    bool mbRefillHashed = false;
    int32_t mRefillCount = 0;
    // What the last hash folded, and that hash: a block refreshed to the same lights, place and
    // ambient (every still set, every frame) answers it again without folding its 31 words.
    struct HashedWords {
        Agent *mpAgent;
        LightGroup *mpLightGroup;
        Color mAmbientColor;
        LightInstance *mpPointLights[kPointLightCount];
        bool mbObjectSpace;
        Matrix4 mObjectMatrix;
    };
    bool HashedWordsStand() const;
    HashedWords mHashed{};
    uint32_t mHashedHash = 0;
    bool mbHashKnown = false;
    int32_t mQueryCount = 0;
};
