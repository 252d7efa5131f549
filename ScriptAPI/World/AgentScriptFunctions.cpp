// The agent family: finding, creating, copying, renaming, restoring and destroying agents, their
// attachment tree and visibility, their property sets, turning and facing, and where they are on
// the screen and under the cursor, with their selection boxes. (Positions and rotations are in
// AgentTransformScriptFunctions.cpp, movers in AgentMoverScriptFunctions.cpp.)
//
// An agent argument is a name (looked up in every scene) or the agent's table; one that names no
// agent makes the function answer its neutral result (nil, false, nothing) and never raises a
// script error. Agents and scenes come back as their script tables.
//
// Where the plain behaviour would go wrong, the functions do this instead:
// - `AgentCollide` lets two boxes through to the separating-axis test unless their centres lie
//   farther apart than the distances to their farthest corners together (a radius from the two
//   stored corners alone misses boxes that reach out with another corner).
// - `AgentContaining` carries all eight corners of the second box into the first box's frame; two
//   corners would test a turned box as the axis-aligned box they span.
// - A copy with attachments hangs each copied attachment from the copy, at the node of the same
//   name as the node the original hung from (the copy's own node when it has no such node), so
//   the copied tree is the original's shape rather than growing out of the original.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Set.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Timer.h"
#include "GameApp/Window/GameWindow.h"
#include "Platform/CRT/WinCRT.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

using namespace script_args;

