// The resource layer's registration.
#include "Resource/ResourceTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Core/Containers/List.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/Rules.h"

void InitializeResourceMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        InstallResourceMetaOperationDefaults();
        break;
    case MetaRegistrationPhase::eTypes:
        // The resource layer's entry of the engine's type list, then its other described types.
        MetaRegisterTypes<DCArray<Handle<PropertySet>>, DCArray<Handle<Rules>>, StringFilter>();
        MetaRegisterTypes<HandleBase, HandleObjectInfo, PropertySet::KeyInfo, List<Handle<PropertySet>>,
                          HandleLock<PropertySet>>();
        // The rules' records and the containers that hold them.
        MetaRegisterTypes<Rule, LogicGroup, LogicGroup::LogicItem, Map<String, LogicGroup::LogicItem>,
                          DCArray<LogicGroup>, Rule *, Map<String, Rule *>>();
        break;
    case MetaRegistrationPhase::eResources:
        // Each resource type followed by its handle. (The handle's operation 7, which makes an
        // animation mixer, comes with the animation mixers.)
        MetaRegisterTypes<PropertySet, Handle<PropertySet>, Rules, Handle<Rules>>();
        break;
    }
}
