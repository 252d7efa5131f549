// Rollover: the agent module of hover feedback. An agent that carries it can be rolled over by a
// cursor (Cursor::SetRolloverAgent): a script function is told, or the cursor takes the agent's
// own look from its "Rollover Cursor Props" until it leaves the agent. The module holds that set,
// locked, and loads it when it binds so the first roll-on can use it at once. Its other keys
// ("Rollover Mesh", "Rollover Text" and the two text colours) are read by the script library.
// The module sits on its agent's node under the empty name and dies with the node's attachments.
// Main thread only.
#pragma once

#include "Core/Containers/Ptr.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;

class Rollover {
public:
    static constexpr const char kMetaTypeName[] = "class Rollover";

    Ptr<Agent> mpAgent; // counts nothing
    HandleLock<PropertySet> mhCursorProps;

    Rollover() = default;
    // Copies the agent and the handle; the copy holds its own lock.
    Rollover(const Rollover &other) = default;
    Rollover &operator=(const Rollover &) = delete;
    // Drops its key callback and its lock.
    ~Rollover();

    // The module's attach step (see Selectable::Attach).
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Binds the module: the key's callback, its first run, and the cursor set loaded.
    void SetAgent(Agent *agent);
    // The key callback of "Rollover Cursor Props".
    void SetCursorProps(const Handle<PropertySet> &props) { mhCursorProps = props; }
    // The agent's module, or null.
    static Rollover *Find(Agent *agent);

    // No members; the object functions only.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
