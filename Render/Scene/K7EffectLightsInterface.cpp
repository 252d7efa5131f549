// The lights block: choosing and caching a triangle set's lights, hashing with its variance, and
// applying against the lights block applied last.
#include "Render/Scene/K7EffectLightsInterface.h"

#include <cstring>

#include "Render/Device/K7Effect.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

namespace {

constexpr Color kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};

Color Add(const Color &a, const Color &b) { return Color(a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a); }
Color Scaled(const Color &c, float f) { return Color(c.r * f, c.g * f, c.b * f, c.a * f); }

// The agent's world rotation and position (identity and origin without an agent).
Transform PlaceOf(Agent *agent) {
    if (agent != nullptr && agent->mpNode)
        return agent->GetWorldTransform();
    Transform place;
    place.mRot = Quaternion::Identity();
    return place;
}

// The last generation handed out by any object's reading.
uint64_t sLastObjectGeneration = 0;

} // namespace

void K7EffectLightsInterface::ObjectInputs::Refresh(Agent *agent, const D3DMesh *mesh) {
    const Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    const Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    const Color sceneAmbient = scene != nullptr ? scene->mAmbientColor : kOpaqueBlack;
    const uint32_t settings = LightInstance::GetSettingsChangeCount();
    const uint64_t groups = LightGroup::GetAnyGroupChanges();
    // A place not brought up to date may change without a new stamp.
    const bool placed = node != nullptr && node->IsGlobalValid();
    const bool besidesPlace = mGeneration != 0 && placed && agent == mpAgent && node == mpNode && scene == mpScene &&
                              K7StateHash::SameWords(sceneAmbient, mSceneAmbient) && settings == mLightSettings &&
                              groups == mGroupChanges && mesh == mpMesh &&
                              (mesh == nullptr || mesh->mLoadStamp == mMeshStamp);
    if (besidesPlace && node->mGlobalStamp == mNodeStamp)
        return;
    mPlaceOnlyAfter = besidesPlace ? mGeneration : 0;
    mpAgent = agent;
    mpNode = node;
    mNodeStamp = node != nullptr ? node->mGlobalStamp : 0;
    mpScene = scene;
    mSceneAmbient = sceneAmbient;
    mLightSettings = settings;
    mGroupChanges = groups;
    mpMesh = mesh;
    mMeshStamp = mesh != nullptr ? mesh->mLoadStamp : 0;
    mGeneration = placed ? ++sLastObjectGeneration : 0;
    if (placed)
        mPlace = PlaceOf(agent);
}

bool K7EffectLightsInterface::ObjectInputs::IsPlaceCurrent(const Node *node) const {
    return mGeneration != 0 && node == mpNode && node != nullptr && node->IsGlobalValid() &&
           node->mGlobalStamp == mNodeStamp;
}

bool K7EffectLightsInterface::HandedInputsStand(const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                                                const Symbol &lightingGroup, bool objectSpace,
                                                const Matrix4 *objectMatrix) const {
    // A set without a light map record has none that counts: no call to ask.
    const bool lightMapped =
        triangleSet.mhLightMap.GetHandleObjectInfo() != nullptr && triangleSet.HasLightMap();
    return &triangleSet == mSource.mpSet && lightingGroup.GetCRC() == mSource.mGroupName &&
           K7StateHash::SameWords(ambientScale, mSource.mAmbientScale) && lightMapped == mbLightMapped &&
           objectSpace == mbObjectSpace &&
           (!objectSpace || objectMatrix == nullptr || K7StateHash::SameWords(objectMatrix->m, mObjectMatrix.m));
}

bool K7EffectLightsInterface::SetInputsStand(const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                                             const Symbol &lightingGroup, bool objectSpace,
                                             const Matrix4 *objectMatrix) const {
    return K7StateHash::SameWords(triangleSet.mBoundingSphere.mCenter, mPlaced.mCentre) &&
           K7StateHash::SameWords(triangleSet.mBoundingSphere.mRadius, mSource.mRadius) &&
           K7StateHash::SameWords(triangleSet.mAmbientColor, mSource.mSetAmbient) &&
           triangleSet.mbSelfIlluminated == mSource.mbSelfIlluminated &&
           triangleSet.mbToonRendering == mSource.mbToon &&
           HandedInputsStand(triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix);
}

