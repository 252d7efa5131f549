// ProceduralEyes: an animation without keys that aims an eye node at the active camera of the
// first visible scene, within fixed limits (40 degrees to either side, 35 up, 20 down). It owns
// three Procedural_Eyes_Values (elements 0, 1 and 2 of mValues): the first two reach full weight
// when their controller's contribution reaches 0.1, the third keeps the fixed weight 0.1.
//
// The values are made unnamed and of kind 0, and the eyes store nothing in a file, so when a
// chore adds them they land together in one unnamed mixer of the chore agent instance that the
// agent's animation binding never routes: nothing evaluates them while the chore plays. Which eye
// bones they are to drive is not decided; ComputeEyes takes the eye node from the second value's
// name and answers a local rotation for it, and can be asked directly.
//
// Soundness: a camera at the eye's own origin gives pitch 0 (not asin of 0/0), so no NaN reaches
// a pose. Each value answers its own description, so code that walks values by description never
// takes an eyes value for a look-at's. A copy owns three new values of its own.
#pragma once

#include "Animation/Playback/Animation.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Quaternion.h"

class Agent;
class ProceduralEyes;

class Procedural_Eyes_Value : public AnimatedValueInterface<Transform> {
public:
    static constexpr const char kMetaTypeName[] = "class Procedural_Eyes_Value";

    Procedural_Eyes_Value() = default;
    Procedural_Eyes_Value(const Procedural_Eyes_Value &) = default;

    // The owner's eye rotation; rotation weight min(10 x contribution, 1) when ramping in, else
    // the fixed weight; translation weight 0.
    void ComputeValue(void *pComputedValue, float time, float contribution) override;
    MetaClassDescription *GetMetaClassDescription() override {
        return ::GetMetaClassDescription<Procedural_Eyes_Value>();
    }

    // One member "Baseclass_AnimatedValueInterface<Transform>"; operation 20 stores nothing.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    bool mbRampIn = false;
    float mFixedContribution = 0.0f;
    ProceduralEyes *mpOwner = nullptr;
};

class ProceduralEyes : public Animation {
public:
    static constexpr const char kMetaTypeName[] = "class ProceduralEyes";

    // Length 1.0 and the three values (ramping in, ramping in, fixed).
    ProceduralEyes();
    // The source's header and limits with three values of its own; no agent.
    ProceduralEyes(const ProceduralEyes &other);
    ProceduralEyes &operator=(const ProceduralEyes &) = delete;
    ~ProceduralEyes() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return ::GetMetaClassDescription<ProceduralEyes>();
    }

    // The local rotation of the eye node toward the camera, within the limits.
    Quaternion ComputeEyes();

    // Operation 3 (user data: the ChoreAgentInst adding the resource).
    static int MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData);
    // One member "Baseclass_Animation"; operations 20 (stores nothing), 11, 2, 3.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Agent *GetAgent() const;
    void SetAgent(Agent *agent);

    Procedural_Eyes_Value *mpFirstValue = nullptr;
    Procedural_Eyes_Value *mpSecondValue = nullptr;
    Procedural_Eyes_Value *mpThirdValue = nullptr;
    float mFixedContribution = 0.1f;
    float mMaxYaw = 0.6981317f;       // 40 degrees
    float mMaxPitchUp = 0.6108652f;   // 35 degrees
    float mMaxPitchDown = 0.3490658f; // 20 degrees

private:
    void MakeValues();

    WeakPtr<Agent> mpAgent;
};
