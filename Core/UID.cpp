// Unique-id generators and owners and their descriptions.
#include "Core/UID.h"

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"

namespace UID {

int32_t Generator::GetNextUniqueID(bool advance) {
    // Testing before the id is read keeps the increment below from overflowing: 0x7FFFFFFE is
    // handed out and 0x7FFFFFFF stored, then the next call restarts at 1. A stored 0 or negative
    // value restarts too, and the reset sticks even when advance is false.
    if (miNextUniqueID >= kWrapID || miNextUniqueID < 1) {
        ConsoleOut(0) << "Wrapping unique ID generator around to beginning...\n";
        miNextUniqueID = 1;
    }
    const int32_t id = miNextUniqueID;
    if (advance)
        ++miNextUniqueID;
    return id;
}

// The class is fixed here, so a derived type that does not override this answers with the
// Generator description.
MetaClassDescription *Generator::GetObjectMetaClassDescription() const { return GetMetaClassDescription<Generator>(); }
MetaClassDescription *Owner::GetObjectMetaClassDescription() const { return GetMetaClassDescription<Owner>(); }

// Both classes have a virtual table, so their fields' offsets are taken from live objects.
void Generator::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNext;
    const Generator probe;
    MetaBuilder<Generator>(pDesc).Member<int32_t>(sNext, "miNextUniqueID",
                                                  ContainerMeta::OffsetOf(probe, &Generator::miNextUniqueID));
}

void Owner::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sId;
    // Default construction draws nothing from a generator, so describing the type uses up no id.
    const Owner probe;
    MetaBuilder<Owner>(pDesc).Member<int32_t>(sId, "miUniqueID", ContainerMeta::OffsetOf(probe, &Owner::miUniqueID),
                                              eMetaMemberEditorOnly);
}

} // namespace UID