bool K7EffectLightsInterface::InputsBesidesPlaceStand(Agent *agent, const D3DMesh::TriangleSet &triangleSet,
                                                      float ambientScale, const Symbol &lightingGroup, bool objectSpace,
                                                      const Matrix4 *objectMatrix) const {
    if (!mbSourceKept || agent == nullptr || agent != mpAgent)
        return false;
    if (mpLightGroup->GetChangeCount() != mSource.mGroupChanges ||
        mpLightGroup->GetMembershipChanges() != mSource.mGroupMembers ||
        LightInstance::GetSettingsChangeCount() != mSource.mLightSettings)
        return false;
    const Scene *scene = agent->mpScene.get();
    if ((scene != nullptr) != mSource.mbHasScene ||
        (scene != nullptr && !K7StateHash::SameWords(scene->mAmbientColor, mSource.mSceneAmbient)))
        return false;
    return SetInputsStand(triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix);
}

Vector3 K7EffectLightsInterface::PlaceCentre(const Transform &place, const Vector3 &centre) {
    if (!mPlaced.mbTurned || !K7StateHash::SameWords(place.mRot, mPlaced.mTurnedBy) ||
        !K7StateHash::SameWords(centre, mPlaced.mTurnedCentre)) {
        mPlaced.mTurned = place.mRot * centre;
        mPlaced.mTurnedBy = place.mRot;
        mPlaced.mTurnedCentre = centre;
        mPlaced.mbTurned = true;
    }
    return mPlaced.mTurned + place.mTrans;
}

bool K7EffectLightsInterface::MovedWithinAnswer(Agent *agent, const D3DMesh::TriangleSet &triangleSet,
                                                const Transform &place) {
    Node *node = agent->mpNode.get();
    // A set lit by no light (self-illuminated without a light map) is left to the refill.
    if (node == nullptr || node != mPlaced.mpNode || (triangleSet.mbSelfIlluminated && !mbLightMapped))
        return false;
    const Vector3 position = PlaceCentre(place, triangleSet.mBoundingSphere.mCenter);
    // As the refill would: a move below the threshold keeps the lights, a longer one keeps them
    // where the last walk's answer stands.
    if ((position - mQueryPosition).LengthSquared() >= 1e-8f) {
        const bool toon = mSource.mbToon;
        const bool radius = !toon && LightGroup::GetUseLightsRadiusForDistances();
        if (!WalkStands(position, toon, radius)) {
            mRefusal = Refusal{true, toon, radius, mpLightGroup, position};
            return false;
        }
        ++mQueryCount;
        mQueryPosition = position;
    }
    mPlaced.mStamp = node->mGlobalStamp;
    mPlaced.mPosition = position;
    ++mRefillCount;
    return true;
}

template <class ReadPlace>
bool K7EffectLightsInterface::PlaceStands(Agent *agent, const D3DMesh::TriangleSet &triangleSet,
                                          ReadPlace &&readPlace) {
    const Node *node = agent->mpNode.get();
    if (node != nullptr && node == mPlaced.mpNode && node->IsGlobalValid() && node->mGlobalStamp == mPlaced.mStamp)
        return true;
    // The agent moved and nothing else did: a refill would change only the set's place while the
    // same lights stand there, and what the block hashes holds.
    return MovedWithinAnswer(agent, triangleSet, readPlace());
}

bool K7EffectLightsInterface::FillStands(Agent *agent, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                                         const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix) {
    if (!InputsBesidesPlaceStand(agent, triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix))
        return false;
    return PlaceStands(agent, triangleSet, [agent] { return PlaceOf(agent); });
}

void K7EffectLightsInterface::SetFromTriangleSet(Agent *agent, const D3DMesh::TriangleSet &triangleSet,
                                                 float ambientScale, const Symbol &lightingGroup, bool objectSpace,
                                                 const Matrix4 *objectMatrix) {
    // Hot path: a fill like the last one would give what the block holds (every still set, every
    // frame).
    if (FillStands(agent, triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix)) {
        mbStood = true;
        return;
    }
    mObjectGeneration = 0;
    Refill(agent, triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix);
}

