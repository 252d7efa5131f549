// The property keys through which a scene places and shows its agents: the start state a scene
// keeps per agent ("Scene: ..." keys of the entry's scene properties) and the runtime state the
// game changes ("Runtime: ..." keys of the agent's runtime set). The key texts are part of the
// stored data ("Quaterion" is spelled so).
#pragma once

#include "Core/Symbol.h"

namespace AgentKeys {

#define AGENT_KEY(function, text)                                                                                      \
    inline const Symbol &function() {                                                                                  \
        static const Symbol sKey(text);                                                                                \
        return sKey;                                                                                                   \
    }

AGENT_KEY(RuntimeVisible, "Runtime: Visible")       // bool
AGENT_KEY(StartPosition, "Scene: Start Position")   // Vector3
AGENT_KEY(StartQuaternion, "Scene: Start Quaterion") // Quaternion
AGENT_KEY(StartVisibility, "Scene: Start Visibility") // bool
AGENT_KEY(Transient, "Scene: Transient")             // bool
AGENT_KEY(Attached, "Scene: Attached")               // bool
AGENT_KEY(AttachAgent, "Scene: Attach Agent")        // String
AGENT_KEY(AttachNode, "Scene: Attach Node")          // Symbol

#undef AGENT_KEY

} // namespace AgentKeys
