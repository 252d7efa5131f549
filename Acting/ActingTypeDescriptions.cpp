// The acting system's registration.
#include "Acting/ActingTypeDescriptions.h"

#include "Acting/ActingCommands.h"
#include "Acting/ActingOverridablePropOwner.h"
#include "Acting/ActingPalette.h"
#include "Acting/ActingPaletteClass.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/Handle.h"

void InitializeActingMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<ActingOverridablePropOwner, ResourceGroups, ActingResource, ActingPalette::EnumActiveDuring,
                          ActingPalette::EnumEndRelativeTo, ActingPalette, ActingPaletteGroup, ActingPaletteClass,
                          DCArray<Ptr<ActingResource>>, DCArray<Ptr<ActingPalette>>, DCArray<Ptr<ActingPaletteGroup>>,
                          DCArray<Ptr<ActingPaletteClass>>, DCArray<ActingPaletteClass>, StyleGuideRef, DArray<bool>,
                          ActingCommandSequence::Context,
                          ActingCommandSequence, DCArray<ActingCommandSequence::Context>, Range, DCArray<Range>>();
        // The classic dialogs' per-actor style-guide overrides, keyed by actor name.
        MetaRegisterTypes<Map<String, StyleGuideRef>>();
        // The records read by serialisers of their own would otherwise count as possibly empty,
        // letting an array of them stored by value (a guide of the older form, a key of an
        // override set) claim up to the empty-entry limit whatever the bytes left.
        SetMinimumSerializedSize(GetMetaClassDescription<ActingResource>(), ActingResource::kMinStoredBytes);
        SetMinimumSerializedSize(GetMetaClassDescription<ActingPalette>(), ActingPalette::kMinStoredBytes);
        SetMinimumSerializedSize(GetMetaClassDescription<ActingPaletteGroup>(), ActingPaletteGroup::kMinStoredBytes);
        SetMinimumSerializedSize(GetMetaClassDescription<ActingPaletteClass>(), ActingPaletteClass::kMinStoredBytes);
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<StyleGuide, Handle<StyleGuide>, Map<Handle<StyleGuide>, Handle<StyleGuide>>, StyleGuideMapper,
                          Handle<StyleGuideMapper>, ActorAgentMapper, Handle<ActorAgentMapper>>();
        break;
    }
}
