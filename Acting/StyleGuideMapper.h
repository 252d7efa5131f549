// StyleGuideMapper: the style-guide map ("sgm" resource), which lets a game substitute one style
// guide for another without touching the dialogs and agents that name the first. The preference
// "Style Guide Override Map" names the map in force; FindOverride reads it and reaches the map
// through the object cache on every call, so a change of the preference counts at the next call.
//
// Stored form: the member walk of its one member, the map (an int32 count, then per entry in
// ascending order of the key's resource name the key's and the value's names).
//
// Invariant: keys compare by resource name, byte for byte (letter case counts). A key read from a
// file keeps the name it was stored with, so keys that differ only in letter case stay separate
// entries and are written back as they were (the map reads its handle keys as stored names); a
// key in capitals matches no guide the cache names, as the cache names every guide in lower case.
// Main thread only.
#pragma once

#include "Core/Containers/Map.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Resource/ObjCache/Handle.h"

class StyleGuide;

class StyleGuideMapper {
public:
    static constexpr const char kMetaTypeName[] = "class StyleGuideMapper";

    // The substitute of the guide from the map the preferences name; the empty handle when there
    // is none (with a warning when the preference is missing).
    static Handle<StyleGuide> FindOverride(const Handle<StyleGuide> &guide);

    // Extension "sgm"; member "mStyleGuideMap"; no operations of its own.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Map<Handle<StyleGuide>, Handle<StyleGuide>> mStyleGuideMap;
};
