// The input queue and the per-frame dispatch: device polls, pending mappers joining, rollover
// tracking, delivery of every queued event to every active mapper, and one mapper's handling of
// one event (its script functions, its handlers' methods, its native callbacks).
//
// Hot path: each queued event is copied once (scripts called for it may post more events and so
// move the queue) and then offered to every active mapper; a mapper that maps nothing for the
// event costs one pass over its mappings' (code, kind) pairs, and a matching mapping copies its
// function name only when "<AGENT>" must be replaced or handler tables are called.
#include <utility>

#include "Core/Containers/Function.h"
#include "GameApp/Input/DeviceCursors.h"
#include "GameApp/Input/GameController.h"
#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputCursors.h"
#include "GameApp/Input/InputHooks.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/InputMapperInternal.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/InputEvents.h"
#include "Resource/ObjCache/Handle.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"

namespace {

DCArray<InputMapper::RawEvent> &Queue() {
    static DCArray<InputMapper::RawEvent> *spQueue = new DCArray<InputMapper::RawEvent>();
    return *spQueue;
}

// The agent that was under cursor 0 at the last dispatch.
WeakPtr<WeakPointerID> &RolloverAgent() {
    static WeakPtr<WeakPointerID> *spAgent = new WeakPtr<WeakPointerID>();
    return *spAgent;
}

WeakPointerID *WeakIDOf(Agent *agent) {
    const InputHooks &hooks = GetInputHooks();
    return agent != nullptr && hooks.mpAgentToWeakID != nullptr ? hooks.mpAgentToWeakID(agent) : nullptr;
}

Agent *AgentOf(const WeakPtr<WeakPointerID> &object) {
    WeakPointerID *live = object.get();
    const InputHooks &hooks = GetInputHooks();
    return live != nullptr && hooks.mpWeakIDToAgent != nullptr ? hooks.mpWeakIDToAgent(live) : nullptr;
}

bool FilterAdmits(const DArray<InputMapper *> &filter, const InputMapper *mapper) {
    if (filter.mSize <= 0)
        return true;
    for (const InputMapper *entry : filter)
        if (entry == mapper)
            return true;
    return false;
}

// The first "<AGENT>" becomes the agent's name, then every space of the whole name an underscore.
String SubstituteAgent(const String &function, Agent *agent) {
    static const char kPlaceholder[] = "<AGENT>";
    String name = function;
    const size_t at = name.find(kPlaceholder);
    String agentName;
    if (GetScriptHooks().mpGetAgentName != nullptr)
        GetScriptHooks().mpGetAgentName(agent, agentName);
    name.replace(at, sizeof kPlaceholder - 1, agentName);
    for (char &c : name)
        if (c == ' ')
            c = '_';
    return name;
}

bool gDispatching = false;

} // namespace

// ---- The queue -----------------------------------------------------------------------------------

void InputMapper::SetInputEnabled(bool enabled) { InputEvents::SetInputEnabled(enabled); }

bool InputMapper::IsInputEnabled() { return InputEvents::IsInputEnabled(); }

void InputMapper::PostEvent(int32_t code, int32_t kind, float x, float y, Agent *agent, int32_t controller,
                            InputMapper *filterMapper) {
    if (!IsInputEnabled())
        return;
    DCArray<RawEvent> &queue = Queue();
    // A full queue grows by its capacity, at least by 10.
    if (queue.GetSize() == queue.GetCapacity() && !queue.GrowBy(queue.GetCapacity() > 10 ? queue.GetCapacity() : 10))
        return;
    RawEvent *event = queue.Emplace();
    if (event == nullptr)
        return;
    event->mKey = code;
    event->mType = kind;
    event->mX = x;
    event->mY = y;
    event->mController = controller;
    if (WeakPointerID *object = WeakIDOf(agent))
        event->mpObject = object;
    if (filterMapper != nullptr)
        event->mIMAPFilter.Add(filterMapper);
}

int32_t InputMapper::GetQueuedEventCount() { return Queue().GetSize(); }

void InputMapper::DiscardQueuedEvents() { Queue().Clear(); }

const InputMapper::RawEvent *InputMapper::GetQueuedEvent(int32_t index) { return Queue().ElementAt(index); }

void InputMapper::ForgetQueuedFilters() {
    // The entry stays, pointing nowhere: an emptied filter would admit every mapper.
    for (RawEvent &event : Queue())
        for (InputMapper *&entry : event.mIMAPFilter)
            if (entry == this)
                entry = nullptr;
}

FunctionBase *InputMapper::MakeCallback(EventCallback callback) { return new Function1<RawEvent>(callback); }

void InputMapper::ResetRolloverStatus() { RolloverAgent().reset(); }

// ---- The dispatch --------------------------------------------------------------------------------

