// The pixel of the game window (800 x 450) in the middle of the first choice the keeper's talk
// offers ("1. Ask about the archive", on the text agent "choice_1"), where the engine process test
// clicks it through the X server. The in-process talk test works out the choice's panel from the
// font's advances and the courtyard's camera and checks that this pixel lies inside it and inside
// the agent's selection box.
#pragma once

namespace demo_test {

constexpr int kFirstChoicePixelX = 191;
constexpr int kFirstChoicePixelY = 153;

} // namespace demo_test
