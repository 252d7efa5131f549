// The graph dialog queries from scripts: offered choices and their selection, look-ahead
// queries, links, chain heads, and the editing entry points that change nothing. Dialogs are
// written with our writer; expected texts and values come from the functions' tables.
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace {

// Fixture for tests that call the dialog query functions from Lua. A test calls Build first, since
// the graph is written there and not in SetUp. Some tests then start an instance, while others
// query the stored dialog by name with nothing running.
class DlgQueryScripts : public DlgRunFixture {
protected:
    void SetUp() override {
        DlgRunFixture::SetUp();
        ScriptManager::RegisterFunctionList(GetDlgQueryScriptFunctions());
    }
    // Uses one string as both object id and name, so scripts can look a choice up as 'ask'. The
    // input condition matters: its input id is what DlgGetChoices reports as 'Choice ID' and what
    // DlgSelectChoice takes. The choice is handed to the node's child list and returned so the
    // caller can add properties.
    DlgChoice *AddChoice(DlgNodeChoices *node, const char *id, const char *link) {
        auto *choice = new DlgChoice();
        choice->mDlgObjID = ID(id);
        choice->mName = Symbol(id);
        choice->SetLink(ID(link));
        choice->AddCondition(new DlgConditionInput());
        node->mChoices.AddChild(choice);
        return choice;
    }
    // "courtyard": start -> pick -> hold; pick offers "ask" (shown as "Ask about the archive")
    // -> x1 -> notes, and "bye" -> x2.
    void Build() {
        Dlg dlg;
        Node<DlgNodeStart>(dlg, "start", "pick");
        auto *pick = Node<DlgNodeChoices>(dlg, "pick", "hold");
        // Only "ask" gets a display text. "bye" stays without one so the tests can check what
        // scripts see when the property is absent.
        AddChoice(pick, "ask", "x1")
            ->mDlgObjectProps.GetProps(DlgObjectProps::eUserProps)
            ->SetKeyValue<String>(Symbol("Choice Display Text"), String("Ask about the archive"));
        AddChoice(pick, "bye", "x2");
        // This wait has an input condition too, yet the tests expect just two choices, so it must
        // not show up as a third.
        Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
        auto *x1 = Node<DlgNodeExchange>(dlg, "x1", "notes");
        // x1 is not the next node of any node; it is reached through the link of "ask". That is
        // why it is marked as the head of its chain and its previous id names the choice.
        x1->mFlags.mFlags |= DlgNode::eFirstInChain;
        x1->mPrev.mDlgObjID = ID("ask");
        Node<DlgNodeNotes>(dlg, "notes")->mPrev.mDlgObjID = ID("x1");
        auto *x2 = Node<DlgNodeExchange>(dlg, "x2");
        x2->mFlags.mFlags |= DlgNode::eFirstInChain;
        x2->mPrev.mDlgObjID = ID("bye");
        Store(dlg, "courtyard.dlog");
    }
    // Decimal form of an id's value. Prefixed with "dlg_id: " it is the text by which script
    // tables name an object, and lookups accept the same text.
    std::string Dec(const char *id) { return std::to_string(ID(id).GetValue()); }
};

TEST_F(DlgQueryScripts, GetChoicesListsEachChoiceWithAnInputAndSelectTakesIt) {
    Build();
    // An instance id that is not running gives an empty table, not nil, so scripts can iterate
    // over the result unchecked.
    EXPECT_EQ(Run("local t = DlgGetChoices(99) assert(type(t) == 'table' and next(t) == nil)"), "");
    const int32_t id = Start("courtyard.dlog", "start");
    Frame();
    ASSERT_TRUE(Running(id));
    // These variables are deliberately global: later Run calls are separate chunks and read id, a
    // and b again. The entries are counted on b, which has no display text; a holds a fifth entry.
    ASSERT_EQ(Run("id = " + std::to_string(id) + " t = DlgGetChoices(id) n = #t "
                  "a = t[1] b = t[2] count = 0 for k in pairs(b) do count = count + 1 end"),
              "");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "n"), "2");
    // The second argument to assert becomes the error message, so a mismatch shows the value
    // actually found.
    EXPECT_EQ(Run("assert(a['Choice Object ID'] == 'dlg_id: " + Dec("ask") + "', a['Choice Object ID'])"), "");
    EXPECT_EQ(Run("assert(a['Choice Display Text'] == 'Ask about the archive')"), "");
    EXPECT_EQ(Run("assert(a['First Line'] == '' and a['Dlog'] ~= nil and type(a['Choice ID']) == 'number')"), "");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "count"), "4") << "the four entries alone";
    EXPECT_EQ(Run("assert(b['Choice Object ID'] == 'dlg_id: " + Dec("bye") + "')"), "");
    // The choice ids are the input ids of the choices' input conditions.
    DlgChoiceArray filed;
    // Gathers the same choices natively to compare ids. Index 0 here matches index 1 in the Lua
    // table.
    DlgChoicesRuntime::GatherChoices(GetDlgManager()->FindDlgInstance(id), filed);
    ASSERT_EQ(filed.size(), 2u);
    int32_t input = -1;
    ASSERT_TRUE(filed[0]->FindInputID(input));
    EXPECT_EQ(Run("assert(a['Choice ID'] == " + std::to_string(input) + ")"), "");

    // The last argument is the highest play count that still qualifies as unplayed. x1 has a count
    // of 0, so limit 0 gives true and limit -1 gives false. Asking does not count as playing: x1
    // still ends at 1 after the selection below.
    EXPECT_EQ(Run("assert(DlgChoiceLeadsToUnplayedNode('exchange', id, a['Choice ID'], 0) == true)"), "");
    EXPECT_EQ(Run("assert(DlgChoiceLeadsToUnplayedNode('exchange', id, a['Choice ID'], -1) == false)"), "");
    // Must come before the call with instance 999, which logs this very name. The warning text
    // uses a different name from the script function.
    EXPECT_FALSE(Logged("DlgChoiceLeadsToNewNode"));
    EXPECT_EQ(Run("assert(DlgChoiceLeadsToUnplayedNode('exchange', 999, 1, 0) == false)"), "");
    EXPECT_TRUE(Logged("Warning, DlgChoiceLeadsToNewNode called, and instance and/or choice not found"));

    // An unknown choice id raises no script error, only a warning, and leaves the offer open, so
    // the real selection below still works.
    EXPECT_EQ(Run("DlgSelectChoice(id, 12345)"), "");
    EXPECT_TRUE(Logged("Warning, DlgSelectChoice( instance id: " + std::to_string(id) +
                       ", choice id: 12345 ) called, and instance and/or choice not found"));
    EXPECT_EQ(Run("DlgSelectChoice(id, a['Choice ID'])"), "");
    // The selection takes effect when the next frame runs. That one frame plays both x1 and notes,
    // and the choices are no longer offered afterwards.
    Frame();
    EXPECT_EQ(Count("x1"), 1);
    EXPECT_EQ(Count("notes"), 1);
    EXPECT_EQ(Count("x2"), 0);
    EXPECT_EQ(Run("assert(#DlgGetChoices(id) == 0)"), "");
}