namespace {

using script_args::kDegreesToRadians;
using script_args::kRadiansToDegrees;
// A property set carrying this flag is never taken as an agent's class set when copying.
constexpr uint32_t kNotAClassSet = 0x1;

// The pointer is borrowed: the temporary that GetAgentArg returns is gone when this line ends, so
// the result keeps nothing alive and is for use within the current call. It may be null, and
// callers test it before use.
Agent *AgentAt(lua_State *L, int index) { return ScriptManager::GetAgentArg(L, index).get(); }

// Reaches a class set's object (loading it now); false for an empty handle or a failed load.
bool ClassSetReady(const Handle<PropertySet> &set) { return !set.IsNull() && set.GetObject() != nullptr; }

// Shows the calling pattern of the whole family: read the arguments, clear the stack, push the
// results and return lua_gettop. Lua takes that count as the number of results, so an argument
// left on the stack would come back to the script as an extra value.
int AgentExists(lua_State *L) {
    Begin(L);
    // The type has to be noted while the argument is still on the stack. A number passes as well
    // as a string, since Lua converts between the two; anything else is reported and answered with
    // false.
    const bool named = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER;
    const String name = Text(L, 1);
    lua_settop(L, 0);
    if (!named) {
        Error() << "AgentExists: No agent name specified!\n";
        lua_pushboolean(L, 0);
        return lua_gettop(L);
    }
    lua_pushboolean(L, Agent::FindAgent(Symbol(name)) != nullptr);
    return lua_gettop(L);
}

// Arguments in order: name, class set, position, rotation in degrees, scene, hidden, transient.
// Only the name and class set are needed for success; the rest keep the defaults below when
// absent. Failure of any kind ends in one logged error and nil.
int AgentCreate(lua_State *L) {
    const int argc = Begin(L);
    const String name = Text(L, 1);
    const Handle<PropertySet> classSet = ScriptManager::GetResourceHandleArg<PropertySet>(L, 2);
    Vector3 position(0.0f, 0.0f, 0.0f);
    Quaternion orientation = Quaternion::Identity();
    Scene *scene = nullptr;
    // An agent made by a script is transient unless the seventh argument says otherwise, in
    // contrast to the copies made by DuplicateTree, which pass false.
    bool hidden = false, transient = true;
    // More than seven arguments: none of the optional ones is read.
    if (argc <= 7) {
        if (argc == 7)
            transient = Truth(L, 7);
        if (argc >= 6)
            hidden = Truth(L, 6);
        if (argc >= 5)
            scene = ScriptManager::GetSceneArg(L, 5);
        // A value that is not a table, such as nil, leaves the identity rotation, so a script can
        // skip the rotation and still give a scene after it. The position below is treated the
        // same way.
        if (argc >= 4 && lua_istable(L, 4)) {
            Vector3 degrees(0.0f, 0.0f, 0.0f);
            ScriptManager::GetVector3Arg(L, 4, degrees);
            // The script's angles are degrees and SetEuler is given radians, so (0, 90, 0) arrives
            // as about (0, 1.571, 0).
            orientation.SetEuler(degrees.x * kDegreesToRadians, degrees.y * kDegreesToRadians,
                                 degrees.z * kDegreesToRadians);
        }
        if (argc >= 3 && lua_istable(L, 3))
            ScriptManager::GetVector3Arg(L, 3, position);
    }
    lua_settop(L, 0);
    // Covers both a call with fewer than five arguments and a fifth argument that gave no scene.
    // If no scene is visible either, the pointer stays null and creation is skipped.
    if (scene == nullptr)
        scene = Scene::GetFirstVisibleScene();
    Agent *agent = nullptr;
    if (scene != nullptr && ClassSetReady(classSet))
        agent = scene->CreateAgent(name, classSet, position, orientation, transient);
    if (agent == nullptr) {
        Error() << "Unable to create agent \"" << name << "\"\n";
        lua_pushnil(L);
        return lua_gettop(L);
    }
    // Scene is certainly set here, because without one the agent would be null and the function
    // would have returned above. The capture must follow SetHidden so that the visibility recorded
    // in the scene is the hidden one.
    if (hidden) {
        agent->SetHidden(true);
        scene->CaptureAgentInfo(agent, Scene::eCaptureVisibility);
    }
    PushAgent(L, agent);
    return lua_gettop(L);
}

// The first free name of the base followed by a counter from 1 (Door1, Door2, ...).
String MakeUniqueName(const String &base) {
    // The counter is added to the full base name, digits included: a copy of Door1 is first tried
    // as Door11, not Door2. The loop has no upper limit and ends at the first name that FindAgent
    // does not know, so the result is free only until another agent takes it.
    for (int32_t counter = 1;; ++counter) {
        String name = base + String(std::to_string(counter).c_str());
        if (Agent::FindAgent(Symbol(name)) == nullptr)
            return name;
    }
}

// The class set of a copy: the first of the source's property sets; for an agent of a
// referenced scene the first (in name order, with the parents of the first set) that is not
// marked as no class set.
Handle<PropertySet> ClassSetOf(Agent *source, Set<Handle<PropertySet>> &sets) {
    // The set passed in may grow here: for a referenced source the parents of its first set are
    // inserted into the caller's container. DuplicateTree therefore asks the source for its sets
    // afresh when it later copies parents.
    if (sets.IsEmpty())
        return Handle<PropertySet>();
    if (!source->mbReferenced)
        return *sets.begin();
    // The handle is copied out before the inserts, so the lookup does not depend on an iterator
    // into a container that is being changed.
    const Handle<PropertySet> first = *sets.begin();
    if (PropertySet *set = first.GetObject()) {
        Set<Handle<PropertySet>> parents;
        set->GetParents(parents, false);
        for (const Handle<PropertySet> &parent : parents)
            sets.Insert(parent);
    }
    // A set that cannot be loaded is passed over just like a flagged one. When nothing qualifies
    // the handle returned is empty, and DuplicateTree gives up on finding no record for it.
    for (const Handle<PropertySet> &candidate : sets) {
        PropertySet *set = candidate.GetObject();
        if (set != nullptr && (set->mPropertyFlags.mFlags & kNotAClassSet) == 0)
            return candidate;
    }
    return Handle<PropertySet>();
}

// Copies the agent (and, with attachments, every agent attached below it) into its scene; the
// copy's name, or the empty name on failure. Agents already made stay when a later copy fails.
String DuplicateTree(Agent *source, const String &givenName, bool withAttachments) {
    // The steps depend on each other: choose a name and class set, create the agent at the
    // source's world placement, bring over its scene properties, hang it beside the source, then
    // repeat for attached agents. The result is a name and not a pointer, so callers look the new
    // agent up with FindAgent.
    if (source == nullptr || !source->mpScene || !source->mpNode)
        return String();
    Scene *scene = source->mpScene.get();
    // A name is generated only when none was given. The recursive calls pass an empty name, so
    // attached agents get numbered names while the top copy may carry the script's own.
    const String name = givenName.empty() ? MakeUniqueName(source->mName) : givenName;
    Set<Handle<PropertySet>> sets = source->GetPropertySets();
    const Handle<PropertySet> classSet = ClassSetOf(source, sets);
    HandleObjectInfo *record = classSet.GetHandleObjectInfo();
    // A class set that is not in memory is still accepted as long as its resource exists. A handle
    // without a record, or one whose resource is missing, stops the copy before anything has been
    // created.
    if (record == nullptr || (!record->IsLoaded() && !record->Exists()))
        return String();
    // Taken by value, since it feeds the creation of another agent. World placement is needed
    // because the new agent starts without the source's parent; the local transform would put it
    // elsewhere whenever the source is attached.
    const Transform world = source->mpNode->GetGlobalTransform();
    Agent *copy = scene->CreateAgent(name, classSet, world.mTrans, world.mRot, false);
    if (copy == nullptr || !copy->mpNode)
        return String();
    // Both handles stay in locals for as long as the raw pointers from them are in use below.
    const Handle<PropertySet> sourceScene = source->GetSceneProperties();
    const Handle<PropertySet> copyScene = copy->GetSceneProperties();
    PropertySet *from = sourceScene.GetObject();
    PropertySet *to = copyScene.GetObject();
    // Importing needs two different sets. If either agent has no scene set, or both share one, the
    // copy keeps just what its creation gave it.
    if (from != nullptr && to != nullptr && from != to) {
        to->ImportKeysFrom(*from, false, false, Handle<PropertySet>());
        // Besides its keys, the copy's scene set also takes over the source's further property
        // sets as parents. The class set is left out because the copy was created from it, and
        // flagged sets are left out as they are in ClassSetOf.
        for (const Handle<PropertySet> &set : source->GetPropertySets()) {
            PropertySet *object = set.GetObject();
            if (set == classSet || object == nullptr || (object->mPropertyFlags.mFlags & kNotAClassSet) != 0)
                continue;
            // Skips the destination set itself, which must not become its own parent, and sets it
            // already inherits from, which would otherwise be added twice.
            if (object == to || to->IsMyParent(set, true))
                continue;
            to->AddParent(set, true);
        }
    }
    // The copy becomes a sibling of the source. For an attached agent in the recursion this means
    // it first hangs from the original's bone, and the loop at the end of the caller's run moves
    // it to the copied tree.
    if (Node *parent = source->mpNode->mpParent)
        copy->mpNode->AttachToParent(parent, true);
    if (!withAttachments)
        return name;
    // The attached agents, gathered first (copying adds nodes to the tree being walked): those
    // hanging from the source's own nodes (its root node and its bones), with the node's name.
    DCArray<Agent *> attached;
    DCArray<Symbol> hangingFrom;
    DCArray<Node *> nodes;
    nodes.Add(source->mpNode.get());
    // The list grows while it is walked, which gives a breadth-first pass without recursion. Nodes
    // of other agents are recorded but not entered; what hangs below them is copied when
    // DuplicateTree runs on those agents.
    for (int32_t i = 0; i < nodes.GetSize(); ++i)
        for (Node *child = nodes[i]->mpFirstChild; child != nullptr; child = child->mpNextSibling) {
            Agent *owner = child->GetAgent();
            if (owner == source) {
                nodes.Add(child);
            } else if (owner != nullptr) {
                attached.Add(owner);
                // An empty symbol stands for the root node, which is always entry 0. For a hat on
                // a bone named head, the entry holds head; for a box attached directly to the
                // agent it is empty.
                hangingFrom.Add(i == 0 ? Symbol() : nodes[i]->mName);
            }
        }
    for (int32_t i = 0; i < attached.GetSize(); ++i) {
        // Each attached agent brings its own attachments with it, so a chain of any depth is
        // covered. One failure makes this level return the empty name, which makes its caller fail
        // in turn.
        const String copiedName = DuplicateTree(attached[i], String(), true);
        if (copiedName.empty())
            return String();
        Agent *copied = Agent::FindAgent(Symbol(copiedName));
        if (copied == nullptr || !copied->mpNode)
            return String();
        // The copy's root node for the source's root, else the copy's node of the bone's name.
        Node *at = hangingFrom[i] == Symbol() ? nullptr : copy->FindNodeByName(hangingFrom[i]);
        // Takes the new agent off the original's node, where its own DuplicateTree call hung it,
        // and puts it under the copy. A bone name that the copy lacks falls back to the copy's
        // root instead of failing.
        copied->mpNode->AttachToParent(at != nullptr ? at : copy->mpNode.get(), true);
    }
    return name;
}

// Arguments are the new name, the source agent and whether attachments are copied too. The two
// modes differ in more than the attachments, as the branches below show.
int AgentDuplicate(lua_State *L) {
    const int argc = Begin(L);
    const String name = Text(L, 1);
    Agent *source = AgentAt(L, 2);
    const bool withAttachments = argc >= 3 && Truth(L, 3);
    lua_settop(L, 0);
    Agent *copy = nullptr;
    if (source != nullptr && source->mpScene && source->mpNode) {
        if (withAttachments) {
            // With attachments the work goes to DuplicateTree, where an empty name asks for a
            // generated one and the scene properties are carried over.
            const String made = DuplicateTree(source, name, true);
            copy = made.empty() ? nullptr : Agent::FindAgent(Symbol(made));
        } else {
            // The plain copy takes just the class set and the world placement. The name is used as
            // given, even when empty, the scene properties and the parent are not carried over,
            // and the new agent is transient. The first set is used directly, without the special
            // choice ClassSetOf makes for referenced agents.
            Set<Handle<PropertySet>> sets = source->GetPropertySets();
            const Handle<PropertySet> classSet = sets.IsEmpty() ? Handle<PropertySet>() : *sets.begin();
            if (ClassSetReady(classSet)) {
                const Transform world = source->mpNode->GetGlobalTransform();
                copy = source->mpScene->CreateAgent(name, classSet, world.mTrans, world.mRot, true);
            }
        }
    }
    if (copy == nullptr) {
        Error() << "Unable to create agent \"" << name << "\"\n";
        lua_pushnil(L);
        return lua_gettop(L);
    }
    PushAgent(L, copy);
    return lua_gettop(L);
}

// Pushes no result. An agent that belongs to no scene is left alone, since deletion goes through
// the scene.
int AgentDestroy(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent != nullptr && agent->mpScene)
        agent->mpScene->DeleteAgent(agent);
    return lua_gettop(L);
}

