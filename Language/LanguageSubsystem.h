// What the engine reaches the language code through, installed once at start-up (the executable's
// main does it before the engine runs): reaching the current language database at start-up,
// unpinning it and letting go of it at shutdown (EngineSubsystems); the preference keys "Game
// Language Database" and "Game Language" and the test of language names (PreferenceReactions).
// Invariant: installing twice installs the same entries; the other entries stay as they were.
#pragma once

void InstallLanguageSubsystem();
