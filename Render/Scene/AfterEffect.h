// AfterEffect: the agent module that marks its agent as selectable for the screen-space selection
// highlight (the dimmed screen outside the agent's projected extents). It sits on the agent's
// node under the default name; the mesh render object reads mSelectable.
//
// What exists here is the record and its description; attaching it from the module property set
// and the "Selectable" key callback come with the rest of the module.
#pragma once

#include "Core/Containers/Ptr.h"

class Agent;
class MetaClassDescription;

class AfterEffect {
public:
    static constexpr const char kMetaTypeName[] = "class AfterEffect";

    Ptr<Agent> mpAgent;
    bool mSelectable = false;

    // Member "mSelectable".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