TEST_F(DlgQueryScripts, ChoicesCallbacksNameTheInstance) {
    Build();
    // Registered before Start so that the first offer is caught. One function serves both
    // callbacks, and the single "offered" in the expected text shows that a first offer fires just
    // one of them. The choices can already be read inside the callback.
    ASSERT_EQ(Run("seen = '' function OnChoices(id) seen = seen .. 'offered ' .. id .. ';' "
                  "for i, c in ipairs(DlgGetChoices(id)) do seen = seen .. 'choice ' .. i .. ': ' .. "
                  "(c['Choice Display Text'] or c['First Line']) .. ';' end end "
                  "DlgAddCallbackChoicesAvailable('OnChoices') DlgAddCallbackChoicesChanged('OnChoices')"),
              "");
    const int32_t id = Start("courtyard.dlog", "start");
    Frame();
    // "bye" has no display text, so the script falls back to its first line, which is empty: hence
    // "choice 2: ;".
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "seen"),
              "offered " + std::to_string(id) + ";choice 1: Ask about the archive;choice 2: ;");
}

TEST_F(DlgQueryScripts, LookAheadsLinksAndChainHeadsAnswerAsTheTablesSay) {
    Build();
    const std::string x1 = "dlg_id: " + Dec("x1");
    // The search may start at a choice as well as a node; from "ask" it follows the link to x1.
    EXPECT_EQ(Run("local n = DlgEvaluateToNode('courtyard', 'ask', 'exchange', false) "
                  "assert(n['Node ID'] == '" + x1 + "' and n['Dlog'] ~= nil)"),
              "");
    EXPECT_EQ(Run("assert(DlgEvaluateToNode('courtyard.dlg', 'start', 'exit', false) == nil)"), "");
    EXPECT_EQ(Run("assert(DlgEvaluateToNode('courtyard', 'nobody', 'exchange', false) == nil)"), "");
    EXPECT_EQ(Run("local t = DlgCollectNodesOfType('courtyard', 'x1', 'notes', true) "
                  "assert(#t == 1 and t[1]['Node ID'] == 'dlg_id: " + Dec("notes") + "')"),
              "");
    // Exactly 1 also shows that the earlier look-ahead, which reached x1 with the flag false,
    // added nothing.
    EXPECT_EQ(Count("x1"), 1) << "counted: the flag was set";
    // An unknown node type gives nil rather than an empty table.
    EXPECT_EQ(Run("assert(DlgCollectNodesOfType('courtyard', 'x1', 'nonsense', false) == nil)"), "");
    EXPECT_EQ(Run("assert(DlgNodeGetNextNode('courtyard', 'x1')['Node ID'] == 'dlg_id: " + Dec("notes") + "')"), "");
    // For a choice, the next node is its link target; a node at the end of its chain, as notes is,
    // gives nil.
    EXPECT_EQ(Run("assert(DlgNodeGetNextNode('courtyard', 'ask')['Node ID'] == '" + x1 + "')"), "");
    EXPECT_EQ(Run("assert(DlgNodeGetNextNode('courtyard', 'notes') == nil)"), "");
    EXPECT_EQ(Run("assert(DlgNodeGetNextNode('courtyard', 'dlg_id: " + Dec("x1") + "')['Node ID'] == 'dlg_id: " +
                  Dec("notes") + "')"),
              "");
    // An unknown folder in an existing dialog gives an empty table, while a missing dialog gives
    // nil.
    EXPECT_EQ(Run("local t = DlgGetChainHeadNodes('courtyard', 'no such folder') assert(next(t) == nil)"), "");
    EXPECT_EQ(Run("assert(DlgGetChainHeadNodes('absent') == nil)"), "");
    EXPECT_EQ(Run("assert(DlgIsObjVisible('courtyard', 'x1') == true)"), "");
    EXPECT_EQ(Run("assert(DlgIsObjVisible('courtyard', 'nobody') == false)"), "");
    EXPECT_EQ(Run("assert(DlgGetObjUserPropsValue('courtyard', 'ask', 'Choice Display Text') == "
                  "'Ask about the archive')"),
              "");
    EXPECT_EQ(Run("assert(DlgGetObjUserPropsValue('courtyard', 'bye', 'Choice Display Text') == nil)"), "");
    // x1 and notes were counted above; x2 behind the choice "bye" never was.
    EXPECT_EQ(Run("assert(DlgObjectLeadsToUnplayedNode('exchange', 'courtyard', 'start', 1000000000) == true)"), "");
    EXPECT_EQ(Run("assert(DlgObjectLeadsToUnplayedNode('exchange', 'courtyard', 'start', 0) == false)"), "");
    EXPECT_EQ(Run("assert(DlgObjectLeadsToUnplayedNode('notes', 'courtyard', 'start', 3) == false)"), "");
    EXPECT_EQ(Run("assert(DlgObjectLeadsToUnplayedNode('nonsense', 'courtyard', 'start', 3) == false)"), "");
    // Counting the results tells returning nothing apart from returning nil, which a plain
    // comparison could not.
    EXPECT_EQ(Run("assert(select('#', DlgGetTextNodeText('courtyard', 'x1')) == 0)"), "");
    EXPECT_EQ(Run("assert(DlgGetExchangeNodeSpeakers('courtyard', 'x1') == nil)"), "");
    EXPECT_EQ(Run("local t = DlgGetExchangeNodeSpeakerNames('courtyard', 'start') assert(next(t) == nil)"), "");
}