// Unlike most functions here it takes a name and not an agent table. A missing name is a console
// warning, while a name that matches nothing is logged as an error.
int AgentFind(lua_State *L) {
    Begin(L);
    const bool named = IsText(L, 1);
    const String name = Text(L, 1);
    lua_settop(L, 0);
    if (!named) {
        ConsoleOut(0) << "Warning, AgentFind called with a null agent name\n";
        lua_pushnil(L);
        return lua_gettop(L);
    }
    Agent *agent = Agent::FindAgent(Symbol(name));
    if (agent == nullptr)
        Error() << "Unable to find an agent named \"" << name << "\"\n";
    // A miss takes the same path as a hit, with a null pointer for PushAgent to turn into the
    // neutral result.
    PushAgent(L, agent);
    return lua_gettop(L);
}

int AgentGetName(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    PushText(L, agent != nullptr ? agent->mName : String());
    return lua_gettop(L);
}

// Renaming goes through the scene rather than writing mName directly, because the scene keeps
// records that are looked up by agent name, as AgentInsert does.
int AgentSetName(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const String name = Text(L, 2);
    lua_settop(L, 0);
    if (agent == nullptr || !agent->mpScene) {
        Error() << "AgentSetName() -- agent is invalid or nil.";
        return lua_gettop(L);
    }
    agent->mpScene->RenameAgent(agent, name);
    return lua_gettop(L);
}

// Moves the first agent's record in front of the second's in the scene's order. It touches neither
// the node tree nor the agents themselves.
int AgentInsert(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    Agent *before = AgentAt(L, 2);
    lua_settop(L, 0);
    if (agent == nullptr || before == nullptr || !before->mpScene)
        return lua_gettop(L);
    Scene *scene = before->mpScene.get();
    // The scene searched is the second agent's, and both names must have a record in it. When one
    // is missing the order stays as it was and nothing is reported.
    if (scene->FindAgentInfo(agent->mNameSymbol) != nullptr && scene->FindAgentInfo(before->mNameSymbol) != nullptr)
        scene->MoveAgentInfoBefore(agent->mName, before->mName);
    return lua_gettop(L);
}

// The optional second argument narrows what is restored. Any number up to 1, including 0 and
// negative ones, selects the transform; 2 and above select visibility. Without it the initial mask
// is passed on unchanged.
int AgentRestore(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    uint32_t mode = 0x0FFFFFFFu;
    if (argc >= 2) {
        const int32_t given = TruncatedInt(L, 2);
        mode = given <= 1 ? Scene::eCaptureTransform : Scene::eCaptureVisibility;
    }
    lua_settop(L, 0);
    if (agent != nullptr && agent->mpScene)
        agent->mpScene->RestoreAgent(agent, mode);
    return lua_gettop(L);
}

int AgentGetScene(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    PushScene(L, agent != nullptr ? agent->mpScene.get() : nullptr);
    return lua_gettop(L);
}

// For an argument that names no agent nothing is pushed, so the script receives no result at all;
// used as a value that reads as nil, which a condition treats like false.
int AgentIsReferenced(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent != nullptr)
        lua_pushboolean(L, agent->mbReferenced);
    return lua_gettop(L);
}

// Answers true or gives no result; it does not push false. A script should test the answer for
// truth and not compare it with false.
int AgentIsValid(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent != nullptr)
        lua_pushboolean(L, 1);
    return lua_gettop(L);
}

int AgentAddOnDestroyCallback(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    if (agent != nullptr) {
        if (!lua_isfunction(L, 2))
            Error() << "Invalid Function\n";
        // The callback's reference lives in the main state: the value is moved there first.
        lua_State *main = ScriptManager::GetState();
        // A copy is pushed so that lua_xmove has a value on top to take. In a coroutine it moves
        // across to the main state; when L is the main state it is there already. Either way the
        // top of the main stack is the index that LUAFunction must be given.
        lua_pushvalue(L, 2);
        if (L != main)
            lua_xmove(L, main, 1);
        agent->mDestroyCallbacks.AddTail(new LUAFunction(lua_gettop(main)));
    }
    lua_settop(L, 0);
    return lua_gettop(L);
}

// ---- Hierarchy, attachment and visibility ------------------------------------------------------

int AgentAttach(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    Agent *parent = AgentAt(L, 2);
    const bool keep = argc > 2 ? Truth(L, 3) : true;
    lua_settop(L, 0);
    if (agent != nullptr && parent != nullptr && agent->mpNode && parent->mpNode)
        agent->mpNode->AttachToParent(parent->mpNode.get(), keep);
    return lua_gettop(L);
}

int AgentAttachToNode(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    Agent *parent = AgentAt(L, 2);
    const Symbol name = ScriptManager::GetSymbolArg(L, 3);
    const bool keep = argc > 3 ? Truth(L, 4) : true;
    lua_settop(L, 0);
    if (agent == nullptr || parent == nullptr || !agent->mpNode)
        return lua_gettop(L);
    // A name the parent does not know leaves the agent attached where it was, without a message,
    // so a misspelt node name shows up only as an attachment that did not happen.
    if (Node *node = parent->FindNodeByName(name))
        agent->mpNode->AttachToParent(node, keep);
    return lua_gettop(L);
}

int AgentDetach(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    const bool keep = argc > 1 ? Truth(L, 2) : true;
    lua_settop(L, 0);
    if (agent != nullptr && agent->mpNode)
        agent->mpNode->Detach(keep);
    return lua_gettop(L);
}

// Asks whether the second agent is somewhere above the first. The search starts at the parent, so
// an agent does not count as its own ancestor. With a missing agent there is no result rather than
// false.
int AgentIsAncestor(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    Agent *candidate = AgentAt(L, 2);
    lua_settop(L, 0);
    if (agent == nullptr || candidate == nullptr || !agent->mpNode)
        return lua_gettop(L);
    bool found = false;
    Node *parent = agent->mpNode->mpParent;
    // Each step climbs from an agent's own node, so the walk ends: a node tree has no cycles.
    for (Agent *owner = parent != nullptr ? parent->GetAgent() : nullptr; owner != nullptr;) {
        if (owner == candidate) {
            found = true;
            break;
        }
        // Jumps from the owner's root node, not from the node that was reached, which skips the
        // bones in between. A hat on a rider's hand, with the rider on a horse, is checked against
        // the rider and then the horse. A parent node without an agent ends the search.
        parent = owner->mpNode ? owner->mpNode->mpParent : nullptr;
        owner = parent != nullptr ? parent->GetAgent() : nullptr;
    }
    lua_pushboolean(L, found);
    return lua_gettop(L);
}

// Gives the agent that owns the parent node. When the agent hangs from a bone that is the bone's
// owner; AgentGetParentNode tells which node it was.
int AgentGetParent(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Node *parent = agent != nullptr && agent->mpNode ? agent->mpNode->mpParent : nullptr;
    PushAgent(L, parent != nullptr ? parent->GetAgent() : nullptr);
    return lua_gettop(L);
}

int AgentGetParentNode(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Node *parent = agent != nullptr && agent->mpNode ? agent->mpNode->mpParent : nullptr;
    if (parent != nullptr)
        ScriptManager::PushSymbol(L, &parent->mName);
    return lua_gettop(L);
}

