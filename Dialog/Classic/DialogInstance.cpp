// The classic dialog instances' id record and current id.
#include "Dialog/Classic/DialogInstance.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

namespace {
int32_t gDialogInstanceCurrentID = -1;
} // namespace

int32_t DialogInstance::GetCurrentInstanceID() { return gDialogInstanceCurrentID; }
void DialogInstance::SetCurrentInstanceID(int32_t id) { gDialogInstanceCurrentID = id; }
bool DialogInstance::HidesSubtitles(int32_t) { return false; }

Map<String, String> &DialogInstance::GetAgentNameOverrides() {
    static Map<String, String> sOverrides;
    return sOverrides;
}

void DialogInstance::InstanceID::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID;
    MetaBuilder<InstanceID>(pDesc).Member<int32_t>(sID, "mID", offsetof(InstanceID, mID));
}
