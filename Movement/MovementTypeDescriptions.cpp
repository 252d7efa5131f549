// The movement subsystem's registration.
#include "Movement/MovementTypeDescriptions.h"

#include "Movement/Mover.h"
#include "Movement/PathMover.h"
#include "Movement/FootSteps.h"
#include "Movement/PathTo.h"
#include "Movement/Physics.h"
#include "Movement/WalkAnimator.h"
#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/Handle.h"

void InitializeMovementMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        // The agent modules.
        MetaRegisterTypes<Mover, PathTo, WalkAnimator, PathMover, FootSteps>();
        // The script-driven move state (object data of a moving agent's node).
        MetaRegisterTypes<Physics::State>();
        break;
    case MetaRegistrationPhase::eResources:
        // The walk boxes with their records, the arrays that hold them and the handle.
        MetaRegisterTypes<WalkBoxes::Edge, SArray<WalkBoxes::Edge, 3>, WalkBoxes::Tri, WalkBoxes::Vert, WalkBoxes::Quad,
                          DCArray<WalkBoxes::Tri>, DCArray<WalkBoxes::Vert>, DCArray<WalkBoxes::Quad>, WalkBoxes,
                          Handle<WalkBoxes>>();
        break;
    }
}
