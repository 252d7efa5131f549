// SaveGame: the record a saved game is made of (the script file that restores it, the saved
// state of each agent, and the names of the run-time and additional property sets it carries),
// and SaveGame::AgentInfo, the saved state of one agent with its description. Writing and
// reading save games builds on these.
// Invariants: a new AgentInfo has empty texts, position (0, 0, 0), rotation (0, 0, 0, 1), no
// attachment and the empty Symbol; its trailing byte is carried by copies but never stored.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class SaveGame {
public:
    static constexpr const char kMetaTypeName[] = "class SaveGame";

    struct AgentInfo {
        static constexpr const char kMetaTypeName[] = "struct SaveGame::AgentInfo";

        String mAgentName;
        Vector3 mPosition;
        Quaternion mQuaternion;
        bool mbAttached = false;
        String mAttachedToAgent;
        Symbol mAttachedToNode;
        uint8_t mExtra = 0; // not a member: copied along, never stored

        // Members "mAgentName", "mPosition", "mQuaternion", "mbAttached", "mAttachedToAgent",
        // "mAttachedToNode"; no class flags, no operations.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    String mLuaDoFile;
    DCArray<AgentInfo> mAgentInfo;
    Set<String> mRuntimePropNames;
    Set<String> mAdditionalPropNames;
};

class HandleBase;

// Lets a resource made at run time go: its record becomes purgeable and counts as last used in
// frame 0, so the object cache's next sweep unloads it (the scenes call it for the runtime sets
// of agents that leave).
void ReleaseRuntimeResource(const HandleBase &handle);
