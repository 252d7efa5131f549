// The scene renderer's frame step (the least of it so far): once a frame, after the back buffer
// is cleared, every open scene that is not hidden is drawn from its active camera, in the
// open-scene list's order (render priority): its objects add their instances to its main render
// pass, and one bucket draws that pass on the back buffer. Before a scene draws, its light groups count the
// lights that moved or were switched since the last frame, so the lights blocks of its meshes
// keep or renew their cached choice. Scenes without a camera draw nothing; nothing is drawn while
// the device is not ready. After effects, shadows and viewports' own passes come with the scene
// renderer itself.
// Invariant: each scene draws at most once a frame, inside one BeginScene/EndScene pair. Main
// thread only.
#pragma once

#include <cstdint>

namespace SceneRenderer {

// The engine's render step (its two switches are not used yet); answers nothing.
void RenderScenes(bool, bool);
// The scenes drawn by the last RenderScenes (tests, status).
int32_t GetScenesDrawn();

} // namespace SceneRenderer
