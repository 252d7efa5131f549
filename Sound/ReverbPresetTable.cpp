// The reverb preset table.
#include "Sound/ReverbPresetTable.h"

namespace {

// Position is the only link between a name and its properties: entry i pairs kNames[i] with the
// layer's standard preset i, so a reordered name would label another preset's reverb. A name left
// out at the end would compile and leave a null mpName.
const char *const kNames[ReverbPresetTable::kEntryCount] = {
    "Off",         "Generic",     "Padded Cell",      "Room",      "Bathroom",       "Living Room", "Stone Room",
    "Auditorium",  "Concert Hall", "Cave",            "Arena",     "Hangar",         "Carpeted Hallway",
    "Hallway",     "Stone Corridor", "Alley",         "Forest",    "City",           "Mountains",   "Quarry",
    "Plain",       "Parking Lot", "Sewer Pipe",       "Underwater", "Drugged",       "Dizzy",       "Psychotic",
};

struct Table {
    ReverbPresetTableEntry entries[ReverbPresetTable::kEntryCount];
    Table() {
        for (int i = 0; i < ReverbPresetTable::kEntryCount; ++i)
            entries[i] = ReverbPresetTableEntry{kNames[i], *FMOD_GetStandardReverbPreset(i)};
    }
};

} // namespace

const ReverbPresetTableEntry *ReverbPresetTable::Get(int preset) {
    // The language runs this initialisation once, even when threads race here; callers may keep
    // the returned pointer, since the table isn't rebuilt.
    static const Table sTable;
    return preset >= 0 && preset < kEntryCount ? &sTable.entries[preset] : nullptr;
}
