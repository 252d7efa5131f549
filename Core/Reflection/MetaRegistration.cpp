// The phase loop of the start-up registration.
#include "Core/Reflection/MetaRegistration.h"

// Finishes each phase across the whole list before starting the next, so two entries make six
// calls; null entries are skipped, and a count of zero or less calls nothing.
void RunMetaRegistrations(const MetaSubsystemRegistration *registrations, int count) {
    for (MetaRegistrationPhase phase :
         {MetaRegistrationPhase::eOperations, MetaRegistrationPhase::eTypes, MetaRegistrationPhase::eResources})
        for (int i = 0; i < count; ++i)
            if (registrations[i] != nullptr)
                registrations[i](phase);
}
