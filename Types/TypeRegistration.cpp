// The list of the subsystems' registrations, in layer order.
#include "Types/TypeRegistration.h"

#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaRegistration.h"
#include "GameApp/GameAppTypeDescriptions.h"
#include "Resource/ResourceTypeDescriptions.h"

void InitializeAllMetaClassDescriptions() {
    static const MetaSubsystemRegistration kRegistrations[] = {
        &InitializeCoreMetaClassDescriptions,
        &InitializeResourceMetaClassDescriptions,
        &InitializeGameAppMetaClassDescriptions,
    };
    RunMetaRegistrations(kRegistrations);
}