void InputMapper::DispatchEvents() {
    // A script cannot run a dispatch from inside one; an engine call that tried would deliver
    // events twice.
    if (gDispatching)
        return;
    gDispatching = true;

    // The devices, which may post.
    GameController::PollGamepad();
    DeviceCursors::ReadRawInput();
    DeviceCursors::PostDeviceCursorMoves();
    if (GetInputHooks().mpUpdateCursorPositions != nullptr)
        GetInputHooks().mpUpdateCursorPositions();

    DCArray<RawEvent> &queue = Queue();
    // Input off: the queue goes unseen; pending mappers wait and rollover is not tracked.
    if (!IsInputEnabled()) {
        queue.Clear();
        gDispatching = false;
        return;
    }

    // Pending mappers join, each told of the agent the pointer is already over.
    const bool hasWindow = GameWindow::Get() != nullptr;
    while (InputMapper *mapper = InputMapperLists::Pending().GetHead()) {
        InputMapperLists::MoveToActive(mapper);
        if (Agent *over = hasWindow ? AgentOf(RolloverAgent()) : nullptr) {
            const Vector2 position = InputCursors::GetCursorObjectPosition(0);
            PostEvent(eInputMouseRollover, eInputBegin, position.x, position.y, over, -1, mapper);
        }
    }

    // Rollover: the agent under cursor 0.
    if (hasWindow) {
        int x = 0, y = 0;
        InputCursors::GetCursorDevicePos(0, x, y);
        const Vector2 position = GameWindow::PixelToNormalised(static_cast<float>(x), static_cast<float>(y));
        Agent *picked = GameWindow::PickAgent(x, y, true);
        if (WeakIDOf(picked) == nullptr)
            picked = nullptr; // an agent the queue cannot hold counts as none
        Agent *old = AgentOf(RolloverAgent());
        if (picked != nullptr && picked != old) {
            if (old != nullptr)
                PostEvent(eInputMouseRollover, eInputEnd, position.x, position.y, old, -1, nullptr);
            RolloverAgent() = WeakIDOf(picked);
            PostEvent(eInputMouseRollover, eInputBegin, position.x, position.y, picked, -1, nullptr);
        } else if (picked == nullptr && old != nullptr) {
            PostEvent(eInputMouseRollover, eInputEnd, position.x, position.y, old, -1, nullptr);
            RolloverAgent().reset();
        }
    }

    // Every event to every active mapper, in list order; the count is read anew after each
    // event, so events posted meanwhile are delivered in this pass.
    InputMapper *&cursor = InputMapperLists::DispatchCursor();
    for (int32_t i = 0; i < queue.GetSize(); ++i) {
        const RawEvent event(queue[i]);
        cursor = InputMapperLists::Active().GetHead();
        while (InputMapper *mapper = cursor) {
            // The cursor moves on first: a mapper that leaves the list meanwhile moves it again.
            cursor = LinkedList<InputMapper, 0>::Next(mapper);
            mapper->CallScriptFunction(event);
        }
    }
    cursor = nullptr;

    // The queue empties; its storage stays.
    queue.Clear();
    gDispatching = false;
}

void InputMapper::CallScriptFunction(const RawEvent &event) {
    if (!mbActive || !FilterAdmits(event.mIMAPFilter, this))
        return;
    // A cached mapper stays loaded while the scripts below run.
    HandleLock<InputMapper> lock;
    if (mpObjectInfo != nullptr)
        lock.SetObjectInfo(mpObjectInfo);

    Agent *agent = AgentOf(event.mpObject);
    for (int32_t index = 0; index < mMappedEvents.GetSize(); ++index) {
        EventMapping *mapping = &mMappedEvents[index];
        if (mapping->mInputCode != event.mKey || mapping->mEvent != event.mType)
            continue;
        String substituted;
        const String *name = &mapping->mScriptFunction;
        if (agent != nullptr && name->find("<AGENT>") != String::npos) {
            substituted = SubstituteAgent(*name, agent);
            name = &substituted;
        }
        // A name made from the event's agent names another function for each agent: it is looked
        // up for this event alone, never cached for the mapping.
        int eventRef = 0;
        if (mHandlers.IsEmpty()) {
            if (name == &substituted)
                eventRef = ScriptManager::GetFunctionReference(*name);
            else if (mapping->mFunctionRef == 0)
                mapping->mFunctionRef = ScriptManager::GetFunctionReference(*name);
        }
        const int functionRef = name == &substituted ? eventRef : mapping->mFunctionRef;

        ScriptInputEvent scriptEvent;
        scriptEvent.mCode = mapping->mInputCode;
        scriptEvent.mType = mapping->mEvent;
        scriptEvent.mX = event.mX;
        scriptEvent.mY = event.mY;
        scriptEvent.mpAgent = agent;
        scriptEvent.mController =
            mapping->mControllerIndexOverride != -1 ? mapping->mControllerIndexOverride : event.mController;

        if (!mHandlers.IsEmpty()) {
            // The scripts may add or remove handlers and rename the mapping: walk a copy, and call
            // only handlers that are still held.
            // A mapper rarely holds more than a few handlers: their copy stays on the stack then.
            const String method = *name;
            constexpr int kHandlersOnStack = 8;
            int onStack[kHandlersOnStack];
            DCArray<int> onHeap;
            int count = 0;
            for (int ref : mHandlers) {
                if (ref == -1)
                    continue;
                if (count < kHandlersOnStack)
                    onStack[count] = ref;
                else
                    onHeap.Add(ref);
                ++count;
            }
            for (int i = 0; i < count; ++i) {
                const int ref = i < kHandlersOnStack ? onStack[i] : onHeap[i - kHandlersOnStack];
                if (mHandlers.Contains(ref))
                    ScriptManager::CallInputHandlerMethod(scriptEvent, ref, method);
            }
        } else if (functionRef != 0) {
            ScriptManager::CallInputFunction(functionRef, scriptEvent);
        }
        if (eventRef != 0)
            ScriptManager::ReleaseReference(eventRef);

        // The scripts may have moved or removed mappings.
        mapping = mMappedEvents.ElementAt(index);
        if (mapping == nullptr)
            break;
        for (FunctionBase *callback = mapping->mCallbacks.GetHead(); callback != nullptr;
             callback = LinkedList<FunctionBase, 0>::Next(callback))
            callback->Call(const_cast<RawEvent *>(&event), GetMetaClassDescription<RawEvent>());
    }
}