void K7EffectLightsInterface::FillFromObject(const ObjectInputs &object, const D3DMesh::TriangleSet &triangleSet,
                                             float ambientScale, const Symbol &lightingGroup, bool objectSpace,
                                             const Matrix4 *objectMatrix) {
    Agent *agent = object.GetAgent();
    const uint64_t generation = object.GetGeneration();
    // Hot path: what the object's sets share (the mesh's set data among it) stands since this
    // block's last fill, and so does what the draw hands the set (every set of a still object,
    // every frame).
    if (generation != 0 && generation == mObjectGeneration && agent == mpAgent &&
        HandedInputsStand(triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix)) {
        mbStood = true;
        return;
    }
    // Only the agent moved since the reading of this block's last fill (every set of a moving
    // object, every frame): what the object's sets share and what the draw hands the set stand, so
    // only the set's place is looked at, from the place the object read.
    if (object.MovedOnlySince(mObjectGeneration) && agent == mpAgent &&
        HandedInputsStand(triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix)) {
        auto place = [&object, agent] {
            return object.IsPlaceCurrent(agent->mpNode.get()) ? object.GetPlace() : PlaceOf(agent);
        };
        if (PlaceStands(agent, triangleSet, place)) {
            mbStood = true;
            mObjectGeneration = generation;
            return;
        }
    } else if (FillStands(agent, triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix)) {
        // The object's reading changed otherwise (often for another object's sake): everything
        // was looked at.
        mbStood = true;
        mObjectGeneration = generation;
        return;
    }
    Refill(agent, triangleSet, ambientScale, lightingGroup, objectSpace, objectMatrix);
    mObjectGeneration = mbSourceKept ? generation : 0;
}