int AgentHasChild(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    // Looks at nodes, not agents: a child node that belongs to the agent itself, such as a bone,
    // is enough for true. AgentGetAttachments is the one that finds other agents.
    if (agent != nullptr && agent->mpNode)
        lua_pushboolean(L, agent->mpNode->mpFirstChild != nullptr);
    return lua_gettop(L);
}

// Gives the owner of the first child node. As bones are nodes of the agent too, that owner can be
// the agent itself.
int AgentGetChild(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Node *child = agent != nullptr && agent->mpNode ? agent->mpNode->mpFirstChild : nullptr;
    PushAgent(L, child != nullptr ? child->GetAgent() : nullptr);
    return lua_gettop(L);
}

int AgentGetChildren(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Node *first = agent != nullptr && agent->mpNode ? agent->mpNode->mpFirstChild : nullptr;
    // Judged by the first child alone: when it has no agent the answer is nil, even if later
    // siblings have one. A childless agent also gives nil, whereas AgentGetAttachments gives an
    // empty table.
    if (first == nullptr || first->GetAgent() == nullptr) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    lua_createtable(L, 0, 0);
    int index = 0;
    for (Node *child = first; child != nullptr; child = child->mpNextSibling) {
        // The index counts child nodes, not agents found, so a child without an agent leaves a
        // gap. Three children of which the second has no agent fill entries 1 and 3, and a script
        // that stops at the first nil would miss the last.
        ++index;
        if (Agent *owner = child->GetAgent()) {
            PushAgent(L, owner);
            lua_rawseti(L, -2, index);
        }
    }
    return lua_gettop(L);
}

// Lists the agents hanging directly from this agent, be it from its root or from a bone. Agents
// attached to those agents are not included.
int AgentGetAttachments(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent == nullptr || !agent->mpNode) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    // Breadth first through the agent's own nodes; another agent's node is a find, not a way on.
    DCArray<Node *> nodes;
    nodes.Add(agent->mpNode.get());
    lua_createtable(L, 0, 0);
    int found = 0;
    for (int32_t i = 0; i < nodes.GetSize(); ++i) {
        Agent *owner = nodes[i]->GetAgent();
        if (owner == agent) {
            for (Node *child = nodes[i]->mpFirstChild; child != nullptr; child = child->mpNextSibling)
                nodes.Add(child);
        } else if (owner != nullptr) {
            PushAgent(L, owner);
            // The counter moves only with a find, so the table is numbered from 1 without gaps,
            // unlike the one from AgentGetChildren.
            lua_rawseti(L, -2, ++found);
        }
    }
    return lua_gettop(L);
}

// The question is about skeleton joints, not the whole node tree: an agent without a skeleton
// instance answers false even if a child node has that name.
int AgentHasNode(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const String name = Text(L, 2);
    lua_settop(L, 0);
    bool has = false;
    if (agent != nullptr && !name.empty()) {
        const Symbol symbol(name);
        SkeletonInstance *instance = SkeletonInstance::Find(agent);
        const Skeleton *skeleton = instance != nullptr ? instance->GetSkeletonHandle().GetObject() : nullptr;
        // Two conditions must hold: the skeleton resource lists the name, and the running instance
        // has a joint with an actual node for it. A joint that is listed but has no node gives
        // false.
        if (skeleton != nullptr && skeleton->FindEntryIndex(symbol) >= 0) {
            SklNodeData *joint = instance->FindNode(symbol);
            has = joint != nullptr && joint->mNode;
        }
    }
    lua_pushboolean(L, has);
    return lua_gettop(L);
}

int AgentHide(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    const bool hidden = Truth(L, 2);
    const bool attachedToo = argc >= 3 && Truth(L, 3);
    lua_settop(L, 0);
    if (agent == nullptr)
        return lua_gettop(L);
    // The agent's own flag is set in either case. Agents attached below are reached only when the
    // third argument asks for it, and they take the same value, so showing with that argument also
    // shows children that were hidden on their own.
    agent->SetHidden(hidden);
    if (attachedToo)
        agent->SetChildAgentsHidden(hidden);
    return lua_gettop(L);
}

int AgentIsHidden(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent != nullptr)
        lua_pushboolean(L, agent->mbHidden);
    return lua_gettop(L);
}

// ---- Property sets -----------------------------------------------------------------------------

void PushPropertySet(lua_State *L, const Handle<PropertySet> &set) {
    // Puts a nil in when no script object was pushed, so each call adds exactly one value.
    // AgentGetClassProperties needs this for its results to match its sets one to one.
    if (ScriptManager::PushHandleScriptObject(L, set, ScriptObject::eTypePropertySet) == 0)
        lua_pushnil(L);
}

int AgentGetProperties(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent != nullptr)
        PushPropertySet(L, Handle<PropertySet>(agent->mhProps));
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

int AgentGetSceneProperties(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent != nullptr)
        PushPropertySet(L, agent->GetSceneProperties());
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// Returns several values rather than a table: sets A, B and C come back as C, B, A. An agent
// without sets gives no results, while an argument that names no agent gives a single nil.
int AgentGetClassProperties(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent == nullptr) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    const Set<Handle<PropertySet>> sets = agent->GetPropertySets();
    // Copied to an array because the loop below goes backwards by index.
    DCArray<Handle<PropertySet>> ordered;
    for (const Handle<PropertySet> &set : sets)
        ordered.Add(set);
    // From the last in name order to the first, one result each (as many as the stack takes).
    for (int32_t i = ordered.GetSize() - 1; i >= 0; --i) {
        // Lua guarantees a C function only a limited number of free stack slots, so room is
        // requested before each push. If it is refused, the results gathered so far are returned.
        if (!lua_checkstack(L, 1))
            break;
        PushPropertySet(L, ordered[i]);
    }
    return lua_gettop(L);
}

int AgentGetProperty(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    // The warn flag is on unless the script turns it off. It is passed along with the key and does
    // not change which value is looked up here.
    const bool warn = argc > 2 ? Truth(L, 3) : true;
    lua_settop(L, 0);
    if (agent == nullptr) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    ScriptManager::ScriptPushPropertyValue(L, Handle<PropertySet>(agent->mhProps), key, warn);
    return lua_gettop(L);
}

int AgentHasProperty(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    // A missing agent and an agent without properties both end as a null pointer here and give
    // false, so the script gets a boolean in every case.
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    lua_pushboolean(L, props != nullptr && props->ExistKey(key, true));
    return lua_gettop(L);
}

// The value stays on the stack while it is stored, so the stack is cleared afterwards.
template <bool SceneSet> int SetAgentProperty(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    if (agent != nullptr) {
        // The template flag picks the destination: the agent's scene set for
        // AgentSetSceneProperty, its own property set for AgentSetProperty. The rest is shared.
        const Handle<PropertySet> set = SceneSet ? agent->GetSceneProperties() : Handle<PropertySet>(agent->mhProps);
        // Extends the stack with nil so that index 3 is a valid slot when the script gave no
        // value. SetPropertyFromScript then reads nil there instead of an index beyond the top.
        if (lua_gettop(L) < 3)
            lua_settop(L, 3);
        ScriptManager::SetPropertyFromScript(L, set, key, 3);
    }
    lua_settop(L, 0);
    return lua_gettop(L);
}

