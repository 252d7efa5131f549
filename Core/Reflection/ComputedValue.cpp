// Operation 48 of the core's animatable value types.
#include "Core/Reflection/ComputedValue.h"

namespace {

// The comma fold expands to one install per listed type, in list order, each pairing a type's own
// description with its own holder's creator.
template <class... T> void InstallCreators() {
    (InstallMetaOperation<T, eMetaOpCreateComputedValue>(GetMetaClassDescription<T>(),
                                                         &ComputedValueDerived<T>::MetaOperation_CreateComputedValue),
     ...);
}

} // namespace

void InstallComputedValueOperations() { InstallCreators<Vector3, Quaternion, Transform, float, int, bool, String, Color>(); }