TEST_F(DlgQueryScripts, EditingEntryPointsAnswerTheirFailureAndChangeNothing) {
    Build();
    // Taken after Build and before the calls, so the node count below is compared on the same
    // object.
    Dlg *dlg = DlgHandle("courtyard.dlog").GetObject();
    ASSERT_NE(dlg, nullptr);
    const size_t nodes = dlg->mNodeIDMap.size();
    // The answer is pasted into the script as a Lua literal. The difference between nil and false
    // is tested, because in Lua nil == false does not hold.
    const struct {
        const char *call;
        const char *answer;
    } rows[] = {
        {"DlgAddNode('courtyard', 'exchange', 'new', 'x1')", "nil"},
        {"DlgInsertNode('courtyard', 'x1', 'exchange')", "nil"},
        {"DlgTextNodeSetText('courtyard', 'x1', 'text')", "nil"},
        {"DlgSetNodeName('courtyard', 'x1', 'renamed')", "false"},
        {"DlgSetScriptText('courtyard', 'x1', 'x = 1')", "false"},
        {"DlgSetChore('courtyard', 'x1', 'c.chore')", "false"},
        {"DlgSetJumpData('courtyard', 'x1', 'a', 'b')", "false"},
        {"DlgAddExchangeText('courtyard', 'x1', 'a', 'b')", "false"},
        {"DlgSetSequenceNodeData('courtyard', 'x1', 'a', 'b')", "false"},
        {"DlgNodeSetBoolRuleVisibility('courtyard', 'x1', 'a', 'b', true)", "false"},
        {"DlgNodeSetIntRuleVisibility('courtyard', 'x1', 'a', 'b', 3)", "false"},
        {"DlgNodeSetFloatRuleVisibility('courtyard', 'x1', 'a', 'b', 0.5)", "false"},
        {"DlgSetTimeCondition('courtyard', 'x1', 2)", "false"},
        {"DlgSetObjUserPropsValue('courtyard', 'ask', 'Choice Display Text')", "false"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Run(std::string("assert(") + row.call + " == " + row.answer + ")"), "") << row.call;
    EXPECT_EQ(dlg->mNodeIDMap.size(), nodes);
    // x1 has a next node, so a rename that took effect would make this lookup return notes instead
    // of nil.
    EXPECT_EQ(Run("assert(DlgNodeGetNextNode('courtyard', 'renamed') == nil)"), "");
    EXPECT_EQ(Run("assert(DlgGetObjUserPropsValue('courtyard', 'ask', 'Choice Display Text') == "
                  "'Ask about the archive')"),
              "");
}

} // namespace