// The keys of `from` (own and inherited) for which `source` holds a value.
DCArray<Symbol> KeysHeldBy(PropertySet &from, PropertySet &source) {
    // The first set decides which keys are considered, the second whether they have a value. If
    // the first has colour and size and the second holds only size, the result is just size. A
    // separate list lets callers change sets while they go through it.
    Set<Symbol> keys;
    from.GetKeys(keys, true);
    DCArray<Symbol> held;
    for (const Symbol &key : keys)
        if (source.GetKeyValuePtr(key, true) != nullptr)
            held.Add(key);
    return held;
}

// Gives the own set an own key holding the source's value (its callbacks run).
void ImportKey(PropertySet &own, PropertySet &source, const Symbol &key) {
    // The value and its type are both read from the source. Without either one the key is skipped,
    // before anything has been created in the destination.
    const void *value = source.GetKeyValuePtr(key, true);
    MetaClassDescription *type = source.GetKeyMetaClassDescription(key);
    if (value == nullptr || type == nullptr)
        return;
    // The first flag is what makes the key exist in the set itself; PropertyKeyValues passes false
    // there when it only wants to know whether the key is present.
    if (PropertySet::KeyInfo *info = own.GetKeyInfo(key, true, false))
        info->SetValue(&own, value, type);
}

// Serves both import and removal, since they select keys in the same way and differ only in what
// happens to each. Arguments are the agent, the source set and, optionally, a set that limits the
// keys to those it knows.
template <bool Import> int PropertyKeyValues(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    const Handle<PropertySet> sourceSet = ScriptManager::GetResourceHandleArg<PropertySet>(L, 2);
    // With two arguments the source limits itself, so the selection is every key for which it
    // holds a value.
    const Handle<PropertySet> fromSet =
        argc == 3 ? ScriptManager::GetResourceHandleArg<PropertySet>(L, 3) : sourceSet;
    lua_settop(L, 0);
    PropertySet *own = agent != nullptr ? agent->GetProperties() : nullptr;
    PropertySet *source = sourceSet.GetObject();
    PropertySet *from = fromSet.GetObject();
    if (own == nullptr || source == nullptr || from == nullptr)
        return lua_gettop(L);
    // This is a message only. The run goes on with whatever keys the two sets have in common.
    if (from != source && !source->IsMyParent(fromSet, true))
        Error() << "From property set is not a parent of source property set.\n";
    const DCArray<Symbol> keys = KeysHeldBy(*from, *source);
    // Stops both forms when the agent's set is the source itself. A removal would otherwise strip
    // the very set that supplies the values.
    if (own == source) {
        Error() << "Source and destination properties are the same!\n";
        return lua_gettop(L);
    }
    for (const Symbol &key : keys) {
        if (Import)
            ImportKey(*own, *source, key);
        else if (own->GetKeyInfo(key, false, false) != nullptr)
            own->RemoveKey(key);
    }
    return lua_gettop(L);
}

// Like the import above, but the values come from another agent's properties. It makes no check
// that the limiting set is a parent of the source, and it reports nothing when it declines to act.
int AgentImportAgentPropertyKeyValues(lua_State *L) {
    const int argc = Begin(L);
    Agent *destination = AgentAt(L, 1);
    Agent *sourceAgent = AgentAt(L, 2);
    Handle<PropertySet> fromSet;
    if (argc == 3)
        fromSet = ScriptManager::GetResourceHandleArg<PropertySet>(L, 3);
    lua_settop(L, 0);
    if (destination == nullptr || sourceAgent == nullptr || destination == sourceAgent)
        return lua_gettop(L);
    PropertySet *own = destination->GetProperties();
    PropertySet *source = sourceAgent->GetProperties();
    // A third argument that gives no usable set leaves this null, and the function then does
    // nothing; it does not fall back to importing the whole source.
    PropertySet *from = argc == 3 ? fromSet.GetObject() : source;
    if (own == nullptr || source == nullptr || from == nullptr || own == source)
        return lua_gettop(L);
    for (const Symbol &key : KeysHeldBy(*from, *source))
        ImportKey(*own, *source, key);
    return lua_gettop(L);
}

int AgentIsParentProperty(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const Handle<PropertySet> set = ScriptManager::GetResourceHandleArg<PropertySet>(L, 2);
    lua_settop(L, 0);
    PropertySet *own = agent != nullptr ? agent->GetProperties() : nullptr;
    PropertySet *candidate = set.GetObject();
    // The agent's own set counts as a match, not just the sets it inherits from.
    lua_pushboolean(L, own != nullptr && candidate != nullptr && (own == candidate || own->IsMyParent(set, true)));
    return lua_gettop(L);
}

// ---- Facing, turning and directions ------------------------------------------------------------

// local := local * increment, then the world transform is recomputed on demand.
void TurnLocal(Node *node, const Quaternion &increment) {
    // With the increment on the right the turn is about the node's own axes as they stand now, not
    // the parent's. The local rotation is written directly, so the cached world transform has to
    // be invalidated or readers would still see the old direction.
    node->mLocal.mRot = node->mLocal.mRot * increment;
    node->InvalidateGlobalTransform();
}

Quaternion AxisAngle(const Vector3 &axis, float radians) {
    // A quaternion holds half the angle: 90 degrees about (0, 1, 0) gives (0, 0.707, 0, 0.707).
    // The axis should have length 1. With length 2 the same call gives (0, 1.414, 0, 0.707) before
    // normalising, which is a turn of about 127 degrees.
    const float s = std::sin(radians * 0.5f);
    Quaternion q(axis.x * s, axis.y * s, axis.z * s, std::cos(radians * 0.5f));
    q.Normalize();
    return q;
}

int AgentIncYRot(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const float degrees = Number(L, 2);
    lua_settop(L, 0);
    if (agent != nullptr && agent->mpNode)
        TurnLocal(agent->mpNode.get(), AxisAngle(Vector3(0.0f, 1.0f, 0.0f), degrees * kDegreesToRadians));
    return lua_gettop(L);
}

int AgentIncRot(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    // The fallback axis is zero, which leaves only the w part in AxisAngle; after normalising that
    // is no rotation, so a call without an axis does not turn the agent.
    const Vector3 axis = OptionalVector3(L, 2, Vector3(0.0f, 0.0f, 0.0f));
    const float degrees = Number(L, 3);
    lua_settop(L, 0);
    if (agent != nullptr && agent->mpNode)
        TurnLocal(agent->mpNode.get(), AxisAngle(axis, degrees * kDegreesToRadians));
    return lua_gettop(L);
}

int AgentFacePos(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const Vector3 target = OptionalVector3(L, 2, Vector3(0.0f, 0.0f, 0.0f));
    lua_settop(L, 0);
    if (agent != nullptr && agent->mpNode)
        agent->mpNode->LookAtPosition(target);
    return lua_gettop(L);
}

