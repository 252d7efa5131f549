// The rollover module.
#include "Scene/Rollover.h"

#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"

namespace {

// Ties a hover module's lifetime and cursor set to an agent. Attach creates the module and has
// SetAgent bind it before the node takes it over, Find gets it back from that node, and the
// destructor undoes the binding.
const Symbol &KeyCursorProps() {
    static const Symbol sKey("Rollover Cursor Props");
    return sKey;
}

} // namespace

Rollover::~Rollover() {
    // The callback was registered with this module's address; left in place, the property set
    // could call into a deleted object.
    if (Agent *agent = mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    mhCursorProps.Clear();
    mpAgent = nullptr;
}

void Rollover::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *module = new Rollover();
    module->SetAgent(agent);
    agent->mpNode->AddObjData<Rollover>(module, Symbol());
}

void Rollover::SetAgent(Agent *agent) {
    mpAgent = agent;
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    props->AddCallback<Rollover, Handle<PropertySet>>(KeyCursorProps(), this, &Rollover::SetCursorProps);
    // Must follow AddCallback: this first run fills mhCursorProps from the key, and the load below
    // depends on it.
    props->CallCallbacksOf(this, 1);
    // Loaded now, so that the first roll-on can use it at once.
    if (!mhCursorProps.IsNull())
        mhCursorProps.GetObject();
}

Rollover *Rollover::Find(Agent *agent) {
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<Rollover>(Symbol(), false) : nullptr;
}

void Rollover::InitMetaClassDescription(MetaClassDescription *) {}
