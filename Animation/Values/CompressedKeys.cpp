// What every first-generation compressed key track shares.
#include "Animation/Values/CompressedKeys.h"

#include "Animation/Values/PackedStreams.h"
#include "Core/Console.h"

// Builds the class name for a damaged track's console line by putting the value type's name
// between the brackets, which stay empty for a null type.
void ReportDamagedCompressedKeys(const AnimationLoadContext &context, MetaClassDescription *valueType,
                                 const char *what) {
    const String valueName = valueType != nullptr ? valueType->GetTypeName() : String();
    const String trackClass = String("CompressedKeys<") + valueName + ">";
    PackedStreams::ReportDamagedTrack(trackClass.c_str(), context, what);
}
