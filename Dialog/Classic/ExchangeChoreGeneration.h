// Exchange chore generation: an offline pass that rebuilds the chore of a classic dialog exchange
// from its lines (DialogExchange::GenerateChoreContents and the two agent passes, declared with
// the exchange). The chore gets one agent per speaking agent and one "langres" track per line
// that has a language record, laid out one after another: a gap of 0.25..0.35 s (the C runtime's
// rand) between plain lines, or the pause commands ("{pause}", "{pause 2}") written in the texts;
// then the speaking agents are bound to their actors and the chore is saved over its file.
//
// Nothing in the game runs it: tools and the demo's build step do. Main thread only; the
// generation touches only the exchange, its lines, the chore resource and the console.
#pragma once

#include "Core/String.h"

class DialogResource;

namespace ExchangeChoreGeneration {

// The preference that gives a pause command without "pausetime" its length (1 s without it).
constexpr const char kPauseDefaultKey[] = "Acting-Command Pause Default Length";
constexpr float kDefaultPause = 1.0f;
// A command within this of the text's start leads the line in.
constexpr double kLeadInEpsilon = 9.999999974752427e-07;
// The gap between two lines without pause commands.
constexpr float kGapMin = 0.25f;
constexpr float kGapMax = 0.35f;
// A line after pause time starts at least this long after the previous line's start.
constexpr float kMinStartStep = 0.011f;

// Whether the file the name resolves to lies inside an archive (which cannot be written).
bool IsInArchive(const String &fileName);

// Generates the chore of every exchange of the resource that names one, in exchange id order.
// Answers the number of chores that failed; `generated` gets the number generated.
int GenerateAll(DialogResource &resource, int *generated = nullptr);

} // namespace ExchangeChoreGeneration
