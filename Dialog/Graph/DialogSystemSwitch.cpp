// The graph-dialog switch and the dialog text helpers.
#include "Dialog/Graph/DialogSystemSwitch.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Acting/ActingCommands.h"
#include "Acting/LineText.h"
#include "Core/Console.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/Platform.h"
#include "GameApp/PreferenceReactions.h"
#include "Language/LanguageResProxy.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

constexpr int32_t kSwitchUnknown = -1;
constexpr int32_t kSwitchOff = 1;
constexpr int32_t kSwitchOn = 2;

// The cached answer of the switch. A negative value means that nothing has been looked up yet; any
// value from 0 up is settled, and only kSwitchOn counts as enabled.
int32_t gDialogSystemVersion = kSwitchUnknown;
bool gScriptNodeBlockingDefault = false;

// Fixed message sizes of the fatal-message formatters (longer messages are cut).
constexpr size_t kFatalMessageSize = 65536;
constexpr size_t kAssertMessageSize = 4096;

} // namespace

// Answers from the cached version, or reads it from the property set on the first question. A
// version of 2 enables the graph dialogs; 0 or 1 is cached and answers false. A negative stored
// version leaves the switch unknown, so the next call reads again.
bool IsDialog20Enabled() {
    if (gDialogSystemVersion >= 0)
        return gDialogSystemVersion == kSwitchOn;
    // Settled as off before the lookup starts: a question asked while the property set loads gets
    // an answer instead of starting a second lookup, and each early return below leaves "off"
    // cached, so a missing set is not searched for on every call.
    gDialogSystemVersion = kSwitchOff;
    Handle<PropertySet> info{String("dialog_system_info.prop")};
    HandleObjectInfo *record = info.GetHandleObjectInfo();
    // Existence is checked before GetObject, so without the property set no load is asked for.
    if (record == nullptr || !record->Exists())
        return false;
    PropertySet *set = info.GetObject();
    if (set == nullptr)
        return false;
    int32_t version = 0;
    if (set->GetKeyValue<int32_t>(Symbol("Dialog System Version"), version, 1))
        gDialogSystemVersion = version;
    return gDialogSystemVersion == kSwitchOn;
}

// A one-way switch: once on, a request for off only prints a message. It compares the cached value
// without reading the property set, so switching off while the state is unknown changes nothing,
// and a later IsDialog20Enabled may still find version 2. Switching on while unknown settles the
// matter without the property set.
void SetDialog20Enabled(bool on) {
    if (gDialogSystemVersion == kSwitchOn) {
        if (!on)
            ConsoleOut(1, "Dlg System") << "Can't disable Dialog 2.0 once enabled\n";
        return;
    }
    if (!on)
        return;
    ConsoleOut(1, "Dlg System") << "Dialog 2.0 Enabled\n";
    // Must precede the set-up call, so that IsDialog20Enabled already answers true inside it.
    gDialogSystemVersion = kSwitchOn;
    // The language set-up now chooses the graph dialogs' language databases.
    if (void (*setup)() = EngineSubsystems::Get().mpLanguageDatabaseLoadCurrent)
        setup();
}

// Forgets the cached answer, including one forced by SetDialog20Enabled, which has no other way
// back from on. The next IsDialog20Enabled reads the property set again.
void ResetDialogSystemSwitch() { gDialogSystemVersion = kSwitchUnknown; }

void InstallDialogSystemSwitch() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpResetDialogSystemVersion = &ResetDialogSystemSwitch;
    hooks.mpIsDialog20Enabled = &IsDialog20Enabled;
    // The classic system's start: the element kinds' default property sets.
    hooks.mpDialogResourceInitializeAll = &DialogResource::InitializeElementDefaults;
    // Works on a copy of the installed reactions, so those set elsewhere survive; the three
    // changes take effect only through the Install below. The engine hooks above are a reference
    // and change at once.
    PreferenceReactions reactions = PreferenceHooks::Get();
    reactions.mSetDialog20Enabled = &SetDialog20Enabled;
    reactions.mIsDialog20Enabled = &IsDialog20Enabled;
    reactions.mSetChoicePresentation = &DlgNodeChoices::ReparentPresentationSet;
    PreferenceHooks::Install(reactions);
}

void SetScriptNodeBlockingDefault(bool blocking) { gScriptNodeBlockingDefault = blocking; }

bool GetScriptNodeBlockingDefault() { return gScriptNodeBlockingDefault; }

// Letter case is ignored. The numbers do not follow the table's order (parallel is 16, between 10
// and 11), so a new entry needs its number written out. A name outside the table gives 18.
int32_t DlgNodeTypeFromName(const String &name) {
    static const struct {
        const char *mName;
        int32_t mType;
    } kNames[] = {{"choices", 1}, {"conditional", 2}, {"chore", 3},   {"exchange", 4},  {"exit", 5},
                  {"idle", 6},    {"jump", 7},         {"logic", 8},   {"script", 9},    {"sequence", 10},
                  {"parallel", 16}, {"start", 11},     {"text", 12},   {"wait", 13},     {"notes", 14}};
    for (const auto &entry : kNames)
        if (name.EqualsNoCase(String(entry.mName)))
            return entry.mType;
    return 18;
}

