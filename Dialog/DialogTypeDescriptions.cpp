// The dialog systems' registration.
#include "Dialog/DialogTypeDescriptions.h"

#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Graph/Dlg.h"
#include "Resource/ObjCache/Handle.h"

void InitializeDialogMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
    case MetaRegistrationPhase::eTypes:
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Handle<DialogResource>>();
        MetaRegisterTypes<Dlg, Handle<Dlg>>();
        break;
    }
}
