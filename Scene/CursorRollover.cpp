// Cursors rolling on and off agents that carry the rollover module.
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Cursor.h"
#include "Scene/Rollover.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

void Cursor::SetRolloverAgent(Agent *agent) {
    Rollover *module = Rollover::Find(agent);
    if (module == nullptr)
        return;
    mpRolloverAgent = agent;
    if (mpRolloverAgent && !mRolledOnCallback.empty()) {
        // Taken by address: the function may delete the agent, and its script object with it.
        ScriptObject *object = ScriptManager::GetState() != nullptr
                                   ? ScriptManager::GetAgentScriptObject(agent, ScriptObject::eTypeAgent).get()
                                   : nullptr;
        const String name = mRolledOnCallback;
        ScriptManager::CallGlobalFunctionOnObjects(name, object, nullptr);
        return;
    }
    mhCurrentProperties = module->mhCursorProps;
    if (ReachPropertySet(mhCurrentProperties) != nullptr) {
        ApplyProperties();
        return;
    }
    // No set, or one that cannot be loaded: back to the cursor's own, the look left as it is.
    mhCurrentProperties = mhProperties;
}

void Cursor::ClearRolloverAgent() {
    Agent *agent = mpRolloverAgent.get();
    if (agent == nullptr)
        return;
    if (!mRolledOffCallback.empty()) {
        // Looked up without changing its lifetime, and taken by address (see above).
        ScriptObject *object = ScriptManager::FindScriptObject(agent).get();
        const String name = mRolledOffCallback;
        ScriptManager::CallGlobalFunctionOnObjects(name, object, nullptr);
        mpRolloverAgent.reset();
        return;
    }
    mhCurrentProperties = mhProperties;
    ApplyProperties();
    mpRolloverAgent.reset();
}

void Cursor::ClearAllRolloverCallbacks() {
    for (int32_t i = 0; i < GetCount(); ++i) {
        Cursor *cursor = Get(i);
        cursor->mRolledOnCallback.clear();
        cursor->mRolledOffCallback.clear();
    }
}

void Cursor::ResetAllRollovers() {
    for (int32_t i = 0; i < GetCount(); ++i)
        Get(i)->mpRolloverAgent.reset();
}
