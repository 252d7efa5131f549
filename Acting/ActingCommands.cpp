// The acting-command grammar, its classifier and the parse of one command; stop matching.
#include "Acting/ActingCommands.h"

#include <cstring>

#include "Acting/ActingPrefs.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "Core/Console.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Agent.h"

namespace {

using Context = ActingCommandSequence::Context;

// Equal to the word ignoring ASCII letter case (the keywords are plain ASCII).
bool IsWord(const String &token, const char *word) {
    // The length is compared first, so the loop cannot read past the token, and a prefix does not
    // count: "looks" is not "look". Only the token is folded to lower case, so `word` must be
    // given in lower case or it can never match.
    const size_t length = std::strlen(word);
    if (token.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// The style guide of the actor ("ACTOR.style", or its substitute from the style-guide map when
// that loads); null when none loads.
StyleGuide *ActorStyleGuide(const String &actor) {
    // The guide named after the actor is only the starting point. The substitute wins when its
    // object can be had; when the map names one that does not load, the actor's own guide is used
    // after all.
    Handle<StyleGuide> guide(actor + "." + StyleGuide::kExtension);
    const Handle<StyleGuide> substitute = StyleGuideMapper::FindOverride(guide);
    if (!substitute.IsNull() && substitute.GetObject() != nullptr)
        guide = substitute;
    return guide.GetObject();
}

// The automaton hands its user data around as an untyped pointer. The cast holds because
// Context::Parse sets it to the context being parsed before the first word goes in.
Context &ContextOf(void *userData) { return *static_cast<Context *>(userData); }

// The actor map of the parse running now (parses do not nest). Every word of a command asks it:
// the parse reaches it once, on the first question, and keeps it locked when that was quiet.
struct ParseActorMap {
    // Kept apart from mpMap so that a failed attempt is remembered too: a null map with mbTried
    // set means the search was made and is not repeated for the next word.
    bool mbTried = false;
    HandleLock<ActorAgentMapper> mHold;
    ActorAgentMapper *mpMap = nullptr;
};
// Points at a local of Context::Parse, which sets it at the start and clears it before returning.
// It is null outside a parse, and IsGameActor then goes straight to ActorAgentMapper.
ParseActorMap *sParseActorMap = nullptr;

// Within a parse the first question fills the scope and later ones reuse its pointer. When no map
// was found quietly, every question of that parse falls through to ActorAgentMapper::GameIsActor.
bool IsGameActor(const Symbol &name) {
    if (ParseActorMap *scope = sParseActorMap) {
        if (!scope->mbTried) {
            scope->mbTried = true;
            scope->mpMap = FindQuietGameActorMap(scope->mHold);
        }
        if (scope->mpMap != nullptr)
            return scope->mpMap->IsActor(name);
    }
    return ActorAgentMapper::GameIsActor(name);
}

// A leading actor name replaces the speaking actor that Parse put in mActor. This happens before
// the next word is classified, so in {bob nod} the word "nod" is looked up in BOB's style guide
// and not in the speaker's.
void EnterActor(const String &token, void *c) {
    ContextOf(c).mActor = token;
    ContextOf(c).mActor.ToUpper();
}
void EnterLook(const String &, void *c) { ContextOf(c).mTargetKind = Context::eTargetLook; }
void EnterAct(const String &, void *c) { ContextOf(c).mTargetKind = Context::eTargetAct; }
// Changes the mode only. The target kind stays eTargetNone unless a later word sets it, and
// ResolveStopTargets looks for exactly that combination.
void EnterStop(const String &, void *c) { ContextOf(c).mMode = Context::eModeStop; }
void EnterPause(const String &, void *c) { ContextOf(c).mMode = Context::eModePause; }
void EnterSilent(const String &, void *c) { ContextOf(c).mMode = Context::eModeSilent; }
void EnterNothing(const String &, void *) {}
void EnterNatLangMod(const String &token, void *c) {
    // Stored in lower case because ParamsContainedIn compares values byte for byte: "Slightly" in
    // a stop must equal "slightly" in its start.
    String &modifier = ContextOf(c).mParameters[String("natlangmod")];
    modifier = token;
    modifier.ToLower();
}
void EnterPaletteClass(const String &token, void *c) {
    Context &context = ContextOf(c);
    context.mTargetKind = Context::eTargetAct;
    const ActingPaletteClass *found = nullptr;
    // DFA::Input passes the same String object to the classifier and to this action, so an equal
    // address means the same word. Comparing the text is not needed.
    if (context.mpClassifiedToken == &token && context.mpClassifiedClass != nullptr) {
        found = context.mpClassifiedClass; // the classifier looked this word up a moment ago
    } else {
        const StyleGuide *guide = ActorStyleGuide(context.mActor);
        found = guide != nullptr ? guide->FindPaletteClass(token) : nullptr;
    }
    // Cleared once used, because a later String may occupy the same address and would otherwise be
    // taken for this word.
    context.mpClassifiedToken = nullptr;
    context.mpClassifiedClass = nullptr;
    // The guide's own spelling is preferred over the writer's, so commands that spell one class
    // differently still get equal "palclass" values and can match as start and stop.
    context.mParameters[String("palclass")] = found != nullptr ? found->mName : token;
}
void EnterLookTarget(const String &token, void *c) {
    String &target = ContextOf(c).mParameters[String("looktarget")];
    target = token;
    // Actor names are folded to upper case like mActor, so "look at bob" and "stop looking at Bob"
    // both store "BOB". The name of an agent that is no actor keeps the case it was written in.
    if (IsGameActor(Symbol(token)))
        target.ToUpper();
}
void EnterPauseTime(const String &token, void *c) { ContextOf(c).mParameters[String("pausetime")] = token; }
// Shorthand for a pause of no length: {immediately} leaves the same mode and "pausetime" value as
// {pause 0}.
void EnterImmediately(const String &, void *c) {
    ContextOf(c).mMode = Context::eModePause;
    ContextOf(c).mParameters[String("pausetime")] = String("0");
}
void EnterLineLength(const String &token, void *c) { ContextOf(c).mParameters[String("linelength")] = token; }
void EnterAlias(const String &, void *c) { ContextOf(c).mMode = Context::eModeAlias; }
void EnterAliasID(const String &token, void *c) { ContextOf(c).mParameters[String("aliasid")] = token; }

// Builds the automaton in a fixed order: states first, since AddTransition ignores a source state
// that does not exist yet. A misspelt target is not reported either; it resolves to null and Input
// then refuses the move.
DFA<String> *BuildGrammar() {
    auto *g = new DFA<String>();
    g->SetClassifier(&ClassifyActingToken);
    struct StateRow {
        const char *name;
        bool accepting;
        DFA<String>::Action onEnter;
    };
    // Accepting rows mark where a command may end: {stop look} is complete, {look} alone is not.
    // STOPLOOK and STOPACT share the actions of LOOK and ACT, which leave the mode alone, so
    // eModeStop survives them. {stop looking at BOB} runs STOP, STOPLOOK, LOOKPREPOSITION,
    // LOOKTARGET and ends with stop mode, a look target and "looktarget" = "BOB".
    static const StateRow kStates[] = {
        {"START", false, nullptr},
        {"ACTOR", false, &EnterActor},
        {"LOOK", false, &EnterLook},
        {"ACT", false, &EnterAct},
        {"STOP", true, &EnterStop},
        {"PAUSE", true, &EnterPause},
        {"SILENT", true, &EnterSilent},
        {"STOPLOOK", true, &EnterLook},
        {"STOPACT", true, &EnterAct},
        {"LOOKPREPOSITION", false, &EnterNothing},
        {"NATLANGMOD", false, &EnterNatLangMod},
        {"PALCLASS", true, &EnterPaletteClass},
        {"LOOKTARGET", true, &EnterLookTarget},
        {"MODPALCLASS", true, &EnterPaletteClass},
        {"PAUSETIME", true, &EnterPauseTime},
        {"IMMEDIATELY", true, &EnterImmediately},
        {"LINELENGTH", true, &EnterLineLength},
        {"ALIAS", false, &EnterAlias},
        {"ALIASID", true, &EnterAliasID},
    };
    for (const StateRow &s : kStates)
        g->AddState(String(s.name), s.accepting, s.onEnter);
    g->SetStartState(String("START"));
    // The middle column holds the kinds ClassifyActingToken yields, and the spelling must agree
    // with it exactly. States such as PAUSETIME, LOOKTARGET and PALCLASS have no way out, so words
    // after them change nothing and the command stays accepted: {pause 1.5 please} is still a
    // pause of 1.5.
    static const char *const kTransitions[][3] = {
        {"START", "actor", "ACTOR"},
        {"START", "look", "LOOK"},
        {"START", "act", "ACT"},
        {"START", "palclass", "PALCLASS"},
        {"START", "stop", "STOP"},
        {"START", "natlangmod", "NATLANGMOD"},
        {"START", "pause", "PAUSE"},
        {"START", "immediately", "IMMEDIATELY"},
        {"START", "silent", "SILENT"},
        {"START", "alias", "ALIAS"},
        {"PAUSE", "float", "PAUSETIME"},
        {"SILENT", "float", "LINELENGTH"},
        {"ACTOR", "look", "LOOK"},
        {"ACTOR", "act", "ACT"},
        {"ACTOR", "palclass", "PALCLASS"},
        {"ACTOR", "stop", "STOP"},
        {"ACTOR", "natlangmod", "NATLANGMOD"},
        {"LOOK", "preposition", "LOOKPREPOSITION"},
        {"LOOK", "agent", "LOOKTARGET"},
        {"LOOK", "actor", "LOOKTARGET"},
        {"LOOK", "cam", "LOOKTARGET"},
        {"ACT", "natlangmod", "NATLANGMOD"},
        {"ACT", "palclass", "PALCLASS"},
        {"STOP", "look", "STOPLOOK"},
        {"STOP", "act", "STOPACT"},
        {"STOP", "palclass", "PALCLASS"},
        {"STOP", "natlangmod", "NATLANGMOD"},
        {"STOPLOOK", "preposition", "LOOKPREPOSITION"},
        {"STOPLOOK", "agent", "LOOKTARGET"},
        {"STOPLOOK", "actor", "LOOKTARGET"},
        {"STOPLOOK", "cam", "LOOKTARGET"},
        {"STOPACT", "natlangmod", "NATLANGMOD"},
        {"STOPACT", "palclass", "PALCLASS"},
        {"LOOKPREPOSITION", "agent", "LOOKTARGET"},
        {"LOOKPREPOSITION", "actor", "LOOKTARGET"},
        {"LOOKPREPOSITION", "cam", "LOOKTARGET"},
        {"NATLANGMOD", "palclass", "MODPALCLASS"},
        {"ALIAS", "float", "ALIASID"},
    };
    for (const auto &t : kTransitions)
        g->AddTransition(String(t[0]), String(t[1]), String(t[2]));
    return g;
}

// Splits the buffer in place at runs of ' ' and ',' (as strtok does), calling `word` per token.
template <class F> void ForEachWord(char *buffer, F word) {
    // The buffer must be writable and end in a NUL. Leading, trailing and repeated separators
    // yield no empty words; a tab is not a separator and stays inside its word.
    char *p = buffer;
    for (;;) {
        while (*p == ' ' || *p == ',')
            ++p;
        if (*p == '\0')
            return;
        char *start = p;
        while (*p != '\0' && *p != ' ' && *p != ',')
            ++p;
        // Noted before the separator is overwritten, since afterwards the end of a word and the
        // end of the buffer look alike and the scan would run past the buffer.
        const bool last = *p == '\0';
        *p = '\0';
        word(start, size_t(p - start));
        if (last)
            return;
        ++p;
    }
}

} // namespace

ActorAgentMapper *FindQuietGameActorMap(HandleLock<ActorAgentMapper> &hold) {
    String name;
    if (!ActingPrefs::GetString(GetActingPrefKeys().mActorAgentMap, name))
        return nullptr;
    hold = ActorAgentMapper::GetHandle(name);
    // The object pointer is checked on the record before GetObject is asked, so a map that is not
    // in memory gives null here. `hold` has been assigned by then, even when the answer is null.
    HandleObjectInfo *record = hold.GetHandleObjectInfo();
    if (record == nullptr || record->GetObjectPointer() == nullptr)
        return nullptr;
    return hold.GetObject();
}

DFA<String> &GetActingCommandGrammar() {
    // One automaton serves every parse, and its current state and user data are shared with it.
    // That is why a parse must set the user data and call Reset before its first word.
    static DFA<String> *sGrammar = BuildGrammar(); // lives until exit
    return *sGrammar;
}

void ClassifyActingToken(const String &token, String &kind, void *userData) {
    if (userData != nullptr) {
        // Drops what an earlier word left behind, so that EnterPaletteClass can only see a class
        // found for the word now being classified.
        static_cast<Context *>(userData)->mpClassifiedToken = nullptr;
        static_cast<Context *>(userData)->mpClassifiedClass = nullptr;
    }
    // The default kind is the word itself, case included, so "pause" meets its transition while
    // "Pause" does not. The tests below replace it, and names come before keywords: an actor or
    // agent called "Stop" hides the keyword.
    kind = token;
    const Symbol name(token);
    if (IsGameActor(name)) {
        kind = "actor";
    } else if (Agent::FindAgent(name) != nullptr) {
        kind = "agent";
    } else if (IsWord(token, "look") || IsWord(token, "looking")) {
        kind = "look";
    } else if (IsWord(token, "act") || IsWord(token, "acting")) {
        kind = "act";
    } else if (IsWord(token, "stop")) {
        kind = "stop";
    } else if (IsWord(token, "s")) {
        // The short form leads to the same state as the word "silent", so {s 40} enters SILENT and
        // then LINELENGTH with "linelength" = "40".
        kind = "silent";
    } else if (IsWord(token, "slightly") || IsWord(token, "very")) {
        kind = "natlangmod";
    } else if (IsWord(token, "at") || IsWord(token, "towards") || IsWord(token, "in") || IsWord(token, "on")) {
        kind = "preposition";
    } else {
        char *end = nullptr;
        const double value = double(float(WinCRT::StrToD(token.c_str(), &end)));
        // A conversion that finds no number gives 0, so a value near zero proves nothing by
        // itself. Zero counts as a number in these three spellings only; "0.00" does not.
        if (value < -1e-6 || value > 1e-6 || IsWord(token, "0") || IsWord(token, ".0") || IsWord(token, "0.0")) {
            kind = "float";
        } else if (userData != nullptr) {
            Context &context = *static_cast<Context *>(userData);
            // Palette classes come last because they cost a style-guide lookup and depend on the
            // actor known so far. Without an actor, a guide or a hit, the word keeps its own text
            // as its kind.
            if (!context.mActor.empty())
                if (const StyleGuide *guide = ActorStyleGuide(context.mActor); guide != nullptr)
                    if (const ActingPaletteClass *found = guide->FindPaletteClass(token)) {
                        kind = "palclass";
                        context.mpClassifiedToken = &token;
                        context.mpClassifiedClass = found;
                    }
        }
    }
}

bool Context::Parse(const String &text, const String &actor) {
    mActor = actor;
    ParseActorMap actorMap;
    sParseActorMap = &actorMap;
    DFA<String> &grammar = GetActingCommandGrammar();
    grammar.SetUserData(this);
    grammar.Reset();
    // The tokeniser's buffer holds 511 characters; the text reads as a C string.
    char buffer[kMaxCommandLength + 1];
    // Stops at an embedded NUL as well as at the end of the String, so the count never takes in
    // text behind a NUL.
    size_t length = ::strnlen(text.c_str(), text.size());
    if (length > size_t(kMaxCommandLength)) {
        ConsoleOut(0) << "ActingCommandSequence::Context::Parse: Warning, acting command longer than "
                      << kMaxCommandLength << " characters, only its first " << kMaxCommandLength
                      << " are read\n";
        length = kMaxCommandLength;
    }
    std::memcpy(buffer, text.c_str(), length);
    // A full-length command puts the terminator at index 511, the last of the buffer's 512 bytes.
    buffer[length] = '\0';
    DCArray<String> pending;
    ForEachWord(buffer, [&](const char *start, size_t size) {
        const String word(start, size);
        // The word alone is tried before any phrase. Success discards everything pending, so
        // unknown words in front of a recognised one are skipped: {please pause} ends in PAUSE.
        if (grammar.Input(word)) {
            pending.Clear();
            return;
        }
        if (pending.IsEmpty()) {
            pending.Add(word);
            return;
        }
        // Every pending phrase grows by the new word, and the word then starts a phrase of its
        // own. After unmatched words a, b, c the list is "a b c", "b c", "c", so the longest is
        // tried first. With an agent named "Red Door", "look at Red Door" fails on "Red" and on
        // "Door" and then enters LOOKTARGET with the joined name.
        for (String &phrase : pending) {
            phrase = phrase + " " + word;
            if (grammar.Input(phrase)) {
                // The return must follow the Clear at once, as the loop is still walking the list
                // just emptied.
                pending.Clear();
                return;
            }
        }
        pending.Add(word);
    });
    // Only the last state reached counts; words still pending do not make the command invalid.
    mbValid = grammar.IsAccepting();
    // The automaton outlives this call while the context and actorMap may not, so both pointers to
    // them are taken back before returning.
    grammar.SetUserData(nullptr);
    sParseActorMap = nullptr;
    return mbValid;
}

bool Context::GetFloat(const String &key, float &out) const {
    const String *value = mParameters.GetValue(key);
    if (value == nullptr)
        return false;
    char *end = nullptr;
    // True means the key is present, not that its text is a number: text without one converts to
    // 0. `out` is left untouched when the key is absent.
    out = float(WinCRT::StrToD(value->c_str(), &end));
    return true;
}

bool Context::GetInt(const String &key, int32_t &out) const {
    const String *value = mParameters.GetValue(key);
    if (value == nullptr)
        return false;
    char *end = nullptr;
    // Conversion stops at the first character that is no digit, so "1.5" yields 1.
    out = WinCRT::StrToL(value->c_str(), &end, 10);
    return true;
}

bool Context::GetUInt(const String &key, uint32_t &out) const {
    const String *value = mParameters.GetValue(key);
    if (value == nullptr)
        return false;
    char *end = nullptr;
    out = WinCRT::StrToUL(value->c_str(), &end, 10);
    return true;
}

bool Context::GetString(const String &key, String &out) const {
    const String *value = mParameters.GetValue(key);
    if (value == nullptr)
        return false;
    out = *value;
    return true;
}

bool Context::ParamsContainedIn(const Context &other) const {
    // A context without parameters is contained in any other, which is what lets a bare {stop}
    // match whatever its actor started.
    for (const auto &[key, value] : mParameters) {
        const String *theirs = other.mParameters.GetValue(key);
        if (theirs == nullptr || !(*theirs == value))
            return false;
    }
    return true;
}

bool Context::MatchesStop(const Context &other) const {
    if (!mActor.EqualsNoCase(other.mActor))
        return false;
    // The stop may be vaguer than the start, never more specific: its target kind and parameters
    // must agree where it gives them. {stop nod} matches {slightly nod}, but {stop slightly nod}
    // does not match {nod}.
    if (mMode == eModeStop)
        return other.mMode == eModeStart && (mTargetKind == eTargetNone || mTargetKind == other.mTargetKind) &&
               ParamsContainedIn(other);
    // The same test with the roles exchanged, so a start and a stop give one answer whichever side
    // is asked. Pause, silent and alias contexts match nothing.
    if (mMode == eModeStart)
        return other.mMode == eModeStop && (other.mTargetKind == eTargetNone || other.mTargetKind == mTargetKind) &&
               other.ParamsContainedIn(*this);
    return false;
}

int32_t ActingCommandSequence::Parse(const String &text, const String &actor, DCArray<Range> *ranges) {
    mContexts.Clear();
    if (ranges != nullptr)
        ranges->Clear();
    DCArray<String> commands;
    DCArray<Range> spans;
    GetDelimitedStrings(text, commands, "{", "}", &spans);
    const float length = static_cast<float>(text.size());
    for (int32_t i = 0; i < commands.GetSize() && i < spans.GetSize(); ++i) {
        String command = commands[i];
        command.Trim();
        // Made anew for each command because Context::Parse does not clear parameters, mode or
        // target kind.
        Context context;
        if (!context.Parse(command, actor))
            continue;
        // In "Hi {pause 1}" the brace stands at offset 3 of 12 characters, giving 0.25.
        context.mPosition = length > 0.0f ? static_cast<float>(spans[i].min) / length : 0.0f;
        mContexts.Add(context);
        // Added in step with mContexts, so entry i of both describes the same command. A dropped
        // command has no range here, and stripping by these ranges leaves its text in the line.
        if (ranges != nullptr)
            ranges->Add(spans[i]);
    }
    return mContexts.GetSize();
}

// Runs after Parse, on contexts in text order. In {look at BOB} {nod} {stop} the stop takes the
// act kind from {nod}, the nearest match. A start already ended by another stop is not passed
// over, and a stop with no match keeps eTargetNone.
void ActingCommandSequence::ResolveStopTargets() {
    for (int32_t i = 0; i < mContexts.GetSize(); ++i) {
        Context &stop = mContexts[i];
        if (stop.mMode != Context::eModeStop || stop.mTargetKind != Context::eTargetNone)
            continue;
        for (int32_t j = i - 1; j >= 0; --j)
            if (stop.MatchesStop(mContexts[j])) {
                stop.mTargetKind = mContexts[j].mTargetKind;
                break;
            }
    }
}
