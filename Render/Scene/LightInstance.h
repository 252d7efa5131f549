// LightInstance: one light of a scene, the light module of its agent. It joins its scene's light
// list when it is made and leaves it (and every light group it names) when it goes. So far the
// light's settings as its keys give them; how the renderer chooses and shades with lights comes
// with the lights themselves.
// Invariant: a light with a scene is in that scene's light list exactly once. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Color.h"
#include "Core/Symbol.h"
#include "Render/Scene/RenderEnumTypes.h"

class Agent;
class Scene;

class LightInstance : public ListNode<LightInstance, 0> {
public:
    // Joins the scene's light list (none for a null scene).
    LightInstance(Scene *scene, Agent *agent);
    LightInstance(const LightInstance &) = delete;
    LightInstance &operator=(const LightInstance &) = delete;
    // Leaves the scene's light list and its light groups.
    virtual ~LightInstance();

    Scene *GetScene() const { return mpScene.get(); }
    Agent *GetAgent() const { return mpAgent.get(); }

    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    LightType mLightType;
    Color mColor{1.0f, 1.0f, 1.0f, 1.0f};
    float mIntensity = 1.0f;
    float mDimmer = 1.0f;
    float mMinDistance = 0.0f;
    float mMaxDistance = 0.0f;
    bool mbDynamicOnLightMap = false;
    bool mbKeyLight = false;
    bool mbBumpLight = false;
    bool mbOn = true;
    // The light groups the light belongs to, by name.
    Set<Symbol> mGroupNames;
};
