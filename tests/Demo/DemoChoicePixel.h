// The pixel of the game window (800 x 450) in the middle of the first choice the keeper's talk
// offers ("1. Ask about the archive", on the text agent "choice_1"), where the engine process test
// clicks it through the X server. The in-process talk test works out the choice's panel from the
// font's advances and the courtyard's camera and checks that this pixel lies inside it and inside
// the agent's selection box. The second choice stands 0.29 lower in the courtyard, its line 29
// pixels further down (the camera's projection of the two places, as the first's is worked out);
// the process test of the classic dialogs clicks it there.
#pragma once

namespace demo_test {

constexpr int kFirstChoicePixelX = 460;
constexpr int kFirstChoicePixelY = 64;
constexpr int kSecondChoicePixelX = 459;
constexpr int kSecondChoicePixelY = 93;

} // namespace demo_test
