// What the layers below reach the animation system through, installed once at start-up (the
// executable's main does it before the engine runs): the playback controllers' frame pass, their
// zero-time sweep, killing them all at shutdown and the resume mark on their roots, and the
// animation managers' step (EngineSubsystems); a controller's use count, its end list and the
// zero-time sweep as the script layer needs them for waiting threads and its own shutdown
// (ScriptHooks). Installing also makes the one idle manager, which lives until the program's
// exit calls ShutdownAnimationSubsystem.
// Invariant: installing twice installs the same entries.
#pragma once

void InstallAnimationSubsystem();
// At the program's exit: the idle manager goes, with its groups.
void ShutdownAnimationSubsystem();
