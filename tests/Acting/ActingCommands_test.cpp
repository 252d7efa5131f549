// Acting commands: the grammar's states and transitions against the tables typed from the
// command grammar's description, the classifier's rules in order, every edge case of the command
// forms with an actor map and a style guide loaded, pending phrases, the 511-character limit,
// stop matching and the stop-target pass.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "tests/Acting/ActingTestSupport.h"

namespace {

using namespace acting_test;
using Context = ActingCommandSequence::Context;

// Each test starts with two actors, HERO and KEEPER, and one style guide, hero.style. HERO
// therefore knows the classes calm (also relaxed), nod (also agreeable) and big smile, while
// KEEPER has no guide. Tests use that difference to show whose guide a word was looked up in.
class CommandsTest : public ActingFixture {
protected:
    void SetUp() override {
        ActingFixture::SetUp();
        UseActorMap("demo.aam", {{"HERO", "hero"}, {"KEEPER", "keeper"}}, {"NARRATOR"});
        StyleGuide guide;
        guide.CreatePaletteClass(true)->mName = "calm";
        guide.GetPaletteClass(0)->mAlternateNames.Add(String("relaxed"));
        ActingPaletteClass *nod = guide.CreatePaletteClass(false);
        nod->mName = "nod";
        nod->mAlternateNames.Add(String("agreeable"));
        guide.CreatePaletteClass(false)->mName = "big smile";
        PutFile("hero.style", WriteBody(guide, "hero.tmp"));
        // A substitute map keeps the style-guide map's warning out of the parses.
        StyleGuideMapper map;
        PutFile("none.sgm", WriteBody(map, "none.tmp"));
        SetPref("Style Guide Override Map", "none.sgm");
        // Cleared last, because several tests count every line in the log and must not see what
        // the setup itself reported.
        mLog.Clear();
    }

