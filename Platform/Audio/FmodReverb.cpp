// The standard reverb presets: "off" and the first 26 presets of OpenAL Soft's preset list, in its
// order (Generic, Padded Cell, Room, ... Dizzy, Psychotic), each with its EAX reverb parameters
// exactly as the list gives them.
#include <AL/efx-presets.h>

#include "Platform/Audio/Fmod.h"

namespace {

// Builds a fixed table of reverb settings once and hands out pointers into it. From copies one EFX
// preset field by field into the layer's own struct and tags it with an environment number;
// PresetTable fills entry 0 from the struct's defaults and the others through From.
// FMOD_GetStandardReverbPreset makes the table on its first call and after that only checks the
// index and looks up. Callers share the entries read-only and must not free them.
FMOD_REVERB_PROPERTIES From(int environment, const EFXEAXREVERBPROPERTIES &p) {
    FMOD_REVERB_PROPERTIES r;
    r.Environment = environment;
    r.Density = p.flDensity;
    r.Diffusion = p.flDiffusion;
    r.Gain = p.flGain;
    r.GainHF = p.flGainHF;
    r.GainLF = p.flGainLF;
    r.DecayTime = p.flDecayTime;
    r.DecayHFRatio = p.flDecayHFRatio;
    r.DecayLFRatio = p.flDecayLFRatio;
    r.ReflectionsGain = p.flReflectionsGain;
    r.ReflectionsDelay = p.flReflectionsDelay;
    r.LateReverbGain = p.flLateReverbGain;
    r.LateReverbDelay = p.flLateReverbDelay;
    for (int i = 0; i < 3; ++i) {
        r.ReflectionsPan[i] = p.flReflectionsPan[i];
        r.LateReverbPan[i] = p.flLateReverbPan[i];
    }
    r.EchoTime = p.flEchoTime;
    r.EchoDepth = p.flEchoDepth;
    r.ModulationTime = p.flModulationTime;
    r.ModulationDepth = p.flModulationDepth;
    r.AirAbsorptionGainHF = p.flAirAbsorptionGainHF;
    r.HFReference = p.flHFReference;
    r.LFReference = p.flLFReference;
    r.RoomRolloffFactor = p.flRoomRolloffFactor;
    r.DecayHFLimit = p.iDecayHFLimit;
    return r;
}

struct PresetTable {
    FMOD_REVERB_PROPERTIES entries[FMOD_STANDARD_REVERB_PRESET_COUNT];
    PresetTable() {
        // One shorter than entries, because "off" has no EFX preset. The initialisers must keep
        // step with the count: too few would leave zero-filled presets at the end, too many would
        // not compile.
        const EFXEAXREVERBPROPERTIES list[FMOD_STANDARD_REVERB_PRESET_COUNT - 1] = {
            EFX_REVERB_PRESET_GENERIC,       EFX_REVERB_PRESET_PADDEDCELL,    EFX_REVERB_PRESET_ROOM,
            EFX_REVERB_PRESET_BATHROOM,      EFX_REVERB_PRESET_LIVINGROOM,    EFX_REVERB_PRESET_STONEROOM,
            EFX_REVERB_PRESET_AUDITORIUM,    EFX_REVERB_PRESET_CONCERTHALL,   EFX_REVERB_PRESET_CAVE,
            EFX_REVERB_PRESET_ARENA,         EFX_REVERB_PRESET_HANGAR,        EFX_REVERB_PRESET_CARPETEDHALLWAY,
            EFX_REVERB_PRESET_HALLWAY,       EFX_REVERB_PRESET_STONECORRIDOR, EFX_REVERB_PRESET_ALLEY,
            EFX_REVERB_PRESET_FOREST,        EFX_REVERB_PRESET_CITY,          EFX_REVERB_PRESET_MOUNTAINS,
            EFX_REVERB_PRESET_QUARRY,        EFX_REVERB_PRESET_PLAIN,         EFX_REVERB_PRESET_PARKINGLOT,
            EFX_REVERB_PRESET_SEWERPIPE,     EFX_REVERB_PRESET_UNDERWATER,    EFX_REVERB_PRESET_DRUGGED,
            EFX_REVERB_PRESET_DIZZY,         EFX_REVERB_PRESET_PSYCHOTIC,
        };
        entries[0] = FMOD_REVERB_PROPERTIES(); // environment -1: no reverb
        // Entry i carries environment i - 1, so entry 1 is Generic with environment 0 and entry 26
        // is Psychotic with environment 25.
        for (int i = 1; i < FMOD_STANDARD_REVERB_PRESET_COUNT; ++i)
            entries[i] = From(i - 1, list[i - 1]);
    }
};

} // namespace

const FMOD_REVERB_PROPERTIES *FMOD_GetStandardReverbPreset(int index) {
    // Built on the first call; C++ makes other threads that arrive meanwhile wait until it is
    // complete.
    static const PresetTable sTable;
    if (index < 0 || index >= FMOD_STANDARD_REVERB_PRESET_COUNT)
        return nullptr;
    return &sTable.entries[index];
}
