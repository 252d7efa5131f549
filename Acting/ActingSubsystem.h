// The acting system's entries in the engine's hook table and its agent module.
#pragma once

// Every acting status is deleted at shutdown and when all scenes close; agents that inherit
// "module_style.prop" get a Style module at set-up.
void InstallActingSubsystem();