void K7EffectLightsInterface::Refill(Agent *agent, const D3DMesh::TriangleSet &triangleSet, float ambientScale,
                                     const Symbol &lightingGroup, bool objectSpace, const Matrix4 *objectMatrix) {
    // What the fill before this refill, if any, found not standing (nothing changes in between).
    const Refusal refusal = mRefusal;
    mRefusal.mbSet = false;
    mbStood = false;
    mbRefillHashed = false;
    mbSourceKept = false;
    ++mRefillCount;
    mpAgent = agent;
    mbLightMapped = triangleSet.HasLightMap();
    mbSecondFlag = false;
    const bool toon = triangleSet.mbToonRendering;

    Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    if (mpLightGroup == nullptr || !(mpLightGroup->GetName() == lightingGroup)) {
        LightGroup *group = scene != nullptr ? scene->GetLightGroup(lightingGroup, false) : nullptr;
        if (group != mpLightGroup) {
            mpLightGroup = group;
            mQueryPosition = Vector3();
            mLightGroupChangeCount = 0;
            mLightGroupMembershipChanges = 0;
        }
    }
    if (mpLightGroup == nullptr)
        return;

    const Vector3 &centre = triangleSet.mBoundingSphere.mCenter;
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    if (node == nullptr || node != mPlaced.mpNode || !node->IsGlobalValid() || node->mGlobalStamp != mPlaced.mStamp ||
        std::memcmp(&centre, &mPlaced.mCentre, sizeof(Vector3)) != 0) {
        mPlaced.mPosition = PlaceCentre(PlaceOf(agent), centre);
        mPlaced.mpNode = node;
        mPlaced.mStamp = node != nullptr ? node->mGlobalStamp : 0;
        mPlaced.mCentre = centre;
    }
    const Vector3 position = mPlaced.mPosition;
    mQueryRadius = triangleSet.mBoundingSphere.mRadius;

    if (!triangleSet.mbSelfIlluminated || mbLightMapped) {
        // Hot path: a still set in an unchanged group keeps its lights. A light that joined or left
        // is seen at once, not only at the group's next update: a light that left may be gone.
        if (mpLightGroup->GetChangeCount() != mLightGroupChangeCount ||
            mpLightGroup->GetMembershipChanges() != mLightGroupMembershipChanges ||
            (position - mQueryPosition).LengthSquared() >= 1e-8f) {
            ++mQueryCount;
            mQueryPosition = position;
            mLightGroupChangeCount = mpLightGroup->GetChangeCount();
            mLightGroupMembershipChanges = mpLightGroup->GetMembershipChanges();
            // Toon shading takes the two nearest without the radius rule, others the three
            // nearest with it when switched on; one walk answers them with the directional and
            // local ambient lights.
            const bool radius = !toon && LightGroup::GetUseLightsRadiusForDistances();
            const bool refused = refusal.mbSet && refusal.mbTwoNearest == toon && refusal.mbRadius == radius &&
                                 refusal.mpGroup == mpLightGroup && K7StateHash::SameWords(refusal.mAt, position);
            if (refused || !WalkStands(position, toon, radius))
                WalkGroup(position, toon, radius);
        }
    } else {
        for (LightInstance *&light : mpPointLights)
            light = nullptr;
        mpDirectionalLight = nullptr;
        mQueryPosition = Vector3();
        mWalk.mStandsSq = 0.0f;
    }

    if (mbLightMapped) {
        LightInstance *ambient = mpAmbientLight;
        mAmbientColor = ambient != nullptr && ambient->mbDynamicOnLightMap
                            ? Scaled(ambient->mColor, ambient->mIntensity)
                            : kOpaqueBlack;
    } else if (triangleSet.mbSelfIlluminated) {
        mAmbientColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    } else {
        // The scene's ambient colour (toon shading has no colour of its own).
        const Color sceneAmbient = scene != nullptr ? scene->mAmbientColor : kOpaqueBlack;
        if (!toon)
            mAmbientColor = Add(sceneAmbient, mpAmbientLight != nullptr
                                                  ? Scaled(mpAmbientLight->mColor, mpAmbientLight->mIntensity)
                                                  : triangleSet.mAmbientColor);
        else
            mAmbientColor = sceneAmbient;
    }
    mAmbientColor.a = ambientScale;

    for (int32_t i = 0; i < kPointLightCount; ++i)
        mpHashedPointLights[i] = mpPointLights[i];
    mbObjectSpace = objectSpace;
    if (objectSpace && objectMatrix != nullptr)
        mObjectMatrix = *objectMatrix;

    // Kept for the next fill when every input it compares was read here: an agent with a node
    // and a group.
    if (agent != nullptr && node != nullptr) {
        mSource.mpSet = &triangleSet;
        mSource.mGroupName = lightingGroup.GetCRC();
        mSource.mGroupChanges = mpLightGroup->GetChangeCount();
        mSource.mGroupMembers = mpLightGroup->GetMembershipChanges();
        mSource.mLightSettings = LightInstance::GetSettingsChangeCount();
        mSource.mRadius = triangleSet.mBoundingSphere.mRadius;
        mSource.mAmbientScale = ambientScale;
        mSource.mSetAmbient = triangleSet.mAmbientColor;
        mSource.mSceneAmbient = scene != nullptr ? scene->mAmbientColor : kOpaqueBlack;
        mSource.mbSelfIlluminated = triangleSet.mbSelfIlluminated;
        mSource.mbToon = toon;
        mSource.mbHasScene = scene != nullptr;
        mbSourceKept = true;
    }
}

bool K7EffectLightsInterface::WalkStands(const Vector3 &position, bool twoNearest, bool radius) const {
    return mWalk.mpGroup == mpLightGroup && mWalk.mStandsSq > 0.0f && twoNearest == mWalk.mbTwoNearest &&
           radius == mWalk.mbRadius && LightInstance::GetSettingsChangeCount() == mWalk.mLightSettings &&
           (position - mWalk.mAt).LengthSquared() < mWalk.mStandsSq &&
           mpLightGroup->GetMembersVersion() == mWalk.mMembersVersion;
}

