// AfterEffect: the agent module that marks an agent as selectable by the screen-space selection
// highlight. An agent gets one when its property set inherits "module_after_effect.prop"; its
// flag follows the agent's key "Selectable" through a key callback, which runs once as the module
// binds, so an agent whose set already says true is selectable from the start. The mesh object
// reads the flag through the module on the agent's node (under the empty name).
// Every module is in one global list while it lives (a copy joins it too). Main thread only.
#pragma once

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class MetaClassDescription;
class PropertySet;

class AfterEffect : public ListNode<AfterEffect, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class AfterEffect";
    static constexpr const char kModuleFileName[] = "module_after_effect.prop";

    using AfterEffectList = LinkedList<AfterEffect, 0>;

    // Cleared, appended to the global list.
    AfterEffect();
    // The agent and the flag; the copy is appended to the global list as well.
    AfterEffect(const AfterEffect &other);
    AfterEffect &operator=(const AfterEffect &) = delete;
    // Drops its key callback from its agent's set and leaves the list.
    ~AfterEffect();

    static AfterEffectList &GetList();
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // The module's attach step: an agent whose set inherits the module set gets a module on its
    // node under the empty name, bound to the agent.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // The module set's key at its default, marked as a module set.
    static void FillModulePropertySet(PropertySet &set);
    // Writes the module set as "module_after_effect.prop" into a folder (its path ends in a
    // separator); false when the file cannot be written.
    static bool CreateModulePropertySet(const String &folder);
    // The module on an agent's node, or null.
    static AfterEffect *Find(Agent *agent);

    // Binds the key "Selectable" of the agent's set and applies its current value.
    void SetAgent(Agent *agent);
    void SetSelectable(bool selectable) { mSelectable = selectable; }
    Agent *GetAgent() const { return mpAgent.get(); }

    Ptr<Agent> mpAgent;
    bool mSelectable = false;
};
