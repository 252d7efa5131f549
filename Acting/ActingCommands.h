// Acting commands: the stage directions writers put between "{" and "}" in dialog line text
// ({look at BOB}, {stop acting}, {pause 1.5}, {slightly nod}). One command parses into an
// ActingCommandSequence::Context through a deterministic automaton over its words; a line's
// commands make an ActingCommandSequence.
//
// The grammar (GetActingCommandGrammar) is built once, on first use, and lives until exit: 19
// states and 38 transitions keyed by token kinds. The classifier turns each word into its kind,
// first rule first: an actor of the actor-to-agent map, an agent of an open scene, a keyword
// (look, act, stop, s, slightly/very, at/towards/in/on), a decimal number, a palette class of the
// speaking actor's style guide; any other word is its own kind ("pause", "immediately",
// "alias", "cam" and "silent" are such words, and must be written so). A word that no transition
// takes waits as a pending phrase, and later words are tried joined to it by single spaces.
//
// A command is read as its first 511 characters (the tokeniser's buffer); a longer one is cut,
// with one console line. Parses do not nest: an on-enter action must not start another parse.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Range.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class ActingPaletteClass;
class ActorAgentMapper;

// A deterministic automaton whose input symbols are of type T. The classifier turns a token into
// the symbol the transitions are keyed by (without one the token is its own symbol); entering a
// state runs its action with the token itself.
template <class T> class DFA {
public:
    using Classifier = void (*)(const T &token, T &kind, void *userData);
    using Action = void (*)(const T &token, void *userData);

    template <class S> struct State;
    template <class S> struct Edge {
        S mSymbol;
        State<S> *mpTarget = nullptr;
    };
    template <class S> struct State {
        // The automaton is used with String symbols only.
        static constexpr const char kMetaTypeName[] = "struct DFA<class String>::State<class String>";
        Map<S, String> mTransitions; // symbol -> next state's name
        String mName;
        bool mbAccepting = false;
        Action mpOnEnter = nullptr;
        // The transitions with their next states looked up (null for a name no state has), made
        // again after the automaton changes: a move compares the symbol with a few short texts
        // instead of walking two trees by text.
        std::vector<Edge<S>> mEdges;
    };

    DFA() = default;
    // A copy has its own states: its current state is the copy's state of the same name.
    DFA(const DFA &other) { *this = other; }
    DFA &operator=(const DFA &other) {
        if (&other == this)
            return *this;
        mStates = other.mStates;
        mStartState = other.mStartState;
        mbAccepting = other.mbAccepting;
        mpUserData = other.mpUserData;
        mpClassifier = other.mpClassifier;
        mpCurrent = other.mpCurrent != nullptr ? mStates.GetValue(other.mpCurrent->mName) : nullptr;
        mpStart = nullptr;
        mbResolved = false;
        return *this;
    }

    // Nothing when a state of the name exists.
    void AddState(const String &name, bool accepting, Action onEnter) {
        if (mStates.Contains(name))
            return;
        State<T> &state = mStates[name];
        state.mName = name;
        state.mbAccepting = accepting;
        state.mpOnEnter = onEnter;
        mbResolved = false;
    }
    // Replaces an earlier transition of the state for the same symbol.
    void AddTransition(const String &from, const T &kind, const String &to) {
        if (State<T> *state = mStates.GetValue(from)) {
            state->mTransitions[kind] = to;
            mbResolved = false;
        }
    }
    void SetStartState(const String &name) {
        mStartState = name;
        mbResolved = false;
    }
    void SetClassifier(Classifier classifier) { mpClassifier = classifier; }
    void SetUserData(void *userData) { mpUserData = userData; }
    // The start state becomes current.
    void Reset() {
        if (!mbResolved)
            Resolve();
        mpCurrent = mpStart;
        mbAccepting = mpCurrent != nullptr && mpCurrent->mbAccepting;
    }
    // Moves by the token's symbol; false (nothing changes) when the current state has no
    // transition for it.
    bool Input(const T &token) {
        if (mpCurrent == nullptr)
            return false;
        if (!mbResolved)
            Resolve();
        const T *symbol = &token;
        T kind;
        if (mpClassifier != nullptr) {
            kind = token;
            mpClassifier(token, kind, mpUserData);
            symbol = &kind;
        }
        const Edge<T> *edge = nullptr;
        for (const Edge<T> &e : mpCurrent->mEdges)
            if (e.mSymbol == *symbol) {
                edge = &e;
                break;
            }
        State<T> *target = edge != nullptr ? edge->mpTarget : nullptr;
        if (target == nullptr)
            return false;
        mpCurrent = target;
        mbAccepting = target->mbAccepting;
        if (target->mpOnEnter != nullptr)
            target->mpOnEnter(token, mpUserData);
        return true;
    }
    bool IsAccepting() const { return mbAccepting; }
    const String &GetCurrentStateName() const { return mpCurrent != nullptr ? mpCurrent->mName : mStartState; }
    const String &GetStartStateName() const { return mStartState; }
    const Map<String, State<T>> &GetStates() const { return mStates; }

private:
    // Looks up every transition's next state and the start state once after a change.
    void Resolve() {
        for (auto &[name, state] : mStates) {
            state.mEdges.clear();
            for (const auto &[symbol, next] : state.mTransitions)
                state.mEdges.push_back(Edge<T>{symbol, mStates.GetValue(next)});
        }
        mpStart = mStates.GetValue(mStartState);
        mbResolved = true;
    }

    Map<String, State<T>> mStates;
    State<T> *mpCurrent = nullptr; // a node of mStates, which never loses one
    State<T> *mpStart = nullptr;
    bool mbResolved = false;
    String mStartState;
    bool mbAccepting = false;
    void *mpUserData = nullptr;
    Classifier mpClassifier = nullptr;
};

