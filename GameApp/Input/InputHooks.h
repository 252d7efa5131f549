// What the input dispatch and the input devices need of the subsystems that are built on top of
// the application (the scene's agents and cursor objects) and of the application loop (the
// system pointer's visibility). Those subsystems install the entries they own at start-up; the
// game window's own entries (picking, cursor-object positions, the multiple-cursors switch) are
// reached through GameWindowServices, and an agent's name through the script hooks.
// Invariant: every entry may be null, and a null entry does the least its step needs: no agent
// (events then carry none and rollover finds none), no cursor objects to update, the device
// cursors numbered from 0 by themselves, the pointer's visibility left as it is.
#pragma once

class Agent;
class WeakPointerID;

struct InputHooks {
    // ---- Agents (the scene) -----------------------------------------------------------------
    // The weak-pointer identity of an agent, which queued events hold so that an agent deleted
    // before the dispatch reads as gone; and the agent of an identity.
    WeakPointerID *(*mpAgentToWeakID)(Agent *agent) = nullptr;
    Agent *(*mpWeakIDToAgent)(WeakPointerID *object) = nullptr;

    // ---- Cursor objects (the scene's cursor module) ----------------------------------------
    // Copies the game window's cursor positions into the cursor objects (start of a dispatch).
    void (*mpUpdateCursorPositions)() = nullptr;
    // The index of the first cursor object, and a new cursor object appended to the list (its
    // index).
    int (*mpGetFirstCursorIndex)() = nullptr;
    int (*mpCreateCursor)() = nullptr;

    // ---- The application loop ----------------------------------------------------------------
    // Shows or hides the system pointer and keeps the loop's record of it in step.
    void (*mpSetSystemCursorVisible)(bool visible) = nullptr;
};

// The installed hooks (all null until a subsystem installs them).
InputHooks &GetInputHooks();
