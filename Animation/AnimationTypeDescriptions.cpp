// The animation system's registration.
#include "Animation/AnimationTypeDescriptions.h"

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/Animation.h"
#include "Animation/Chores/PhonemeKey.h"
#include "Animation/Chores/PlaybackController.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/SingleQuaternionValue.h"
#include "Animation/Values/SingleVector3Value.h"
#include "Resource/ObjCache/Handle.h"

namespace {

// Operation 48 (a computed-value holder) on the animation system's value types; the core's
// value types get theirs from the core.
template <class... T> void InstallComputedValueCreators() {
    (InstallMetaOperation<T, eMetaOpCreateComputedValue>(GetMetaClassDescription<T>(),
                                                         &ComputedValueDerived<T>::MetaOperation_CreateComputedValue),
     ...);
}

} // namespace

void InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        InstallComputedValueCreators<AnimOrChore, PhonemeKey>();
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<DCArray<Ptr<AnimationValueInterfaceBase>>, SingleVector3Value, SingleQuaternionValue,
                          AnimatedValueInterface<Transform>, AnimatedValueInterface<K7NormalSample>,
                          AnimatedValueInterface<Handle<Chore>>, PlaybackController>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Animation, Handle<Animation>, HandleLock<Animation>>();
        break;
    }
}
