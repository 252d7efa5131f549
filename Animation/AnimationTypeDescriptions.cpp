// The animation system's registration.
#include "Animation/AnimationTypeDescriptions.h"

#include "Animation/Chores/Animation.h"
#include "Resource/ObjCache/Handle.h"

void InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<DCArray<Ptr<AnimationValueInterfaceBase>>>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Animation, Handle<Animation>, HandleLock<Animation>>();
        break;
    }
}
