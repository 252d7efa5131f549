// What the layers below reach the scenes through, installed once at start-up (the executable's
// main does it before the engine runs): the frame's scene-list, agent and render-preparation
// steps and the closing of every scene at shutdown (EngineSubsystems), agents as the script
// layer sees them (ScriptHooks), agents held weakly by queued input events (InputHooks), agents'
// property sets for the game logic (GameLogicAgentHooks), and the scene module's attach routine.
// Invariant: installing twice installs the same entries.
#pragma once

void InstallSceneSubsystem();
