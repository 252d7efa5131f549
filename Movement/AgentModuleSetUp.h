// The set-up the agent modules of this folder share, over the module type: the module keeps its
// agent in a public `mpAgent` (a Ptr<Agent>) and registers its key callbacks on the agent's
// properties with itself as their owner.
#pragma once

#include "Core/Containers/Ptr.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"

namespace agent_module {

// Removes every key callback the module registered on its agent's properties.
template <class Module> void RemoveCallbacks(Module &module) {
    if (Agent *agent = module.mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(&module);
}

// A new module for an agent whose set inherits the module set: given the agent, then owned by
// the agent's node under the empty name.
template <class Module> void Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *module = new Module();
    module->SetAgent(agent);
    agent->mpNode->template AddObjData<Module>(module, Symbol());
}

// The start of a module's SetAgent: the former agent's callbacks go and the agent is kept; the
// answer is the properties to register the callbacks on (null: none to register).
template <class Module> PropertySet *BeginSetAgent(Module &module, Agent *agent) {
    RemoveCallbacks(module);
    module.mpAgent = agent;
    return agent != nullptr ? agent->GetProperties() : nullptr;
}

} // namespace agent_module
