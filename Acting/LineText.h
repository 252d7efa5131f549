// The markup of dialog line text: acting commands between "{" and "}", remarks that are not
// spoken between "[" and "]", and items of the form key ":" value, such as a hidden line id.
// These utilities find the character ranges of delimited spans, collect their inner texts, strip
// them (exactly, or for display with the spaces around each span collapsed), split and join
// key/value items and read a hidden numeric line id.
//
// A span starts at an opening delimiter and ends at the first closing delimiter after it
// (delimiters compared ignoring ASCII letter case); an opening delimiter inside a span is
// ordinary text and a span left open at the end is dropped. Ranges are inclusive, ascending and
// never overlap. Null or empty delimiters find no span. Main thread only (the id messages go to
// the console).
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Math/Range.h"
#include "Core/String.h"

// The inclusive ranges of the text's spans, in order (the output is emptied first).
void FindDelimitedRanges(const char *text, DCArray<Range> &out, const char *open, const char *close);
// The inner texts of the spans (without their delimiters); their ranges go to `ranges` when given.
void GetDelimitedStrings(const String &text, DCArray<String> &out, const char *open, const char *close,
                         DCArray<Range> *ranges = nullptr);
// The text without its spans; nothing else changes. A copy when a delimiter is null.
String StripDelimitedText(const String &text, const char *open, const char *close);

// Display forms: the spans removed with String::RemoveDelimited (the spaces on both sides of a
// removed span shrink to one, or two after a '.'), then " \t\r\n" trimmed from both ends.
void StripBracketMarkup(String &text);
void StripBraceMarkup(String &text);
// The "[" spans, then the "{" spans, then one trim.
void StripTextMarkup(String &text);

// Splits at the first ':' into the trimmed key and value; true only when neither side was empty
// before trimming. Both outputs start empty.
bool SplitKeyValue(const String &item, String &key, String &value);
String JoinKeyValue(const String &key, const String &value);

// The integer value of the one span item whose key equals `key` (letter case ignored); -1 when
// there is none, when there are two ("more than one hidden ID") or when the value is not a
// number ("cannot convert"); both faults are reported on the channel "Dialog System".
int32_t GetHiddenLineID(const String &text, const String &key, const char *open, const char *close);