// Finds the one delimited "key: value" span whose key matches, letter case ignored, and answers
// its number. With key "id", the span "id: 42abc" gives 42. The answer 0 covers no match, a bad
// number, a repeated key and a written 0 alike, so callers cannot tell these apart.
uint32_t ParseLineTextHiddenID(const String &text, const String &key, const char *open, const char *close) {
    if (open == nullptr || close == nullptr || key.empty())
        return 0;
    DCArray<String> spans;
    GetDelimitedStrings(text, spans, open, close);
    bool found = false;
    uint32_t id = 0;
    for (const String &span : spans) {
        // Only the first colon splits, so the value may hold further colons; a span without one is
        // no key and value pair and is passed over.
        const size_t colon = span.find(':');
        if (colon == String::npos)
            continue;
        String spanKey(span.View().substr(0, colon));
        String value(span.View().substr(colon + 1));
        spanKey.Trim();
        value.Trim();
        if (!spanKey.EqualsNoCase(key))
            continue;
        // A second matching span voids the first, even when both hold the same number.
        if (found) {
            ConsoleOut(0) << "Error, line text \"" << text << "\" has more than one hidden ID\n";
            return 0;
        }
        found = true;
        // Decimal digits up to the first other character; a number beyond 32 bits is no id.
        uint64_t number = 0;
        bool overflow = false;
        for (const char c : value.View()) {
            if (c < '0' || c > '9')
                break;
            number = number * 10 + static_cast<uint64_t>(c - '0');
            // Tested after every digit, so the 64-bit number cannot wrap: it is at most 4294967295
            // before the next digit is added. The text "4294967296" is refused here.
            if (number > 0xFFFFFFFFull) {
                overflow = true;
                break;
            }
        }
        // A zero result is accepted only from the exact text "0". An empty value, "abc" and "00"
        // also end at zero and are reported as errors.
        if (overflow || (number == 0 && value != "0")) {
            ConsoleOut(0) << "Error, cannot convert id from line text \"" << text << "\" to a valid integer\n";
            return 0;
        }
        id = static_cast<uint32_t>(number);
    }
    return id;
}

// This and the Dlg20 functions after it, down to Dlg20StripActingCommands, add no rules of their
// own: a change to the shared text helpers changes their results too.
void Dlg20FindDelimitedRanges(const char *text, DCArray<Range> &out, const char *open, const char *close) {
    FindDelimitedRanges(text, out, open, close);
}

void Dlg20GetDelimitedStrings(const String &text, DCArray<String> &out, const char *open, const char *close) {
    GetDelimitedStrings(text, out, open, close);
}

bool Dlg20SplitKeyValue(const String &item, String &key, String &value) { return SplitKeyValue(item, key, value); }

void Dlg20StripBrackets(String &text) { StripBracketMarkup(text); }

void Dlg20StripBraces(String &text) { StripBraceMarkup(text); }

void Dlg20StripTextMarkup(String &text) { StripTextMarkup(text); }

String Dlg20MakeKeyValue(const String &key, const String &value) { return JoinKeyValue(key, value); }

int32_t Dlg20ParseActingCommands(const String &text, const String &actor, ActingCommandSequence &sequence,
                                 DCArray<Range> *ranges) {
    return sequence.Parse(text, actor, ranges);
}

String Dlg20StripActingCommands(const String &text, const DCArray<Range> &ranges) {
    return ActingCommandSequence::StripText(text, ranges);
}

namespace {

// Answers 1 when there is no platform to show the message, otherwise whatever the platform's fatal
// error returns.
int DlgSwitchFatal(const char *title, int a, int b, const char *message) {
    Platform *platform = Platform::GetInstance();
    return platform != nullptr ? platform->FatalError(title, a, b, message) : 1;
}

} // namespace

int ReportFatalMessage(const char *title, int a, int b, const char *format, ...) {
    // On the heap, since 64 KB is a lot to take from a thread's stack. vsnprintf ends the text
    // with a null within the given size, so at most 65535 characters remain.
    std::vector<char> message(kFatalMessageSize);
    va_list args;
    va_start(args, format);
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    return DlgSwitchFatal(title, a, b, message.data());
}

// Formats into its own smaller buffer first, so an assert text is cut at 4095 characters although
// ReportFatalMessage would take more.
int ReportAssert(int a, int b, const char *format, ...) {
    char message[kAssertMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Handed on as finished text, never formatted again.
    return ReportFatalMessage("Enountered Assert", a, b, "%s", message);
}

bool WriteDlgChoicePresentationModuleProps(const String &folder) {
    return WriteModulePropertySetFile(folder, "module_dlg_choice_presentation.prop", [](PropertySet &set) {
        set.SetKeyValue<LanguageResProxy>(Symbol("Choice Display Text"), LanguageResProxy());
        set.SetKeyValue<Handle<K7Texture>>(Symbol("Choice Icon"), Handle<K7Texture>());
        // Added with OR, so flags the set already carries are kept.
        set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
    });
}

bool WriteDefaultDlgPrefs() {
    return WriteDefaultPropertySetFile("Properties\\Preferences\\", "prefs_dlg.prop", [](PropertySet &set) {
        set.SetKeyValue<bool>(Symbol("Dialog Debugging Mode"), false);
        set.SetKeyValue<Handle<PropertySet>>(Symbol("Choice Presentation Properties"), Handle<PropertySet>());
        set.SetKeyValue<bool>(Symbol("Enable Dialog System 2.0"), false);
    });
}
