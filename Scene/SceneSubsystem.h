// What the layers below reach the scenes through, installed once at start-up (the executable's
// main does it before the engine runs): the frame's scene-list, agent and render-preparation
// steps, the closing of every scene and the deletion of the fixed cameras at shutdown
// (EngineSubsystems), the cameras' new aspect after a window resize (GameWindowServices), agents
// as the script layer sees them (ScriptHooks), agents held weakly by queued input events
// (InputHooks), agents' property sets for the game logic (GameLogicAgentHooks), and the attach
// routines of the scene and camera modules, and what save games need of the agents
// (SaveGameHooks).
// Invariant: installing twice installs the same entries.
#pragma once

void InstallSceneSubsystem();
// The save games' entries for agents (part of InstallSceneSubsystem).
void InstallSceneSaveGameHooks();