void K7EffectLightsInterface::WalkGroup(const Vector3 &position, bool twoNearest, bool radius) {
    LightInstance *found[kPointLightCount] = {};
    LightInstance *directional = nullptr;
    const float stands = mpLightGroup->FindObjectLights(position, mQueryRadius, twoNearest, radius, found,
                                                        directional, mpAmbientLight, &mWalk.mNearby);
    ++mWalkCount;
    mWalk.mpGroup = mpLightGroup;
    mWalk.mAt = position;
    mWalk.mStandsSq = stands > 0.0f ? stands * stands : 0.0f;
    mWalk.mMembersVersion = mpLightGroup->GetMembersVersion();
    mWalk.mLightSettings = LightInstance::GetSettingsChangeCount();
    mWalk.mbTwoNearest = twoNearest;
    mWalk.mbRadius = radius;

    // The key light first, else the bump light; the lights before it move back a slot.
    int32_t lead = -1;
    for (int32_t i = 0; i < kPointLightCount && lead < 0; ++i)
        if (found[i] != nullptr && found[i]->mbKeyLight)
            lead = i;
    for (int32_t i = 0; i < kPointLightCount && lead < 0; ++i)
        if (found[i] != nullptr && found[i]->mbBumpLight)
            lead = i;
    if (lead > 0) {
        LightInstance *light = found[lead];
        for (int32_t i = lead; i > 0; --i)
            found[i] = found[i - 1];
        found[0] = light;
    }
    // Then no gaps.
    if (found[0] == nullptr) {
        found[0] = found[1];
        found[1] = found[2];
        found[2] = nullptr;
    }
    if (found[1] == nullptr) {
        found[1] = found[2];
        found[2] = nullptr;
    }
    for (int32_t i = 0; i < kPointLightCount; ++i)
        mpPointLights[i] = found[i];
    mpDirectionalLight = directional;
}

bool K7EffectLightsInterface::HashedWordsStand() const {
    // Bit for bit, as the hash reads them (-0 and 0 differ, a NaN equals its own bits).
    return mbHashKnown && mHashed.mpAgent == mpAgent && mHashed.mpLightGroup == mpLightGroup &&
           std::memcmp(&mHashed.mAmbientColor, &mAmbientColor, sizeof(Color)) == 0 &&
           std::memcmp(mHashed.mpPointLights, mpHashedPointLights, sizeof(mpHashedPointLights)) == 0 &&
           mHashed.mbObjectSpace == mbObjectSpace &&
           std::memcmp(mHashed.mObjectMatrix.m, mObjectMatrix.m, sizeof(mObjectMatrix.m)) == 0;
}

uint32_t K7EffectLightsInterface::HashAfresh() {
    uint32_t h = mHashedHash;
    if (!HashedWordsStand()) {
        h = K7StateHash::kOffsetBasis;
        h = K7StateHash::FoldPointer(h, mpAgent);
        h = K7StateHash::FoldPointer(h, mpLightGroup);
        h = K7StateHash::FoldWords(h, &mAmbientColor, 4);
        for (LightInstance *light : mpHashedPointLights)
            h = K7StateHash::FoldPointer(h, light);
        h = K7StateHash::FoldByte(h, mbObjectSpace ? 1 : 0);
        h = K7StateHash::FoldWords(h, mObjectMatrix.m, 16);
        mHashed.mpAgent = mpAgent;
        mHashed.mpLightGroup = mpLightGroup;
        std::memcpy(&mHashed.mAmbientColor, &mAmbientColor, sizeof(Color));
        std::memcpy(mHashed.mpPointLights, mpHashedPointLights, sizeof(mpHashedPointLights));
        mHashed.mbObjectSpace = mbObjectSpace;
        std::memcpy(mHashed.mObjectMatrix.m, mObjectMatrix.m, sizeof(mObjectMatrix.m));
        mHashedHash = h;
        mbHashKnown = true;
    }
    mStateHash = h;

    int32_t count = 0;
    bool quiet = true;
    for (LightInstance *light : mpPointLights) {
        if (light == nullptr)
            continue;
        ++count;
        quiet = quiet && !light->mbDynamicOnLightMap;
    }
    if (mpDirectionalLight != nullptr && mpDirectionalLight->mbDynamicOnLightMap)
        quiet = false;
    uint32_t variance = 0;
    for (int32_t i = 0; i < kPointLightCount; ++i)
        if (mpPointLights[i] != nullptr && mForcedIntensity[i] != 0.0f)
            variance |= kForcedDirectional0 << i;
    if (count > 0 && quiet && mbLightMapped)
        variance |= kLightMappedQuiet;
    if (count == 2)
        variance |= kTwoLights;
    else if (count == 1)
        variance |= kOneLight;
    else if (count == 0)
        variance |= mpDirectionalLight != nullptr ? kOneLight : kNoLights;
    mVarianceFlags = variance;
    mbStood = false;
    mbRefillHashed = true;
    return h;
}