// Described by name and size only (no members), as is its Context.
class ActingCommandSequence {
public:
    static constexpr const char kMetaTypeName[] = "class ActingCommandSequence";

    class Context {
    public:
        static constexpr const char kMetaTypeName[] = "class ActingCommandSequence::Context";

        enum TargetKind : int32_t { eTargetAct = 0, eTargetLook = 1, eTargetNone = 3 };
        enum Mode : int32_t { eModeStart = 0, eModeStop = 1, eModePause = 2, eModeSilent = 3, eModeAlias = 4 };

        // The longest command text the tokeniser reads.
        static constexpr int32_t kMaxCommandLength = 511;

        Context() = default;
        // A context parsed from the command for the actor.
        Context(const String &text, const String &actor) { Parse(text, actor); }

        // Parses one command (the text between the braces) for the speaking actor; answers and
        // keeps whether the automaton ended in an accepting state. Parameters, target kind and
        // mode are not cleared first: parse into a fresh context.
        bool Parse(const String &text, const String &actor);

        // A parameter converted as the C runtime would (decimal only); false when it is absent.
        bool GetFloat(const String &key, float &out) const;
        bool GetInt(const String &key, int32_t &out) const;
        bool GetUInt(const String &key, uint32_t &out) const;
        bool GetString(const String &key, String &out) const;

        // Whether this stop (or start) context answers the other start (or stop) context.
        bool MatchesStop(const Context &other) const;
        // Whether every parameter of this context is in the other with a byte-equal value.
        bool ParamsContainedIn(const Context &other) const;

        // Keys: "natlangmod", "palclass", "looktarget", "pausetime", "linelength", "aliasid".
        Map<String, String> mParameters;
        String mActor;
        int32_t mTargetKind = eTargetNone;
        int32_t mMode = eModeStart;
        bool mbValid = false;
        Ptr<PtrBase> mpReference; // kept for the exchange chore generation
        int32_t mNumber = 0;
        float mValue = 0.0f;
        // Where the command stands in its line: its "{" offset over the line's length.
        float mPosition = 0.0f;
        // The palette class the classifier just found for a word, kept for the action the same
        // word enters next, so a word looks the speaker's guide up once; nothing else reads it.
        const String *mpClassifiedToken = nullptr;
        const ActingPaletteClass *mpClassifiedClass = nullptr;
    };

    // Empties the sequence, then parses every "{" ... "}" command of a line text (trimmed) for the
    // speaking actor, in text order. A command that parses stays, its position the offset of its
    // "{" over the text's length; one that does not is dropped. The kept commands' ranges go to
    // `ranges` (emptied first) when given, ready for StripText. Answers the number kept.
    int32_t Parse(const String &text, const String &actor, DCArray<Range> *ranges = nullptr);
    // Each stop without a target takes the target kind of the nearest earlier context it matches.
    void ResolveStopTargets();
    // The text without the given ranges (ascending, not overlapping).
    static String StripText(const String &text, const DCArray<Range> &ranges);

    DCArray<Context> mContexts;
};

// The game's actor map, locked in `hold`, when reaching it prints nothing: the preferences name it
// and it is loaded. Null otherwise; callers then take ActorAgentMapper's own path, which reports.
// A caller that asks the map many times in one step asks it through the pointer while `hold`
// lives, instead of looking the map up by name each time.
ActorAgentMapper *FindQuietGameActorMap(HandleLock<ActorAgentMapper> &hold);

// The acting-command automaton, built on the first call.
DFA<String> &GetActingCommandGrammar();
// The classifier of the grammar (user data: the Context being parsed).
void ClassifyActingToken(const String &token, String &kind, void *context);
