// ScriptHooks: what the script layer needs of the subsystems above it (playback controllers,
// dialogs, agents, subtitles, input mappers, cursors, the engine state and its preferences). The script layer sits below them, so it cannot call them; each installs the
// entries it owns at start-up and the script manager calls them through this table.
// Invariant: every entry may be null, and a null entry does the least its step needs: nothing
// for a release or clear step, "absent" for a lookup. So the script runtime runs on its own
// (tests, tools) and gains each behaviour when the owning subsystem installs its entry.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class FunctionBase;
class MetaClassDescription;
class PlaybackController;
class Scene;
class String;
class Symbol;

// The listener lists of controllers and dialog instances: FunctionBase callbacks, appended at
// the tail; one is removed by equality (DeleteEqualCallback, Core/Containers/Function.h).
using ScriptListenerList = LinkedList<FunctionBase, 0>;

struct ScriptHooks {
    // ---- Shutdown of the script state: other subsystems drop their script references -----
    // Every subtitle drops its controller listener and ends its timed display.
    void (*mpReleaseAllSubtitles)() = nullptr;
    // The dialog UI forgets its script callback reference.
    void (*mpClearDialogUIScriptCallback)() = nullptr;
    // The input mappers release their script-function references.
    void (*mpReleaseInputMapperReferences)() = nullptr;
    // The four subtitle callback lists (begin-sequence, end-sequence, create, destroy) are
    // emptied, deleting every entry the list owns.
    void (*mpClearSubtitleCallbackLists)() = nullptr;
    // Every cursor forgets its script callback names.
    void (*mpClearCursorScriptCallbacks)() = nullptr;
    // The playback controllers update with zero time (pending callbacks fire, unused
    // controllers go).
    void (*mpUpdateControllersNoTime)() = nullptr;

    // ---- Waits of script threads ----------------------------------------------------------
    // A controller's use count (+1 while a thread holds it) and its end-of-playback listeners.
    void (*mpControllerModifyRefCount)(PlaybackController *controller, int delta) = nullptr;
    ScriptListenerList *(*mpGetControllerEndListeners)(PlaybackController *controller) = nullptr;
    // The end listeners of the running classic dialog instance with this id, or null when no
    // such instance runs.
    ScriptListenerList *(*mpGetDialogInstanceEndListeners)(int32_t instanceID) = nullptr;
    // The same for graph dialog instances.
    ScriptListenerList *(*mpGetDlgInstanceEndListeners)(int32_t instanceID) = nullptr;

    // ---- Engine state ----------------------------------------------------------------------
    // Whether the engine holds a command text (not null, not empty).
    bool (*mpHasCommandString)() = nullptr;
    // Reads a String key of the preferences, searching parent sets; false when absent.
    bool (*mpGetPreferenceString)(const Symbol &key, String &value) = nullptr;

    // ---- Agents ----------------------------------------------------------------------------
    // The agent type's description: script objects bound to it are agents.
    MetaClassDescription *(*mpGetAgentDescription)() = nullptr;
    // An agent's name (the empty text when it has none).
    void (*mpGetAgentName)(Agent *agent, String &name) = nullptr;
    // The scene an agent belongs to, or null.
    Scene *(*mpGetAgentScene)(Agent *agent) = nullptr;
    // The handle of an agent's own property set (the null handle when it has none).
    HandleBase (*mpGetAgentProperties)(Agent *agent) = nullptr;
};

// The installed hooks (all null until a subsystem installs them).
ScriptHooks &GetScriptHooks();
