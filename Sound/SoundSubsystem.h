// What the engine reaches the sound system through, installed once at start-up (the executable's
// main does it before the engine runs): its start, frame step, shutdown and the master mute of
// the application pause (EngineSubsystems), and the preference keys' volume and mix factors
// (PreferenceReactions).
// Invariant: installing twice installs the same entries; the other preference reactions stay.
#pragma once

void InstallSoundSubsystem();
