// The style-guide map and its lookup.
#include "Acting/StyleGuideMapper.h"

#include "Acting/ActingPrefs.h"
#include "Acting/StyleGuide.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Resource/PropertySet/PropertySet.h"

// Finds a substitute guide in four steps: the preferences, the map's name in them, the map
// resource, and the entry for the guide. A step that finds nothing ends in an empty handle, which
// StyleGuideRef::ApplyStyleGuideOverride takes as no substitute.
Handle<StyleGuide> StyleGuideMapper::FindOverride(const Handle<StyleGuide> &guide) {
    PropertySet *prefs = ActingPrefs::GetPrefs();
    if (prefs == nullptr)
        return Handle<StyleGuide>();
    String name;
    if (!prefs->GetKeyValue<String>(GetActingPrefKeys().mStyleGuideOverrideMap, name, 1)) {
        ConsoleOut(0) << "warning: style guide map not specified in prefs\n";
        return Handle<StyleGuide>();
    }
    Handle<StyleGuideMapper> map(name);
    StyleGuideMapper *mapper = map.GetObject();
    // A named map that yields no object gives no warning here.
    if (mapper == nullptr)
        return Handle<StyleGuide>();
    const Handle<StyleGuide> *found = mapper->mStyleGuideMap.GetValue(guide);
    // Returned by value, since found points into the map's own storage.
    return found != nullptr ? *found : Handle<StyleGuide>();
}

void StyleGuideMapper::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sMap;
    const StyleGuideMapper probe;
    MetaBuilder<StyleGuideMapper>(pDesc)
        .Extension("sgm")
        .Member<Map<Handle<StyleGuide>, Handle<StyleGuide>>>(
            sMap, "mStyleGuideMap", ContainerMeta::OffsetOf(probe, &StyleGuideMapper::mStyleGuideMap));
}
