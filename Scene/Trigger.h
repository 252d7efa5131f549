// Trigger: the agent module that turns its agent's selectable box into a volume. Once per frame
// (UpdateAll) each enabled trigger tests the selectable agents of its scene, or the one agent its
// "Trigger Target Name" names, against that box placed in the world, and calls a script function
// when an agent comes in and when it goes out: the name the keys give, or by default the
// candidate's name, "Entered" or "Exited", and the trigger agent's name (GuardExitedDoor).
// A missing function calls nothing and says nothing.
//
// The inside list holds the selectable modules inside, in the order they came in. It changes only
// through the per-frame test, ForgetAgent (an agent deleted), ResetAll (every scene closed), and
// a selectable module's destruction, which leaves every list, so the list never holds a dead
// module however the module went.
//
// Scripts run inside the walk and may delete agents or close every scene, taking triggers and
// selectable modules with them: the walk holds weak references to the trigger and the candidate
// it is at, checks both after every script call and passes over the dead (the test is by state,
// so starting the candidates again from the head repeats no call).
// Main thread only.
#pragma once

#include <vector>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class Selectable;

class Trigger : public WeakPointerID, public ListNode<Trigger, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class Trigger";

    using TriggerList = LinkedList<Trigger, 0>;

    Ptr<Agent> mpAgent; // counts nothing
    std::vector<Selectable *> mInside;
    String mEnteredCallback;
    String mExitedCallback;
    String mTargetName;
    bool mbEnabled = true;

    // Joins the list of triggers at its tail.
    Trigger();
    // Copies the agent, the inside list, the names and the flag; the copy joins no list.
    Trigger(const Trigger &other);
    Trigger &operator=(const Trigger &) = delete;
    // Drops its key callbacks, leaves the list, empties the inside list.
    ~Trigger() override;

    static TriggerList &GetList();

    // The module's attach step (see Selectable::Attach).
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Binds the trigger: its four keys' callbacks and their first run.
    void SetAgent(Agent *agent);

    void SetEnteredCallback(const String &name) { mEnteredCallback = name; }
    void SetExitedCallback(const String &name) { mExitedCallback = name; }
    void SetTargetName(const String &name) { mTargetName = name; }
    void SetEnabled(bool enabled) { mbEnabled = enabled; }

    // The frame's step: every trigger of the list, in order, runs Update.
    static void UpdateAll();
    // The test of one trigger (see the header comment).
    void Update();
    // The enter and leave test of one candidate against the trigger's own module.
    void TestSelectable(Selectable *own, Selectable *candidate);
    // Calls the script side of an event (nothing when the function does not exist).
    void CallCallback(Selectable *candidate, bool entered);

    // Takes the agent's selectable module out of every trigger's inside list, without calls.
    static void ForgetAgent(Agent *agent);
    // Takes a module out of every trigger's inside list, without calls.
    static void ForgetSelectable(Selectable *module);
    // Takes a module out of this trigger's list (every occurrence), without a call.
    void RemoveFromInside(Selectable *module);
    bool IsInside(const Selectable *module) const;
    // Empties every trigger's inside list, without calls (every scene closed).
    static void ResetAll();

    // Members "mEnteredCallback", "mExitedCallback", "mTargetName", "mbEnabled".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    bool mbInList = false;
};
