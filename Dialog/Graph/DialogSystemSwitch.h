// The switch that says whether the graph dialogs are in use, with the small operations the graph
// dialog code and its script functions share: the script nodes' blocking default, node-type
// names, hidden ids inside line texts, forwarders to the line-text utilities, the fatal-message
// formatters and the tools' writers of the dialog preference and choice-presentation files.
//
// The switch: -1 not yet known (read "Dialog System Version" of "dialog_system_info.prop" on the
// next query; 2 means on), 1 off, 2 on; once on it stays on. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Math/Range.h"
#include "Core/String.h"

class ActingCommandSequence;

bool IsDialog20Enabled();
// On: "Dialog 2.0 Enabled" (once) and the language set-up runs again. Off after on is refused.
void SetDialog20Enabled(bool on);
// The next query reads the file again.
void ResetDialogSystemSwitch();
// Writes the choices' presentation defaults, "module_dlg_choice_presentation.prop" ("Choice
// Display Text", an empty language proxy, and "Choice Icon", an empty texture handle; a module
// set), into `folder` (a path ending in a separator), as the tools write the module sets; false
// when it cannot be written. The game never writes it.
bool WriteDlgChoicePresentationModuleProps(const String &folder);
// Writes the tools' default "prefs_dlg.prop" into the game data root's "Properties\\Preferences\\":
// "Dialog Debugging Mode" false, "Choice Presentation Properties" an empty property-set handle,
// "Enable Dialog System 2.0" false. Written as the other preference files are (writable for the
// write, read-only after it); false when it cannot be written. The game never writes it.
bool WriteDefaultDlgPrefs();
// Installs the switch in the engine's start-up hooks and preference reactions.
void InstallDialogSystemSwitch();

void SetScriptNodeBlockingDefault(bool blocking);
bool GetScriptNodeBlockingDefault();

// The node type id of a name (any case); 18, any type, for every other text (also for cancel
// choices, which have no name here).
int32_t DlgNodeTypeFromName(const String &name);

// The id of the one span "<open> key : value <close>" of a line text, 0 when there is none;
// more than one such span, or a value that is no decimal number, is reported and gives 0.
uint32_t ParseLineTextHiddenID(const String &text, const String &key, const char *open, const char *close);

// Forwarders to the line-text utilities.
void Dlg20FindDelimitedRanges(const char *text, DCArray<Range> &out, const char *open, const char *close);
void Dlg20GetDelimitedStrings(const String &text, DCArray<String> &out, const char *open, const char *close);
bool Dlg20SplitKeyValue(const String &item, String &key, String &value);
void Dlg20StripBrackets(String &text);
void Dlg20StripBraces(String &text);
void Dlg20StripTextMarkup(String &text);
String Dlg20MakeKeyValue(const String &key, const String &value);
// The acting commands of a line text parsed for its speaker into the sequence (the ranges of the
// commands kept go to `ranges` when given); answers the number kept.
int32_t Dlg20ParseActingCommands(const String &text, const String &actor, ActingCommandSequence &sequence,
                                 DCArray<Range> *ranges = nullptr);
// The line text without the given ranges (ascending, not overlapping).
String Dlg20StripActingCommands(const String &text, const DCArray<Range> &ranges);

// Format a message (bounded: a longer one is cut) and hand it to the platform's fatal-error
// service; ReportAssert uses the title "Enountered Assert".
int ReportFatalMessage(const char *title, int a, int b, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int ReportAssert(int a, int b, const char *format, ...) __attribute__((format(printf, 3, 4)));
