// The side of the declared-only controller test that sees PlaybackController.
#include <cstdint>

#include "Animation/Playback/PlaybackController.h"

PlaybackController *NewDeclaredOnlyTestController() { return PlaybackController::New(); }

int32_t DeclaredOnlyTestControllerCount(PlaybackController *controller) { return controller->GetRefCount(); }

void KillDeclaredOnlyTestControllers() { PlaybackController::KillAll(); }
