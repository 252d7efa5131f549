// The list of the subsystems' registrations, in layer order.
#include "Types/TypeRegistration.h"

#include "Core/Reflection/IntrinsicOps.h"
#include "Acting/ActingTypeDescriptions.h"
#include "Animation/AnimationTypeDescriptions.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Dialog/DialogTypeDescriptions.h"
#include "GameApp/GameAppTypeDescriptions.h"
#include "Language/LanguageTypeDescriptions.h"
#include "Movement/MovementTypeDescriptions.h"
#include "Render/RenderTypeDescriptions.h"
#include "Resource/ResourceTypeDescriptions.h"
#include "Scene/SceneTypeDescriptions.h"
#include "Script/ScriptTypeDescriptions.h"
#include "Sound/SoundTypeDescriptions.h"
#include "Types/AnimatedValueTypeDescriptions.h"

void InitializeAllMetaClassDescriptions() {
    static const MetaSubsystemRegistration kRegistrations[] = {
        &InitializeCoreMetaClassDescriptions,
        &InitializeResourceMetaClassDescriptions,
        &InitializeScriptMetaClassDescriptions,
        &InitializeGameAppMetaClassDescriptions,
        // The subsystems above the application, in their order: render device, animation,
        // the animated values of every animatable type, movement, sound, language, dialogs, scenes,
        // acting.
        &InitializeRenderMetaClassDescriptions,
        &InitializeAnimationMetaClassDescriptions,
        &InitializeAnimatedValueRegistration,
        &InitializeMovementMetaClassDescriptions,
        &InitializeSoundMetaClassDescriptions,
        &InitializeLanguageMetaClassDescriptions,
        &InitializeDialogMetaClassDescriptions,
        &InitializeSceneMetaClassDescriptions,
        &InitializeActingMetaClassDescriptions,
    };
    RunMetaRegistrations(kRegistrations);
}
