// Message boxes: the start-up error boxes, the fatal-error box and the command-line warning.
// Each box is also written to standard error, so that a game without a display (or one whose
// box nobody sees) still leaves the message where it can be read. A box is shown on screen only
// when a display is available; tests install a sink that receives boxes instead of showing them.
// Invariant: a box call returns only after the box was closed (or at once when none is shown).
#pragma once

#include <cstdint>
#include <string>

namespace PlatformMessageBox {

// The original platform's style bits that matter here.
constexpr uint32_t MB_OK = 0x0000;
constexpr uint32_t MB_ICONEXCLAMATION = 0x0030;
constexpr uint32_t MB_ICONWARNING = 0x0030;
constexpr uint32_t MB_TASKMODAL = 0x2000;

void Show(const std::string &text, const std::string &caption, uint32_t style);

using Sink = void (*)(const std::string &text, const std::string &caption, uint32_t style, void *context);
// Boxes go to the sink (null restores showing them); answers the previous sink.
Sink SetSink(Sink sink, void *context, void **previousContext = nullptr);

} // namespace PlatformMessageBox