    // Each call fills a fresh context, so no mode or parameter carries over from the command
    // before. The grammar is one shared object, however: its current state is that of the latest
    // parse and has to be read before the next one.
    Context Parse(const char *command, const char *actor = "HERO") {
        Context c;
        c.Parse(String(command), String(actor));
        return c;
    }
};

// ---- The automaton's tables ---------------------------------------------------------------------

TEST_F(CommandsTest, TheGrammarHasItsNineteenStatesAndThirtyEightTransitions) {
    // name -> accepting
    const std::map<std::string, bool> states = {
        {"START", false},       {"ACTOR", false},       {"LOOK", false},       {"ACT", false},
        {"STOP", true},         {"PAUSE", true},        {"SILENT", true},      {"STOPLOOK", true},
        {"STOPACT", true},      {"LOOKPREPOSITION", false}, {"NATLANGMOD", false}, {"PALCLASS", true},
        {"LOOKTARGET", true},   {"MODPALCLASS", true},  {"PAUSETIME", true},   {"IMMEDIATELY", true},
        {"LINELENGTH", true},   {"ALIAS", false},       {"ALIASID", true}};
    using T = std::tuple<std::string, std::string, std::string>;
    // Each triple is the state left, the kind of token read and the state entered. "stop look at
    // KEEPER" runs START, STOP, STOPLOOK, LOOKPREPOSITION, LOOKTARGET.
    const std::set<T> transitions = {
        {"START", "actor", "ACTOR"},       {"START", "look", "LOOK"},
        {"START", "act", "ACT"},           {"START", "palclass", "PALCLASS"},
        {"START", "stop", "STOP"},         {"START", "natlangmod", "NATLANGMOD"},
        {"START", "pause", "PAUSE"},       {"START", "immediately", "IMMEDIATELY"},
        {"START", "silent", "SILENT"},     {"START", "alias", "ALIAS"},
        {"PAUSE", "float", "PAUSETIME"},   {"SILENT", "float", "LINELENGTH"},
        {"ACTOR", "look", "LOOK"},         {"ACTOR", "act", "ACT"},
        {"ACTOR", "palclass", "PALCLASS"}, {"ACTOR", "stop", "STOP"},
        {"ACTOR", "natlangmod", "NATLANGMOD"}, {"LOOK", "preposition", "LOOKPREPOSITION"},
        {"LOOK", "agent", "LOOKTARGET"},   {"LOOK", "actor", "LOOKTARGET"},
        {"LOOK", "cam", "LOOKTARGET"},     {"ACT", "natlangmod", "NATLANGMOD"},
        {"ACT", "palclass", "PALCLASS"},   {"STOP", "look", "STOPLOOK"},
        {"STOP", "act", "STOPACT"},        {"STOP", "palclass", "PALCLASS"},
        {"STOP", "natlangmod", "NATLANGMOD"}, {"STOPLOOK", "preposition", "LOOKPREPOSITION"},
        {"STOPLOOK", "agent", "LOOKTARGET"}, {"STOPLOOK", "actor", "LOOKTARGET"},
        {"STOPLOOK", "cam", "LOOKTARGET"}, {"STOPACT", "natlangmod", "NATLANGMOD"},
        {"STOPACT", "palclass", "PALCLASS"}, {"LOOKPREPOSITION", "agent", "LOOKTARGET"},
        {"LOOKPREPOSITION", "actor", "LOOKTARGET"}, {"LOOKPREPOSITION", "cam", "LOOKTARGET"},
        {"NATLANGMOD", "palclass", "MODPALCLASS"}, {"ALIAS", "float", "ALIASID"}};
    // A name or triple typed twice would vanish silently in the map or set, so the sizes are
    // checked before the tables are trusted as the expectation.
    ASSERT_EQ(states.size(), 19u);
    ASSERT_EQ(transitions.size(), 38u);

    const DFA<String> &grammar = GetActingCommandGrammar();
    EXPECT_EQ(grammar.GetStartStateName(), String("START"));
    std::map<std::string, bool> builtStates;
    std::set<T> builtTransitions;
    // The built automaton is flattened into the same two containers as the typed tables. Comparing
    // whole containers catches extra states and transitions as well as absent ones, whatever order
    // they were added in.
    for (const auto &[name, state] : grammar.GetStates()) {
        builtStates[name.c_str()] = state.mbAccepting;
        // A state carries its name beside the key it is filed under, and the two must agree.
        EXPECT_EQ(state.mName, name);
        for (const auto &[kind, to] : state.mTransitions)
            builtTransitions.insert(T{name.c_str(), kind.c_str(), to.c_str()});
    }
    EXPECT_EQ(builtStates, states);
    EXPECT_EQ(builtTransitions, transitions);
    // The same object has to come back on each call, since the tests below read the state a parse
    // ended in through a separate call to this function.
    EXPECT_EQ(&GetActingCommandGrammar(), &grammar) << "built once";
}

// Works on small automata of its own, so it needs neither the fixture nor the command grammar.
TEST(DFATest, TransitionsReplaceAndUnknownSymbolsChangeNothing) {
    DFA<String> dfa;
    int entered = 0;
    // The callback below captures nothing and reaches the counter through this static pointer. The
    // pointer is set again on each run because the counter is a local.
    static int *sEntered = nullptr;
    sEntered = &entered;
    dfa.AddState(String("A"), false, nullptr);
    dfa.AddState(String("B"), true, [](const String &, void *) { ++*sEntered; });
    dfa.AddState(String("A"), true, nullptr); // an existing name is left alone
    dfa.AddTransition(String("A"), String("x"), String("A"));
    // Same state and symbol as the line above with another target: the later one wins, so "x"
    // leads from A to B and no longer back to A.
    dfa.AddTransition(String("A"), String("x"), String("B"));
    dfa.SetStartState(String("A"));
    dfa.Reset();
    // False here shows that the second AddState for A, which asked for an accepting state, did not
    // change the first.
    EXPECT_FALSE(dfa.IsAccepting());
    EXPECT_FALSE(dfa.Input(String("y")));
    EXPECT_EQ(dfa.GetCurrentStateName(), String("A"));
    EXPECT_TRUE(dfa.Input(String("x")));
    EXPECT_EQ(dfa.GetCurrentStateName(), String("B"));
    EXPECT_TRUE(dfa.IsAccepting());
    // The refused "y" entered nothing and the one accepted "x" entered B, so its callback ran
    // exactly once.
    EXPECT_EQ(entered, 1);
    EXPECT_FALSE(dfa.Input(String("x"))) << "B has no transitions";
    // With no states and no start state, a reset must still be harmless and any input is refused.
    DFA<String> empty;
    empty.Reset();
    EXPECT_FALSE(empty.Input(String("x")));
}

// ---- The classifier -----------------------------------------------------------------------------

TEST_F(CommandsTest, TheClassifierAppliesItsRulesInOrder) {
    // An empty actor means that no style guide applies. Where the expected kind equals the token,
    // letter case included, the classifier handed the word back unchanged.
    struct Case {
        const char *token;
        const char *actor;
        const char *kind;
    };
    // The near misses matter most. "silent" is matched in lower case alone, although "s" and "S"
    // both work. Zero is a float when spelled "0", ".0" or "0.0", but "0.00" and the tiny "1e-7"
    // come back as plain words. "infuriated" guards against a number reader that accepts the
    // leading "inf".
    const Case cases[] = {
        {"HERO", "", "actor"},       {"keeper", "", "actor"},     {"look", "", "look"},
        {"LOOKING", "", "look"},     {"Act", "", "act"},          {"acting", "", "act"},
        {"STOP", "", "stop"},        {"s", "", "silent"},         {"S", "", "silent"},
        {"silent", "", "silent"},    {"Silent", "", "Silent"},    {"slightly", "", "natlangmod"},
        {"VERY", "", "natlangmod"},  {"at", "", "preposition"},   {"Towards", "", "preposition"},
        {"in", "", "preposition"},   {"on", "", "preposition"},   {"1.5", "", "float"},
        {"-2", "", "float"},         {"0", "", "float"},          {".0", "", "float"},
        {"0.0", "", "float"},        {"0.00", "", "0.00"},        {"1e-7", "", "1e-7"},
        {"2e3", "", "float"},        {"inf", "", "inf"},          {"nan", "", "nan"},
        {"0x10", "", "0x10"},        {"infuriated", "", "infuriated"}, {"INFINITY", "", "INFINITY"},
        {"nod", "HERO", "palclass"}, {"RELAXED", "HERO", "palclass"}, {"nod", "", "nod"},
        {"nod", "KEEPER", "nod"},    {"pause", "HERO", "pause"},  {"cam", "", "cam"},
    };
    for (const Case &c : cases) {
        Context context;
        // The actor decides whose guide is searched: "nod" is a palclass for HERO and a plain word
        // for KEEPER or for nobody.
        context.mActor = c.actor;
        String kind;
        ClassifyActingToken(String(c.token), kind, &context);
        EXPECT_EQ(kind, String(c.kind)) << c.token << " for " << c.actor;
    }
}

TEST_F(CommandsTest, AgentsOfOpenScenesAreTheirOwnKind) {
    // The agent has to exist in an open scene before the word is classified; the actor map does
    // not list it.
    WriteScene("yard.scene", [](Scene &scene) { scene.AddAgent(String("lamp_post"), Handle<PropertySet>()); });
    Open("yard.scene");
    String kind;
    // A null context is allowed here, and the agent is found although the letter case differs from
    // its name.
    ClassifyActingToken(String("Lamp_Post"), kind, nullptr);
    EXPECT_EQ(kind, String("agent"));
    Context c = Parse("look at lamp_post");
    EXPECT_TRUE(c.mbValid);
    EXPECT_EQ(*c.mParameters.GetValue(String("looktarget")), String("lamp_post")) << "agents keep their case";
}

// ---- Commands -------------------------------------------------------------------------------------

struct CommandCase {
    const char *command;
    bool valid;
    // 0 starts a look or an act, 1 stops, 2 pauses, 3 is a silent line and 4 an alias. A command
    // that never left START also shows 0, so the mode means little without the valid flag.
    int32_t mode;
    // 0 is act, 1 is look and 3 is no target.
    int32_t kind;
    // The complete set: a parameter the parse adds beyond these fails the case too.
    std::map<std::string, std::string> parameters;
    const char *state;
};

TEST_F(CommandsTest, EveryCommandFormParsesAsTheGrammarSays) {
    // A word with no transition leaves the state where it was, which explains the odd rows. In
    // "pause 0.00" the second word is no float, so the parse stays in PAUSE, which accepts, and no
    // pausetime is stored. In "Silent 20" neither word leaves START. Spaces and commas part words
    // but a tab does not, so "pause\t1.5" is a single unknown word. "very" fails and still keeps
    // its natlangmod.
    const CommandCase cases[] = {
        {"look at HERO", true, 0, 1, {{"looktarget", "HERO"}}, "LOOKTARGET"},
        {"look at hero", true, 0, 1, {{"looktarget", "HERO"}}, "LOOKTARGET"},
        {"look, at,, HERO", true, 0, 1, {{"looktarget", "HERO"}}, "LOOKTARGET"},
        {"look HERO", true, 0, 1, {{"looktarget", "HERO"}}, "LOOKTARGET"},
        {"look at cam", true, 0, 1, {{"looktarget", "cam"}}, "LOOKTARGET"},
        {"look", false, 0, 1, {}, "LOOK"},
        {"act", false, 0, 0, {}, "ACT"},
        {"alias", false, 4, 3, {}, "ALIAS"},
        {"stop", true, 1, 3, {}, "STOP"},
        {"stop looking", true, 1, 1, {}, "STOPLOOK"},
        {"stop acting", true, 1, 0, {}, "STOPACT"},
        {"stop look at KEEPER", true, 1, 1, {{"looktarget", "KEEPER"}}, "LOOKTARGET"},
        {"pause", true, 2, 3, {}, "PAUSE"},
        {"pause 1.5", true, 2, 3, {{"pausetime", "1.5"}}, "PAUSETIME"},
        {"pause 0", true, 2, 3, {{"pausetime", "0"}}, "PAUSETIME"},
        {"pause 0.00", true, 2, 3, {}, "PAUSE"},
        {"immediately", true, 2, 3, {{"pausetime", "0"}}, "IMMEDIATELY"},
        {"s 20", true, 3, 3, {{"linelength", "20"}}, "LINELENGTH"},
        {"silent 20", true, 3, 3, {{"linelength", "20"}}, "LINELENGTH"},
        {"S 20", true, 3, 3, {{"linelength", "20"}}, "LINELENGTH"},
        {"Silent 20", false, 0, 3, {}, "START"},
        {"alias 12", true, 4, 3, {{"aliasid", "12"}}, "ALIASID"},
        {"very nod", true, 0, 0, {{"natlangmod", "very"}, {"palclass", "nod"}}, "MODPALCLASS"},
        {"SLIGHTLY Agreeable", true, 0, 0, {{"natlangmod", "slightly"}, {"palclass", "nod"}}, "MODPALCLASS"},
        {"nod", true, 0, 0, {{"palclass", "nod"}}, "PALCLASS"},
        {"act relaxed", true, 0, 0, {{"palclass", "calm"}}, "PALCLASS"},
        {"very", false, 0, 3, {{"natlangmod", "very"}}, "NATLANGMOD"},
        {"pause 1.5 then more words", true, 2, 3, {{"pausetime", "1.5"}}, "PAUSETIME"},
        {"", false, 0, 3, {}, "START"},
        {",, ,,", false, 0, 3, {}, "START"},
        {"pause\t1.5", false, 0, 3, {}, "START"},
    };
    for (const CommandCase &c : cases) {
        const Context context = Parse(c.command);
        EXPECT_EQ(context.mbValid, c.valid) << c.command;
        EXPECT_EQ(context.mMode, c.mode) << c.command;
        EXPECT_EQ(context.mTargetKind, c.kind) << c.command;
        // Copied into a standard map so that the comparison depends neither on the container's
        // order nor on its string type.
        std::map<std::string, std::string> parameters;
        for (const auto &[key, value] : context.mParameters)
            parameters[key.c_str()] = value.c_str();
        EXPECT_EQ(parameters, c.parameters) << c.command;
        // Read straight after the parse of this case, before the next one moves the shared grammar
        // on.
        EXPECT_EQ(GetActingCommandGrammar().GetCurrentStateName(), String(c.state)) << c.command;
        // None of these commands opens with an actor's name, so the speaker passed in must
        // survive.
        EXPECT_EQ(context.mActor, String("HERO")) << c.command;
    }
    EXPECT_TRUE(Lines().empty()) << "with a map and a guide nothing is reported";
}

TEST_F(CommandsTest, ANamedActorTakesTheCommandAndItsGuide) {
    Context c = Parse("keeper look at HERO", "HERO");
    EXPECT_TRUE(c.mbValid);
    // The leading name replaces the speaker and is stored in upper case, though typed as "keeper".
    EXPECT_EQ(c.mActor, String("KEEPER"));
    EXPECT_EQ(*c.mParameters.GetValue(String("looktarget")), String("HERO"));
    // The keeper has no guide: "nod" is no class of his, so his command does not parse.
    Context keeper = Parse("KEEPER nod", "HERO");
    EXPECT_FALSE(keeper.mbValid);
    // A class is named as its guide names it, whatever name or letter case the command used.
    Context named = Parse("HERO Agreeable", "KEEPER");
    // KEEPER speaks but HERO is named first, so the following word is looked up in HERO's guide.
    // This parses only if the actor is switched before the next word is classified.
    EXPECT_TRUE(named.mbValid);
    EXPECT_EQ(named.mActor, String("HERO"));
    EXPECT_EQ(*named.mParameters.GetValue(String("palclass")), String("nod"));
}

TEST_F(CommandsTest, WordsThatFitNowhereWaitAsPhrases) {
    // "big" fits nowhere and is held back. "smile" alone fits nowhere either, so the two are
    // joined and "big smile" is found as a class.
    Context smile = Parse("big smile");
    EXPECT_TRUE(smile.mbValid);
    EXPECT_EQ(*smile.mParameters.GetValue(String("palclass")), String("big smile"));
    Context verySmile = Parse("very big smile");
    EXPECT_TRUE(verySmile.mbValid);
    // "very" was consumed first and moved the grammar to NATLANGMOD, so the joined phrase ends in
    // MODPALCLASS rather than PALCLASS.
    EXPECT_EQ(GetActingCommandGrammar().GetCurrentStateName(), String("MODPALCLASS"));
    EXPECT_EQ(*verySmile.mParameters.GetValue(String("palclass")), String("big smile"));
    // A single word is tried before any phrase: "nod" fits alone after the pending "big".
    Context alone = Parse("big nod");
    EXPECT_EQ(*alone.mParameters.GetValue(String("palclass")), String("nod"));
}

TEST_F(CommandsTest, WithoutTheMapEveryWordWarnsAndTheParseGoesOn) {
    mpPrefs->RemoveKey(Symbol("Actor to Agent Map"));
    // The changed preference is processed before the log is cleared, so that anything this reports
    // stays out of the counts below.
    PropertySet::ProcessModifiedSets();
    mLog.Clear();
    Context c = Parse("pause 1.5");
    EXPECT_TRUE(c.mbValid);
    // "pause" and "1.5" each ask for the map, although neither needs it to be classified.
    EXPECT_EQ(Count("warning: actor agent map not specified in prefs", 0), 2) << "once per word";
    EXPECT_EQ(Count("warning: unable to open actor agent map: ", 0), 2);
    Context look = Parse("look at HERO");
    // "look" and "at" still parse, which leaves the grammar in LOOKPREPOSITION, a state that does
    // not accept.
    EXPECT_FALSE(look.mbValid) << "HERO is no actor without the map";
}

TEST_F(CommandsTest, AMapThatDoesNotOpenWarnsForEveryWordAndAMapThatOpensLaterIsUsed) {
    // Named but absent: each of the two words asks for the map and warns.
    SetPref("Actor to Agent Map", "absent.aam");
    PropertySet::ProcessModifiedSets();
    mLog.Clear();
    Context c = Parse("pause 1.5");
    EXPECT_TRUE(c.mbValid);
    EXPECT_EQ(Count("warning: unable to open actor agent map: absent.aam", 0), 2) << "once per word";
    // A map that is named but cannot be opened gives the other warning alone.
    EXPECT_EQ(Count("warning: actor agent map not specified in prefs", 0), 0);
    // Named again as a map that loads on the first word: the whole command sees it, silently.
    SetPref("Actor to Agent Map", "demo.aam");
    PropertySet::ProcessModifiedSets();
    mLog.Clear();
    Context look = Parse("look at keeper");
    EXPECT_TRUE(look.mbValid);
    EXPECT_EQ(*look.mParameters.GetValue(String("looktarget")), String("KEEPER")) << "an actor is upper-cased";
    int warnings = 0;
    for (const auto &line : mLog.Get())
        warnings += line.text.rfind("warning", 0) == 0 ? 1 : 0;
    EXPECT_EQ(warnings, 0);
    // Two parses in a row read the same map.
    Context again = Parse("look at keeper");
    EXPECT_EQ(*again.mParameters.GetValue(String("looktarget")), String("KEEPER"));
}

TEST_F(CommandsTest, ACommandLongerThan511CharactersIsCut) {
    std::string command = "pause 1.5";
    command += std::string(600, ' ');
    // "pause 1.5" takes 9 characters and the spaces 600, so this word starts at offset 609, well
    // past the limit.
    command += "alias 12";
    Context c = Parse(command.c_str());
    EXPECT_TRUE(c.mbValid);
    EXPECT_EQ(*c.mParameters.GetValue(String("pausetime")), String("1.5"));
    EXPECT_EQ(c.mParameters.GetValue(String("aliasid")), nullptr) << "past the cut";
    // The cut is reported in one line, however much is lost.
    EXPECT_EQ(Lines().size(), 1u);
    // Exactly 511 characters are read: the word ending there is whole, the next is cut.
    std::string edge = "pause " + std::string(505 - 4, ' ') + "2.25";
    // 6 characters for "pause ", 501 spaces and 4 for the number make 511.
    ASSERT_EQ(edge.size(), 511u);
    mLog.Clear();
    // The added 9 is character 512. A limit one too high would yield 2.259 instead of 2.25.
    Context fits = Parse((edge + "9").c_str());
    EXPECT_EQ(*fits.mParameters.GetValue(String("pausetime")), String("2.25"));
    EXPECT_EQ(Lines().size(), 1u);
    mLog.Clear();
    Context exact = Parse(edge.c_str());
    EXPECT_EQ(*exact.mParameters.GetValue(String("pausetime")), String("2.25"));
    EXPECT_TRUE(Lines().empty());
    // A 100 KB command is cut as well, once.
    mLog.Clear();
    Context huge = Parse(std::string(100 * 1024, 'x').c_str());
    // What remains is one word of 511 letters that fits nowhere, so the grammar never leaves
    // START.
    EXPECT_FALSE(huge.mbValid);
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(CommandsTest, ParametersConvertAsTheRuntimeDoes) {
    Context c;
    // Parameters are kept as text and converted when asked for, so one value can be read as
    // different types.
    c.mParameters[String("f")] = "1.5e1";
    c.mParameters[String("hex")] = "0x10";
    c.mParameters[String("i")] = "-42abc";
    // The largest 32-bit unsigned value, which a conversion through a signed 32-bit integer could
    // not hold.
    c.mParameters[String("u")] = "4294967295";
    float f = 0;
    int32_t i = 0;
    uint32_t u = 0;
    String s;
    EXPECT_TRUE(c.GetFloat(String("f"), f));
    EXPECT_EQ(f, 15.0f);
    // Reading stops at the "x" and gives the leading 0, yet the call still succeeds: the result
    // tells that the key exists, not that the whole text was a number.
    EXPECT_TRUE(c.GetFloat(String("hex"), f));
    EXPECT_EQ(f, 0.0f) << "no hexadecimal floats";
    EXPECT_TRUE(c.GetInt(String("i"), i));
    // The leading integer is taken and the trailing letters are ignored.
    EXPECT_EQ(i, -42);
    EXPECT_TRUE(c.GetUInt(String("u"), u));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_TRUE(c.GetString(String("i"), s));
    EXPECT_EQ(s, String("-42abc"));
    // An absent key is what makes a getter return false.
    EXPECT_FALSE(c.GetFloat(String("missing"), f));
    EXPECT_FALSE(c.GetString(String("missing"), s));
}

// ---- Stops ----------------------------------------------------------------------------------------

TEST_F(CommandsTest, StopsMatchStartsOfTheSameActorAndTarget) {
    Context look = Parse("look at KEEPER");
    Context stopLook = Parse("stop looking");
    Context stop = Parse("stop");
    Context act = Parse("nod");
    // The same words as the first command but spoken by KEEPER, so that only the actor differs.
    Context other = Parse("look at KEEPER", "KEEPER");
    EXPECT_TRUE(stop.MatchesStop(look)) << "a stop without a target matches any start";
    EXPECT_TRUE(stop.MatchesStop(act));
    EXPECT_TRUE(stopLook.MatchesStop(look));
    EXPECT_FALSE(stopLook.MatchesStop(act)) << "another target";
    EXPECT_FALSE(stop.MatchesStop(other)) << "another actor";
    EXPECT_FALSE(stop.MatchesStop(stopLook)) << "a stop never matches a stop";
    // The pair may be given in either order; what counts is that one is a stop and the other a
    // start.
    EXPECT_TRUE(look.MatchesStop(stopLook)) << "from the start's side";
    EXPECT_TRUE(act.MatchesStop(stop));
    Context stopAtHero = Parse("stop look at HERO");
    EXPECT_FALSE(stopAtHero.MatchesStop(look)) << "its parameters are not in the start's";
    Context pause = Parse("pause");
    // A pause is neither a start nor a stop, so even a bare stop by the same actor does not match
    // it.
    EXPECT_FALSE(pause.MatchesStop(stop));

    Context empty, holder;
    holder.mParameters[String("a")] = "1";
    // Containment runs one way: having no parameters fits inside any set, which is why a bare stop
    // can match a look that has a target.
    EXPECT_TRUE(empty.ParamsContainedIn(holder));
    EXPECT_FALSE(holder.ParamsContainedIn(empty));
    Context differs;
    differs.mParameters[String("a")] = "1.0";
    EXPECT_FALSE(holder.ParamsContainedIn(differs)) << "values compare byte for byte";
}

TEST_F(CommandsTest, StopsTakeTheTargetOfTheNearestMatchingStart) {
    ActingCommandSequence sequence;
    sequence.mContexts.Add(Parse("look at KEEPER"));
    sequence.mContexts.Add(Parse("nod"));
    sequence.mContexts.Add(Parse("stop"));
    // KEEPER is the target of the first look but not its actor, so that look cannot serve this
    // stop.
    sequence.mContexts.Add(Parse("stop", "KEEPER"));
    sequence.ResolveStopTargets();
    // Of HERO's two starts, the nod at index 1 lies closer to this stop at index 2 than the look
    // at index 0, so the stop becomes a stop of an act.
    EXPECT_EQ(sequence.mContexts[2].mTargetKind, Context::eTargetAct) << "the nod is nearer";
    EXPECT_EQ(sequence.mContexts[3].mTargetKind, Context::eTargetNone) << "no start of the keeper";
}

} // namespace
