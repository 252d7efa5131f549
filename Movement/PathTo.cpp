// The path-to module: five keys mirrored into members, and the module file.
#include "Movement/PathTo.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Movement/AgentModuleSetUp.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"

namespace {

// Symbols shared by the registration in SetAgent and the defaults in FillModulePropertySet, so
// both use the same key text. A spelling changed here changes both sides together, but property
// sets already written with the old text would no longer match.
struct PathToKeys {
    Symbol mEnabled{"Enable Path To (script-enforced)"};
    Symbol mEnablePathing{"Enable Pathing"};
    Symbol mDistanceTraveled{"Distance Traveled"};
    Symbol mMaxPathLength{"Max Path Length"};
    Symbol mRadius{"Walk Radius"};
    Symbol mUseDir{"Use Direction"};
};
const PathToKeys &PathToKeysOnce() {
    // Built on the first call and never freed, so the keys stay usable by modules destroyed during
    // process exit.
    static const PathToKeys *s = new PathToKeys();
    return *s;
}

} // namespace

PathTo::~PathTo() {
    // Runs while mpAgent is still set, because the removal is handed nothing but this module;
    // clearing the pointer first would leave it no agent to start from.
    RemoveCallbacks();
    mpAgent = nullptr;
}

void PathTo::RemoveCallbacks() { agent_module::RemoveCallbacks(*this); }

void PathTo::AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet) {
    agent_module::Attach<PathTo>(agent, moduleSet);
}

void PathTo::SetAgent(Agent *agent) {
    PropertySet *props = agent_module::BeginSetAgent(*this, agent);
    // With no set to listen to, nothing is registered and the members keep their current values.
    if (props == nullptr)
        return;
    const PathToKeys &k = PathToKeysOnce();
    // The value type named in each registration matches both the setter's parameter and the type
    // FillModulePropertySet stores under that key; change all three together.
    props->AddCallback<PathTo, bool>(k.mEnablePathing, this, &PathTo::SetEnablePathing);
    props->AddCallback<PathTo, float>(k.mDistanceTraveled, this, &PathTo::SetDistanceTraveled);
    props->AddCallback<PathTo, float>(k.mMaxPathLength, this, &PathTo::SetMaxPathLength);
    props->AddCallback<PathTo, float>(k.mRadius, this, &PathTo::SetRadius);
    props->AddCallback<PathTo, Vector3>(k.mUseDir, this, &PathTo::SetUseDir);
    // Comes after all five registrations, since a callback added later would miss this first run
    // and its member would keep its old value.
    props->CallCallbacksOf(this, 1);
}

void PathTo::FillModulePropertySet(PropertySet &set) {
    const PathToKeys &k = PathToKeysOnce();
    // This key has no callback in SetAgent and no member; it lives in the set alone.
    set.SetKeyValue<bool>(k.mEnabled, true);
    set.SetKeyValue<bool>(k.mEnablePathing, true);
    set.SetKeyValue<float>(k.mDistanceTraveled, 0.0f);
    set.SetKeyValue<float>(k.mMaxPathLength, 1000.0f);
    set.SetKeyValue<float>(k.mRadius, 0.5f);
    set.SetKeyValue<Vector3>(k.mUseDir, Vector3(0.0f, 0.0f, 1.0f));
    // Or-ed in, so flags already on the set survive.
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

bool PathTo::WriteDefaultProperties() {
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}

void PathTo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static because the builder takes them by reference and the description outlives this call;
    // each member needs its own.
    static MetaMemberDescription sEnable, sDistance, sMax, sRadius, sDir;
    MetaBuilder<PathTo>(pDesc)
        .Member<bool>(sEnable, "mEnablePathing", int32_t(offsetof(PathTo, mEnablePathing)))
        .Member<float>(sDistance, "mDistanceTraveled", int32_t(offsetof(PathTo, mDistanceTraveled)))
        .Member<float>(sMax, "mMaxPathLength", int32_t(offsetof(PathTo, mMaxPathLength)))
        .Member<float>(sRadius, "mRadius", int32_t(offsetof(PathTo, mRadius)))
        .Member<Vector3>(sDir, "mUseDir", int32_t(offsetof(PathTo, mUseDir)));
}