// Meant to be called once per frame until it answers true. Each call turns the agent by at most
// one step about its own y axis towards the target, and the height of the target plays no part.
int AgentTurnTowards(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const float rate = Number(L, 2);
    const Vector3 target = OptionalVector3(L, 3, Vector3(0.0f, 0.0f, 0.0f));
    lua_settop(L, 0);
    if (agent == nullptr || !agent->mpNode) {
        lua_pushboolean(L, 0);
        return lua_gettop(L);
    }
    Node *node = agent->mpNode.get();
    // The rate is in degrees per unit of frame time. A rate of 90 with a frame time of 0.02 gives
    // a step of 1.8 degrees, held in radians.
    const float step = rate * kDegreesToRadians * FrameTimer::Get().GetFrameTime();
    const Transform &world = node->GetGlobalTransform();
    // Brings the target into the agent's frame, where forward is +z. A target straight ahead gives
    // a yaw of 0, one on the +x side a positive yaw and one on the -x side a negative yaw.
    const Vector3 d = world.mRot.Conjugate() * (target - world.mTrans);
    const float yaw = std::atan2(d.x, d.z);
    // When the step is larger than what remains, the exact remainder is used, so the agent does
    // not swing past the target. With a step of 1.8 degrees, a yaw of 45 turns by 1.8 and answers
    // false; a yaw of 1 turns by 1 and answers true. The comparison is strict, so a step of 0
    // answers false even when already aligned.
    const bool facing = step > std::fabs(yaw);
    const float turn = facing ? yaw : (yaw > 0.0f ? step : -step);
    Quaternion increment = Quaternion::Identity();
    increment.SetEuler(0.0f, turn, 0.0f);
    TurnLocal(node, increment);
    lua_pushboolean(L, facing);
    return lua_gettop(L);
}

int AgentGetAnglesTo(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    const Vector3 target = OptionalVector3(L, 2, Vector3(0.0f, 0.0f, 0.0f));
    const Vector3 offset = argc > 2 ? OptionalVector3(L, 3, Vector3(0.0f, 0.0f, 0.0f)) : Vector3(0.0f, 0.0f, 0.0f);
    lua_settop(L, 0);
    float yaw = 0.0f, pitch = 0.0f;
    if (agent != nullptr && agent->mpNode) {
        const Transform &world = agent->mpNode->GetGlobalTransform();
        // The offset is added in world axes before the rotation is undone, so it does not turn
        // with the agent. The result is relative to the agent's facing and not to the world.
        const Polar polar = (world.mRot.Conjugate() * (target - (world.mTrans + offset))).ToPolar();
        yaw = polar.mTheta * kRadiansToDegrees;
        pitch = polar.mPhi * kRadiansToDegrees;
    }
    // Two results, yaw first and then pitch, in degrees. Without an agent both are 0, the same as
    // for a target straight ahead.
    lua_pushnumber(L, yaw);
    lua_pushnumber(L, pitch);
    return lua_gettop(L);
}

// The agent's axis turned by its local rotation, or its world rotation when asked.
template <int Axis> int AgentGetAxis(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    const bool world = argc == 2 && Truth(L, 2);
    lua_settop(L, 0);
    if (agent == nullptr || !agent->mpNode) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    // Forward is +z, and with y up in a right-handed frame the right-hand side is -x, hence the
    // minus sign.
    const Vector3 axis = Axis == 0 ? Vector3(0.0f, 0.0f, 1.0f) : Vector3(-1.0f, 0.0f, 0.0f);
    const Quaternion &rotation = world ? agent->mpNode->GetGlobalQuaternion() : agent->mpNode->mLocal.mRot;
    ScriptManager::PushVector3(L, rotation * axis);
    return lua_gettop(L);
}

int AgentDistanceToAgent(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    Agent *other = AgentAt(L, 2);
    lua_settop(L, 0);
    // A missing agent gives 0, which a script cannot tell from two agents at the same point.
    // Scripts that react to closeness need to check the agents first.
    float distance = 0.0f;
    if (agent != nullptr && other != nullptr && agent->mpNode && other->mpNode)
        distance = (agent->mpNode->GetGlobalPosition() - other->mpNode->GetGlobalPosition()).Length();
    lua_pushnumber(L, distance);
    return lua_gettop(L);
}

// ---- Screen, cursor and selection --------------------------------------------------------------

Selectable *SelectableOf(Agent *agent) {
    // A non-null result proves that the agent and its node exist. AgentGetSelectionCenter,
    // AgentIsOnScreen and AgentBoxTest rely on this and use the node without testing it again.
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<Selectable>(Symbol(), false) : nullptr;
}

int AgentAtCursorPos(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    PushAgent(L, GameWindow::GetAgentUnderCursor(0, true));
    return lua_gettop(L);
}

int AgentIsUnderCursor(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    lua_pushboolean(L, agent != nullptr && GameWindow::IsAgentUnderCursor(agent, 0));
    return lua_gettop(L);
}

// The picture's rectangle in window pixels (the viewport in the fixed-aspect mode); false
// without a game window.
bool ViewportMode(WindowRect &viewport) {
    // The rectangle may be read only after a true answer: when the aspect ratio is not forced, the
    // second call is not made and nothing is written to it.
    return RenderDevice::GetState().mbForceAspectRatio && RenderDevice::GetViewportRect(viewport);
}

int AgentAtScreenPos(lua_State *L) {
    Begin(L);
    Vector2 position(0.0f, 0.0f);
    ScriptManager::GetVector2Arg(L, 1, position);
    lua_settop(L, 0);
    int x = 0, y = 0;
    WindowRect viewport;
    if (ViewportMode(viewport)) {
        // A script's position may be any number (NaN, or far off the screen): it converts defined.
        x = WinCRT::TruncToInt32(static_cast<float>(viewport.Width()) * position.x + static_cast<float>(viewport.left));
        y = WinCRT::TruncToInt32(static_cast<float>(viewport.Height()) * position.y + static_cast<float>(viewport.top));
    } else {
        GameWindow::NormalisedToPixel(position.x, position.y, x, y);
    }
    PushAgent(L, GameWindow::PickAgent(x, y, true));
    return lua_gettop(L);
}

// The screen position of a world point through the agent's camera; (0, 0, 0) without a camera.
template <bool SelectionCentre> int AgentScreenPos(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    if (agent == nullptr || !agent->mpNode) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    Vector3 world = agent->mpNode->GetGlobalPosition();
    // The selection form replaces the node's position with the centre of the selection box,
    // carried from the agent's frame to the world. An agent without a selection box keeps the
    // node's position, so both forms still answer.
    if (SelectionCentre)
        if (Selectable *selectable = SelectableOf(agent))
            world = agent->mpNode->GetGlobalTransform().Apply(selectable->mBoundingBox.GetCenter());
    Camera *camera = agent->GetCamera();
    ScriptManager::PushVector3(L, camera != nullptr ? camera->WorldToScreenPos(world) : Vector3(0.0f, 0.0f, 0.0f));
    return lua_gettop(L);
}

int AgentGetSelectionCenter(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    // The centre is given in the agent's own frame unless a second argument of true asks for the
    // world position.
    const bool world = argc == 2 && Truth(L, 2);
    lua_settop(L, 0);
    Selectable *selectable = SelectableOf(agent);
    if (selectable == nullptr) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    const Vector3 centre = selectable->mBoundingBox.GetCenter();
    ScriptManager::PushVector3(L, world ? agent->mpNode->GetGlobalTransform().Apply(centre) : centre);
    return lua_gettop(L);
}

int AgentGetCorner(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    const int32_t bits = TruncatedInt(L, 2);
    lua_settop(L, 0);
    if (agent == nullptr) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    Selectable *selectable = SelectableOf(agent);
    // The mask keeps the index within the eight corners whatever the script passes: 8 becomes 0, 9
    // becomes 1 and -1 becomes 7. An agent without a selection box gives the zero vector, while a
    // missing agent gives nil.
    ScriptManager::PushVector3(L, selectable != nullptr ? selectable->mBoundingBox.GetCorner(bits & 7)
                                                        : Vector3(0.0f, 0.0f, 0.0f));
    return lua_gettop(L);
}