void K7EffectLightsInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &,
                                              const K7EffectParameterInterface *previousBlock) {
    // The effect hands the block of this kind it applied last.
    const auto *previous = static_cast<const K7EffectLightsInterface *>(previousBlock);
    const Transform place = PlaceOf(mpAgent);
    // Set whether or not it is used: the compiler cannot tell that the flag stays as it was
    // between here and the lambdas below, the effect calls in between.
    Matrix4 toObject = Matrix4::Identity();
    if (mbObjectSpace) {
        Matrix4 placement;
        placement.SetRotationTranslation(place.mRot, place.mTrans);
        toObject = Matrix4::Inverse(mObjectMatrix * placement);
    }
    const Quaternion back = place.mRot.Conjugate();
    auto pointToObject = [&](const Vector3 &world) {
        return mbObjectSpace ? toObject.TransformPoint(world) : back * (world - place.mTrans);
    };

    float minimum[4] = {0, 0, 0, 0}, invRange[4] = {1, 1, 1, 1}, intensity[4] = {0, 0, 0, 0},
          specularOnly[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < kPointLightCount; ++i) {
        const int32_t colorParameter = 4 + 2 * i, positionParameter = 5 + 2 * i;
        const LightInstance *light = mpPointLights[i];
        if (light == nullptr) {
            if (previous == nullptr || previous->mpPointLights[i] != nullptr)
                effect->SetColor(colorParameter, kOpaqueBlack, true);
            continue;
        }
        specularOnly[i] = light->mbDynamicOnLightMap ? 1.0f : 0.0f;
        const float forced = mForcedIntensity[i];
        if (forced == 0.0f) {
            effect->SetVector3(positionParameter, pointToObject(light->GetShaderPosition()), 1.0f);
            minimum[i] = light->mMinDistance;
            const float range = light->mMaxDistance - light->mMinDistance;
            // A light whose range has no width still divides by something.
            invRange[i] = 1.0f / (range >= 0.001f ? range : 0.001f);
            intensity[i] = light->mIntensity;
            if (previous == nullptr || previous->mpPointLights[i] != light) {
                Color color = light->GetEffectiveColor();
                color.a = 0.0f;
                effect->SetColor(colorParameter, color, true);
            }
        } else {
            effect->SetVector3(positionParameter, mForcedDirection[i], 0.0f);
            effect->SetColor(colorParameter, Scaled(light->GetEffectiveColor(), forced), true);
        }
    }

    if (const LightInstance *directional = mpDirectionalLight) {
        const Vector3 d = mbObjectSpace ? toObject.TransformVector(directional->GetDirection())
                                        : back * directional->GetDirection();
        effect->SetVector3(11, -d, 1.0f);
        intensity[3] = directional->mIntensity;
        specularOnly[3] = directional->mbDynamicOnLightMap ? 1.0f : 0.0f;
        if (previous == nullptr || previous->mpDirectionalLight != directional) {
            Color color = directional->GetEffectiveColor();
            color.a = 0.0f;
            effect->SetColor(10, color, true);
        }
    } else if (previous == nullptr || previous->mpDirectionalLight != nullptr) {
        effect->SetVector3(11, Vector3(0.0f, 1.0f, 0.0f), 1.0f);
        effect->SetColor(10, kOpaqueBlack, true);
    }

    effect->SetVector(0, minimum);
    effect->SetVector(1, invRange);
    effect->SetVector(2, intensity);
    effect->SetVector(3, specularOnly);
    Scene *scene = mpAgent != nullptr ? mpAgent->mpScene.get() : nullptr;
    effect->SetColor(30, scene != nullptr ? scene->mShadowColor : kOpaqueBlack, false);
    if (previous == nullptr || !(previous->mAmbientColor == mAmbientColor))
        effect->SetColor(12, mAmbientColor, false);
}
