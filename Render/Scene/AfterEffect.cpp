// The after-effect module: the global list, the key and the module file.
#include "Render/Scene/AfterEffect.h"

#include <cstddef>
#include <new>

#include "Core/Reflection/MetaBuilder.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"

namespace {

// Keeps a selectable mark on an agent in step with the agent's "Selectable" property. Attach
// creates the module, SetAgent ties it to the agent's properties by a callback, and the agent's
// node then holds it where Find looks it up. Each constructor enters the object in one global list
// and the destructor takes it out, which also covers objects made through the class description.
const Symbol &SelectableKey() {
    static const Symbol *sKey = new Symbol("Selectable");
    return *sKey;
}

} // namespace

AfterEffect::AfterEffectList &AfterEffect::GetList() {
    static AfterEffectList *sList = new AfterEffectList();
    return *sList;
}

AfterEffect::AfterEffect() { GetList().AddTail(this); }

// The list base is default-constructed, not copied, so the copy gets links of its own when it is
// added. It takes over the agent and the flag but registers no callback.
AfterEffect::AfterEffect(const AfterEffect &other)
    : ListNode<AfterEffect, 0>(), mpAgent(other.mpAgent), mSelectable(other.mSelectable) {
    GetList().AddTail(this);
}

AfterEffect::~AfterEffect() {
    // The callbacks refer to this object, so they must go before it does; without an agent or
    // properties there are none to remove.
    if (Agent *agent = mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    GetList().Remove(this);
    mpAgent = nullptr;
}

void AfterEffect::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *module = new AfterEffect();
    // Linked before the node receives it, so the callback is already registered by then.
    module->SetAgent(agent);
    agent->mpNode->AddObjData<AfterEffect>(module, Symbol());
}

AfterEffect *AfterEffect::Find(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    // The name must match the default Symbol that Attach passes to AddObjData.
    return agent->mpNode->GetObjData<AfterEffect>(Symbol(), false);
}

void AfterEffect::SetAgent(Agent *agent) {
    mpAgent = agent;
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    props->AddCallback<AfterEffect, bool>(SelectableKey(), this, &AfterEffect::SetSelectable);
    // Runs the new callback right away, so a value set earlier is picked up without waiting for a
    // change.
    props->CallCallbacksOf(this, 1);
}

void AfterEffect::FillModulePropertySet(PropertySet &set) {
    set.SetKeyValue<bool>(SelectableKey(), false);
    // Or-ed in, so flags already on the set survive.
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

bool AfterEffect::CreateModulePropertySet(const String &folder) {
    return WriteModulePropertySetFile(folder, kModuleFileName, &FillModulePropertySet);
}

// ---- Description ------------------------------------------------------------------------------------

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

const MetaObjectFunctions kAfterEffectFunctions = {
    []() -> void * { return new AfterEffect(); },
    [](void *p) { delete static_cast<AfterEffect *>(p); },
    [](void *p) { new (p) AfterEffect(); },
    [](void *dest, const void *src) { new (dest) AfterEffect(*static_cast<const AfterEffect *>(src)); },
    [](void *p) { static_cast<AfterEffect *>(p)->~AfterEffect(); },
    nullptr,
};

} // namespace

void AfterEffect::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSelectable;
    MetaBuilder<AfterEffect>(pDesc)
        .Member<bool>(sSelectable, "mSelectable", int32_t(offsetof(AfterEffect, mSelectable)))
        .ObjectFunctions(&kAfterEffectFunctions);
}