int AgentIsOnScreen(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Selectable *selectable = SelectableOf(agent);
    Camera *camera = agent != nullptr ? agent->GetCamera() : nullptr;
    lua_pushboolean(L, selectable != nullptr && camera != nullptr &&
                           camera->IsBoxVisible(selectable->mBoundingBox, agent->mpNode->GetGlobalTransform(),
                                                Vector3(1.0f, 1.0f, 1.0f)));
    return lua_gettop(L);
}

int AgentGetPixelScale(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Camera *camera = agent != nullptr ? agent->GetCamera() : nullptr;
    // Without a camera the answer is 1, which leaves a size unchanged when a script multiplies by
    // it.
    lua_pushnumber(L, camera != nullptr ? camera->GetPixelScaleAt(agent->mpNode->GetGlobalPosition()) : 1.0f);
    return lua_gettop(L);
}

int AgentGetCamera(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Camera *camera = agent != nullptr ? agent->GetCamera() : nullptr;
    // The script receives the agent that carries the camera, not the camera object.
    PushAgent(L, camera != nullptr ? camera->mpAgent.get() : nullptr);
    return lua_gettop(L);
}

int AgentSetSelectable(lua_State *L) {
    Begin(L);
    Agent *agent = AgentAt(L, 1);
    if (agent != nullptr) {
        if (lua_gettop(L) < 2)
            lua_settop(L, 2);
        // Selectability is changed through the agent's property of this name and not on the
        // Selectable directly. The value is read from stack slot 2, which is why the stack is
        // padded to that height and cleared only afterwards.
        ScriptManager::SetPropertyFromScript(L, Handle<PropertySet>(agent->mhProps), Symbol("Game Selectable"), 2);
    }
    lua_settop(L, 0);
    return lua_gettop(L);
}

// The distance from a box's origin to its farthest corner.
float FarthestCorner(const BoundingBox &box) {
    // Takes the larger reach on each axis, whichever side it is on. A box from (-1, 0, -3) to (2,
    // 2, 1) gives (2, 2, 3) and a length of about 4.12, while its two stored corners lie only
    // about 3.16 and 3 from the origin.
    const Vector3 far(std::max(std::fabs(box.mMin.x), std::fabs(box.mMax.x)),
                      std::max(std::fabs(box.mMin.y), std::fabs(box.mMax.y)),
                      std::max(std::fabs(box.mMin.z), std::fabs(box.mMax.z)));
    return far.Length();
}

// Whether two placed boxes overlap: a sphere early out whose radius holds all eight corners,
// then the separating-axis test of the two oriented boxes (touching counts as overlap).
bool BoxesOverlap(const BoundingBox &a, const Transform &ta, const BoundingBox &b, const Transform &tb) {
    // The distance is between the origins of the two placements because FarthestCorner measures
    // from the origin too. Two boxes with a reach of 4.12 are rejected once their origins are more
    // than about 8.25 apart; closer ones still need the exact test.
    if ((ta.mTrans - tb.mTrans).Length() > FarthestCorner(a) + FarthestCorner(b))
        return false;
    const Vector3 unit[3] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f)};
    Vector3 axesA[3], axesB[3];
    for (int i = 0; i < 3; ++i) {
        axesA[i] = ta.mRot * unit[i];
        axesB[i] = tb.mRot * unit[i];
    }
    // Half extents are measured from the middle of a box, so the offset between the boxes must run
    // from centre to centre. The origins would give a wrong answer for a box that is not centred
    // on its agent.
    return BoundingBox::OrientedBoxesOverlap(axesA, a.GetHalfExtents(), axesB, b.GetHalfExtents(),
                                             tb.Apply(b.GetCenter()) - ta.Apply(a.GetCenter()));
}

// Whether the first placed box holds every one of the eight corners of the second.
bool BoxContains(const BoundingBox &a, const Transform &ta, const BoundingBox &b, const Transform &tb) {
    // For a unit rotation the conjugate is the inverse, so this undoes the first box's turn.
    const Quaternion inverse = ta.mRot.Conjugate();
    for (int bits = 0; bits < 8; ++bits) {
        // Each corner goes from the second box's frame to the world and then into the first box's
        // frame, where the first box is aligned with the axes and a plain range check is enough. A
        // box is convex, so if its eight corners are inside, the rest of it is too.
        const Vector3 corner = inverse * (tb.Apply(b.GetCorner(bits)) - ta.mTrans);
        if (a.Outcode(corner) != 0)
            return false;
    }
    return true;
}

// One body for AgentCollide and AgentContaining. For containment the order of the arguments
// matters: the first agent's box must hold the second's. If either agent lacks a selection box the
// answer is false.
template <bool Containing> int AgentBoxTest(lua_State *L) {
    Begin(L);
    Agent *first = AgentAt(L, 1);
    Agent *second = AgentAt(L, 2);
    lua_settop(L, 0);
    Selectable *a = SelectableOf(first);
    Selectable *b = SelectableOf(second);
    bool answer = false;
    if (a != nullptr && b != nullptr) {
        const Transform ta = first->mpNode->GetGlobalTransform();
        const Transform tb = second->mpNode->GetGlobalTransform();
        answer = Containing ? BoxContains(a->mBoundingBox, ta, b->mBoundingBox, tb)
                            : BoxesOverlap(a->mBoundingBox, ta, b->mBoundingBox, tb);
    }
    lua_pushboolean(L, answer);
    return lua_gettop(L);
}

// The world point under a pixel at a depth through the agent's camera; false without a camera or
// a game window.
bool ScreenToWorld(Agent *agent, int x, int y, float depth, Vector3 &out) {
    Camera *camera = agent != nullptr ? agent->GetCamera() : nullptr;
    GameWindow *window = GameWindow::Get();
    if (camera == nullptr || window == nullptr)
        return false;
    WindowRect viewport;
    // In the fixed-aspect mode the rectangle itself is not used; the mode alone decides that the
    // pixel goes to the camera unclamped, with the last argument true.
    if (ViewportMode(viewport)) {
        out = camera->ScreenPosToWorldPos(x, y, depth, true);
        return true;
    }
    const WindowRect client = window->GetClientRect();
    // Limits the pixel to the client area, so in a window 1280 wide an x of 1500 becomes 1280 and
    // -5 becomes 0. The inner max keeps the upper bound from dropping below 0, because std::clamp
    // is undefined when its bounds are reversed.
    x = std::clamp(x, 0, std::max(client.Width(), 0));
    y = std::clamp(y, 0, std::max(client.Height(), 0));
    out = camera->ScreenPosToWorldPos(x, y, depth, false);
    return true;
}

// Places the agent's node at a world point as AgentSetWorldPos does.
void PlaceAtWorld(Agent *agent, const Vector3 &world) {
    // The node is used untested, so callers must have checked it; both do, as they call this only
    // after a successful ScreenToWorld on an agent with a node.
    Node *node = agent->mpNode.get();
    if (node->mpParent != nullptr) {
        const Transform &parent = node->mpParent->GetGlobalTransform();
        // The local position is relative to the parent, so the parent's placement is undone: first
        // its translation, then its rotation. With a parent at (10, 0, 0) turned 90 degrees about
        // y, the world point (12, 0, 0) becomes (0, 0, 2). The agent's rotation is left as it is.
        node->mLocal.mTrans = parent.mRot.Conjugate() * (world - parent.mTrans);
    } else {
        node->mLocal.mTrans = world;
    }
    node->InvalidateGlobalTransform();
}

