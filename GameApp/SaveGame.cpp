// The saved agent state's description, and the release of run-time resources.
#include "GameApp/SaveGame.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Resource/ObjCache/Handle.h"

void SaveGame::AgentInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sPosition, sRotation, sAttached, sToAgent, sToNode;
    MetaBuilder<AgentInfo>(pDesc)
        .Member<String>(sName, "mAgentName", offsetof(AgentInfo, mAgentName))
        .Member<Vector3>(sPosition, "mPosition", offsetof(AgentInfo, mPosition))
        .Member<Quaternion>(sRotation, "mQuaternion", offsetof(AgentInfo, mQuaternion))
        .Member<bool>(sAttached, "mbAttached", offsetof(AgentInfo, mbAttached))
        .Member<String>(sToAgent, "mAttachedToAgent", offsetof(AgentInfo, mAttachedToAgent))
        .Member<Symbol>(sToNode, "mAttachedToNode", offsetof(AgentInfo, mAttachedToNode));
}

void ReleaseRuntimeResource(const HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record == nullptr)
        return;
    record->SetNonPurgeable(false);
    record->mLastUsedFrame = 0;
}
