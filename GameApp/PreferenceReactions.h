// What the engine subsystems do when a preference key changes: the sound system's volume and mix
// factors, the renderer's scaled frame buffer, the language database and the localised folders,
// the graph dialogs' switches. Each subsystem installs its entries when it starts; the preference
// callbacks call an entry only when it is installed (the value is still kept in the set).
// Invariant: the callbacks read the entries at the moment they run, so a subsystem that starts after
// the preferences were configured still hears every later change.
#pragma once

#include "Core/String.h"

class PropertySet;
template <class T> class Handle;

struct PreferenceReactions {
    // Channels of the volume and mix factors: 0 master, 1 voice, 2 sound, 3 music, 4 ambient.
    void (*mSetVolume)(int channel, float value) = nullptr;
    void (*mSetAudioMix)(int channel, float value) = nullptr;
    void (*mSetScaledFrameBufferEnabled)(bool on) = nullptr;
    void (*mSetScaledFrameBufferFactor)(float factor) = nullptr;
    void (*mSetCurrentLanguageDatabase)(const String &name) = nullptr;
    void (*mEnableLocalizedDirectories)(const String &language) = nullptr;
    void (*mRefreshDialogLanguages)(const String &language) = nullptr;
    void (*mSetDialog20Enabled)(bool on) = nullptr;
    bool (*mIsDialog20Enabled)() = nullptr;
    void (*mSetDialogDebugging)(bool on) = nullptr;
    void (*mSetChoicePresentation)(const Handle<PropertySet> &properties) = nullptr;
    // Whether a name is a language of the localisation code (the engine's 15 names without it).
    bool (*mIsLanguageName)(const String &name) = nullptr;
};

namespace PreferenceHooks {

void Install(const PreferenceReactions &reactions);
const PreferenceReactions &Get();

} // namespace PreferenceHooks