// Within this template Set is the boolean parameter and hides the container of the same name. True
// moves the agent and pushes no result; false leaves it in place and answers the point, or nil.
template <bool Set> int AgentWorldPosFromScreenPos(lua_State *L) {
    const int argc = Begin(L);
    Agent *agent = AgentAt(L, 1);
    Vector2 position(0.0f, 0.0f);
    ScriptManager::GetVector2Arg(L, 2, position);
    const bool depthGiven = argc >= 3;
    const float givenDepth = depthGiven ? Number(L, 3) : 0.0f;
    lua_settop(L, 0);
    Vector3 world;
    bool found = false;
    if (agent != nullptr && agent->mpNode) {
        Camera *camera = agent->GetCamera();
        // Without a depth argument the point lies on the camera's near plane. The 0 for a missing
        // camera has no effect, since ScreenToWorld then fails.
        const float depth = depthGiven ? givenDepth : (camera != nullptr ? camera->mNearClip : 0.0f);
        int x = 0, y = 0;
        GameWindow::NormalisedToPixel(position.x, position.y, x, y);
        found = ScreenToWorld(agent, x, y, depth, world);
    }
    if (Set) {
        // Nothing is moved when no point was found, so an agent without a camera stays where it
        // is.
        if (found)
            PlaceAtWorld(agent, world);
    } else if (found) {
        ScriptManager::PushVector3(L, world);
    } else {
        lua_pushnil(L);
    }
    return lua_gettop(L);
}

template <bool Set> int AgentWorldPosFromCursorPos(lua_State *L) {
    Agent *agent = AgentOnly(L).get();
    Vector3 world;
    bool found = false;
    if (agent != nullptr && agent->mpNode) {
        int32_t x = 0, y = 0;
        // If there is no cursor 0, the pixel stays at (0, 0) and the calculation goes on from
        // there.
        if (Cursor *cursor = Cursor::Get(0))
            cursor->GetPos(x, y);
        // The depth is the z coordinate of the agent's world position, read before the agent is
        // moved. The cursor is already in pixels, so the conversion from fractions used for screen
        // positions is not needed.
        found = ScreenToWorld(agent, x, y, agent->mpNode->GetGlobalPosition().z, world);
    }
    if (Set) {
        if (found)
            PlaceAtWorld(agent, world);
    } else if (found) {
        ScriptManager::PushVector3(L, world);
    } else {
        lua_pushnil(L);
    }
    return lua_gettop(L);
}

// These strings are the names scripts call, so changing one breaks the scripts that use it.
// Several entries share a template and differ only in its argument; swapping true and false there
// would exchange, for instance, the getter and the setter of a pair.
const ScriptFunctionRecord kAgentFunctions[] = {
    {"AgentCreate", &AgentCreate},
    {"AgentDuplicate", &AgentDuplicate},
    {"AgentDestroy", &AgentDestroy},
    {"AgentAttach", &AgentAttach},
    {"AgentAttachToNode", &AgentAttachToNode},
    {"AgentDetach", &AgentDetach},
    {"AgentFind", &AgentFind},
    {"AgentExists", &AgentExists},
    {"AgentGetName", &AgentGetName},
    {"AgentSetName", &AgentSetName},
    {"AgentIsAncestor", &AgentIsAncestor},
    {"AgentGetParent", &AgentGetParent},
    {"AgentGetParentNode", &AgentGetParentNode},
    {"AgentHasChild", &AgentHasChild},
    {"AgentGetChild", &AgentGetChild},
    {"AgentGetAttachments", &AgentGetAttachments},
    {"AgentGetChildren", &AgentGetChildren},
    {"AgentHasNode", &AgentHasNode},
    {"AgentHide", &AgentHide},
    {"AgentInsert", &AgentInsert},
    {"AgentIsHidden", &AgentIsHidden},
    {"AgentRestore", &AgentRestore},
    {"AgentGetScene", &AgentGetScene},
    {"AgentIsReferenced", &AgentIsReferenced},
    {"AgentIsValid", &AgentIsValid},
    {"AgentAddOnDestroyCallback", &AgentAddOnDestroyCallback},
    {"AgentGetProperties", &AgentGetProperties},
    {"AgentGetSceneProperties", &AgentGetSceneProperties},
    {"AgentGetClassProperties", &AgentGetClassProperties},
    {"AgentGetProperty", &AgentGetProperty},
    {"AgentHasProperty", &AgentHasProperty},
    {"AgentSetProperty", &SetAgentProperty<false>},
    {"AgentSetSceneProperty", &SetAgentProperty<true>},
    {"AgentRemovePropertyKeyValues", &PropertyKeyValues<false>},
    {"AgentImportPropertyKeyValues", &PropertyKeyValues<true>},
    {"AgentImportAgentPropertyKeyValues", &AgentImportAgentPropertyKeyValues},
    {"AgentIsParentProperty", &AgentIsParentProperty},
    {"AgentIncYRot", &AgentIncYRot},
    {"AgentIncRot", &AgentIncRot},
    {"AgentFacePos", &AgentFacePos},
    {"AgentTurnTowards", &AgentTurnTowards},
    {"AgentGetAnglesTo", &AgentGetAnglesTo},
    {"AgentGetForwardVec", &AgentGetAxis<0>},
    {"AgentGetRightVec", &AgentGetAxis<1>},
    {"AgentDistanceToAgent", &AgentDistanceToAgent},
    {"AgentAtCursorPos", &AgentAtCursorPos},
    {"AgentIsUnderCursor", &AgentIsUnderCursor},
    {"AgentAtScreenPos", &AgentAtScreenPos},
    {"AgentCollide", &AgentBoxTest<false>},
    {"AgentContaining", &AgentBoxTest<true>},
    {"AgentGetScreenPos", &AgentScreenPos<false>},
    {"AgentGetSelectionScreenPos", &AgentScreenPos<true>},
    {"AgentSetWorldPosFromScreenPos", &AgentWorldPosFromScreenPos<true>},
    {"AgentGetWorldPosFromScreenPos", &AgentWorldPosFromScreenPos<false>},
    {"AgentSetWorldPosFromCursorPos", &AgentWorldPosFromCursorPos<true>},
    {"AgentGetWorldPosFromCursorPos", &AgentWorldPosFromCursorPos<false>},
    {"AgentSetSelectable", &AgentSetSelectable},
    {"AgentGetCamera", &AgentGetCamera},
    {"AgentGetPixelScale", &AgentGetPixelScale},
    {"AgentGetSelectionCenter", &AgentGetSelectionCenter},
    {"AgentIsOnScreen", &AgentIsOnScreen},
    {"AgentGetCorner", &AgentGetCorner},
};

} // namespace

const ScriptFunctionList &GetAgentScriptFunctions() {
    // The count comes from the array itself, so a new function needs only its entry in the table.
    // Both the table and this list have static storage, which keeps the returned reference usable
    // for the life of the program.
    static const ScriptFunctionList sList = {kAgentFunctions, static_cast<int32_t>(std::size(kAgentFunctions))};
    return sList;
}

