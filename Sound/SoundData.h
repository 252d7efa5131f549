// SoundData: the sound resource type. Sound files ("wav", "ogg", ...) are not meta streams: the
// type has no member list and no serialiser of its own, and no extension; the type lookup by
// extension answers it for the sound extensions. The sound system gives it its fields, its load
// and its playback; what exists here is the type that other records name (a language resource's
// voice handle, the computed value of a sound handle).
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

class SoundData {
public:
    static constexpr const char kMetaTypeName[] = "class SoundData";
};
