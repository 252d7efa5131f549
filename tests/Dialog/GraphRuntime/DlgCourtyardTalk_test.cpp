// The demo's courtyard talk (demo/dialogs/courtyard_talk.dlog.txt, read by demo-pack's recipe
// reader) run in-process on injected clocks with 125 ms frames: the dialog begin and end callbacks,
// every node's begin and end lines and the temporary-chore line, frame by frame, for the greeting,
// the hold after the choices until the player's input takes one, and each of the two answers. The expected log is derived here
// from the recipe's chains and the chores' lengths: a chore that starts playing in frame f ends in
// frame f + ChoreFrames(length) (the playback controller's passes, below), and its exchange
// completes in the dialog step of that frame; nodes that do not play complete in the step that reaches them. Execution
// counts in "all_dlg_state.prop" must match the nodes visited. The answers' walk follows the
// recipe's logic nodes, jumps and conditional cases over the demo's game-logic keys
// (demo/props/demo_logic.prop.txt), and the keys the logic nodes set must hold afterwards.
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"
#include "Resource/Rules/GameLogic.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"
#include "tools/demo-pack/DialogRecipe.h"

using namespace dlg_run_test;

namespace {

constexpr float kFrame = 0.125f;

std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words of a recipe line without its comment.
std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// "KEY..." from word `from` on, joined by single spaces.
std::string KeyFrom(const std::vector<std::string> &words, size_t from) {
    std::string key;
    for (size_t i = from; i < words.size(); ++i)
        key += (key.empty() ? "" : " ") + words[i];
    return key;
}

// The talk as its recipe tells it, read here on its own: the nodes' kinds, names, next links, the
// exchanges' chores, the choices' and cases' links, the cases' key tests, the logic nodes' keys
// and the jumps' targets.
struct RecipeTalk {
    struct Case {
        std::string link;
        std::vector<std::pair<std::string, bool>> tests;
    };
    struct Node {
        std::string kind, name, next, chore, jumpName, jumpMode;
        std::vector<Case> cases;
        std::vector<std::pair<std::string, bool>> sets;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> order;
    std::map<std::string, std::string> choiceLinks;
    std::vector<std::string> choiceOrder;
    // The input conditions' ids of each choice and of each wait node ("input" after either).
    std::map<std::string, std::vector<std::string>> inputs;

    explicit RecipeTalk(const std::string &text) {
        std::istringstream lines(text);
        std::string line, last, lastChoice;
        while (std::getline(lines, line)) {
            const std::vector<std::string> w = Words(line);
            if (w.empty())
                continue;
            const auto id = [&](size_t i) { return w[i] == "-" ? std::string() : w[i]; };
            if (w[0] == "node" && w.size() >= 7) {
                last = w[2];
                nodes[last] = Node{w[1], w[3], id(5), "", "", "", {}, {}};
                order.push_back(last);
                lastChoice.clear();
            } else if (w[0] == "chore") {
                nodes[last].chore = w[1];
            } else if (w[0] == "choice") {
                choiceLinks[w[1]] = id(3);
                choiceOrder.push_back(w[1]);
                lastChoice = w[1];
            } else if (w[0] == "input" && w.size() == 2) {
                inputs[lastChoice.empty() ? last : lastChoice].push_back(w[1]);
            } else if (w[0] == "case") {
                nodes[last].cases.push_back(Case{id(3), {}});
            } else if (w[0] == "visible") {
                nodes[last].cases.back().tests.emplace_back(KeyFrom(w, 2), w[1] == "true");
            } else if (w[0] == "set") {
                nodes[last].sets.emplace_back(KeyFrom(w, 2), w[1] == "true");
            } else if (w[0] == "jump") {
                nodes[last].jumpName = w[1];
                nodes[last].jumpMode = w[2];
            }
        }
    }
    std::string ByName(const std::string &name) const {
        for (const auto &[id, node] : nodes)
            if (node.name == name)
                return id;
        return std::string();
    }
};

// A chore recipe's length: "chore NAME FLAGS LENGTH".
float ChoreRecipeSeconds(const std::string &name) {
    std::istringstream lines(ReadText(std::string(DLOG_DEMO_DIR) + "/../chores/" + name + ".txt"));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> w = Words(line);
        if (w.size() >= 4 && w[0] == "chore" && w[1] == name)
            return std::stof(w[3]);
    }
    ADD_FAILURE() << "no chore statement in the recipe of " << name;
    return 0.0f;
}

class DlgCourtyardTalk : public DlgRunFixture {
protected:
    void SetUp() override {
        DlgRunFixture::SetUp();
        PlaybackController::KillAll();
        // The rules compare and set values through the intrinsic operations; the logic nodes'
        // rules are bound to the game-logic set as they are read, so it is made first, and holds
        // the demo's keys at their starting values.
        InitializeIntrinsicMetaOperations();
        InitGameLogicProperties();
        ASSERT_NE(GetGameLogicProperties().GetObject(), nullptr);
        ResetDemoKeys();
        const std::string text = ReadText(std::string(DLOG_DEMO_DIR) + "/courtyard_talk.dlog.txt");
        mTalk = std::make_unique<RecipeTalk>(text);
        // The exchanges' chores are filed, with their recipes' lengths, before anything names them
        // (a name asked for first would be looked for as a file).
        for (const auto &[id, node] : mTalk->nodes) {
            if (node.chore.empty() || mChoreSeconds.count(node.chore) != 0)
                continue;
            auto *chore = new Chore();
            chore->mName = node.chore.substr(0, node.chore.size() - 6).c_str();
            chore->mLength = ChoreRecipeSeconds(node.chore);
            mChoreSeconds[node.chore] = chore->mLength;
            mpCache->AddCachedObject<Chore>(String(node.chore.c_str()), chore);
        }
        Dlg recipe;
        std::string error;
        ASSERT_TRUE(dialog_recipe::ReadDialog(text, recipe, error)) << error;
        ASSERT_NE(Store(recipe, "courtyard_talk.dlog"), nullptr);
        // Names of the recipe's node ids, for the log.
        for (const std::string &id : mTalk->order)
            mNames[std::to_string(ID(id.c_str()).GetValue())] = id;
        ASSERT_EQ(Run("frameLog = '' function NodeBegin(d, id, inst, n) frameLog = frameLog .. 'begin ' .. id .. ';' end "
                      "function NodeEnd(d, id, inst, n) frameLog = frameLog .. 'end ' .. id .. ';' end"),
                  "");
        DlgCallbacks::SetNodeBeginFunction(DlgCallbacks::kAnyNodeType, String("NodeBegin"));
        DlgCallbacks::SetNodeEndFunction(DlgCallbacks::kAnyNodeType, String("NodeEnd"));
        DlgCallbacks::AddDialogBegin(NewLogCallback<'b'>());
        DlgCallbacks::AddDialogEnd(NewLogCallback<'e'>());
    }
    void TearDown() override {
        DlgManager::Shutdown();
        PlaybackController::KillAll();
        ClearGameLogic();
        ReleaseGameLogicProperties();
        DlgRunFixture::TearDown();
    }

    // The demo's game-logic keys at their starting values ("NAME = bool: VALUE" lines).
    void ResetDemoKeys() {
        mKeys.clear();
        std::istringstream lines(ReadText(std::string(DLOG_DEMO_DIR) + "/../props/demo_logic.prop.txt"));
        for (std::string line; std::getline(lines, line);) {
            const size_t equals = line.find(" = bool: ");
            if (line.empty() || line[0] == '#' || equals == std::string::npos)
                continue;
            const std::string key = line.substr(0, equals);
            mKeys[key] = line.substr(equals + 9) == "true";
            GetGameLogicProperties()->SetKeyValue<bool>(Symbol(key.c_str()), mKeys[key]);
        }
        ASSERT_FALSE(mKeys.empty());
    }
    bool LogicKey(const std::string &key) {
        bool value = false;
        EXPECT_TRUE(GetGameLogicProperties()->GetKeyValue<bool>(Symbol(key.c_str()), value, 1)) << key;
        return value;
    }

    // The frames in which the recipe's nodes begin, walked from `id` in frame `frame` over the
    // keys in `keys`: an exchange holds the walk for its chore's frames (a chore-less one for
    // those of the empty chore its lines make); a logic node sets its keys; a jump that returns
    // walks its target's chain and goes on after itself, one that does not ends the walk there;
    // a conditional walks the chain of its first case whose key tests all hold. Such a nested
    // chain runs in an executor of its own, whose finished instance leaves it at the end of the
    // next update: the node that runs it completes one frame after the chain's last node.
    void Walk(std::string id, int &frame, std::map<std::string, bool> &keys,
              std::vector<std::pair<int, std::string>> &out) {
        for (int guard = 0; !id.empty() && guard < 64; ++guard) {
            const RecipeTalk::Node &node = mTalk->nodes.at(id);
            out.emplace_back(frame, id);
            if (node.kind == "exchange")
                frame += ChoreFrames(node.chore.empty() ? 0.0f : mChoreSeconds.at(node.chore));
            for (const auto &[key, value] : node.sets)
                keys[key] = value;
            if (node.kind == "jump") {
                Walk(mTalk->ByName(node.jumpName), frame, keys, out);
                if (node.jumpMode != "return")
                    return;
                frame += 1;
            }
            if (node.kind == "conditional") {
                for (const RecipeTalk::Case &c : node.cases) {
                    bool holds = true;
                    for (const auto &[key, value] : c.tests)
                        holds = holds && keys[key] == value;
                    if (holds) {
                        Walk(c.link, frame, keys, out);
                        frame += 1;
                        break;
                    }
                }
            }
            id = node.next;
        }
    }
    // The (frame, node) pairs of a run's "begin" lines.
    std::vector<std::pair<int, std::string>> Begins(const std::vector<std::string> &frames) {
        std::vector<std::pair<int, std::string>> out;
        for (size_t f = 0; f < frames.size(); ++f) {
            size_t at = 0;
            while ((at = frames[f].find("begin ", at)) != std::string::npos) {
                const size_t end = frames[f].find(';', at);
                out.emplace_back(static_cast<int>(f), frames[f].substr(at + 6, end - at - 6));
                at = end;
            }
        }
        return out;
    }

    // One frame: the controllers' step, then the dialogs'; answers what the frame logged.
    std::string TalkFrame() {
        EXPECT_EQ(Run("frameLog = ''"), "");
        mLog.Clear();
        CallbackLog().clear();
        AdvanceSeconds(kFrame);
        PlaybackController::UpdateAll(kFrame, kFrame);
        Frame();
        return Collect();
    }
    std::string Collect() {
        std::string out;
        for (const std::string &entry : CallbackLog())
            out += (entry[0] == 'b' ? "dialog begin;" : "dialog end;");
        // Node lines name ids as "dlg_id: <decimal>": named by the recipe's ids here.
        std::string lines = Calls("frameLog");
        size_t at = 0;
        while ((at = lines.find("dlg_id: ", at)) != std::string::npos) {
            const size_t end = lines.find(';', at);
            const std::string number = lines.substr(at + 8, end - at - 8);
            lines.replace(at, end - at, mNames.count(number) != 0 ? mNames[number] : number);
        }
        out += lines;
        for (const filesystem_test::LoggedLine &line : mLog.Get())
            if (line.text.find("Generating temp chore") != std::string::npos)
                out += "console " + line.text + ";";
        return out;
    }
    std::string Calls(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // The controller passes from Play to the finished bit: one pass clears the just-started
    // state; a zero-length controller ends in the next; otherwise the pass that would step past
    // the end (floor(length / step) + 1) marks the end reached and the one after ends it.
    static int ChoreFrames(float seconds) {
        if (seconds <= 0.0f)
            return 1 + 1;
        return 1 + static_cast<int>(std::floor(seconds / kFrame)) + 1 + 1;
    }
    // Runs until the dialog ends (at most 40 frames); one log entry per frame.
    std::vector<std::string> RunLog(int32_t id, std::string first) {
        std::vector<std::string> frames;
        frames.push_back(first);
        while (Running(id) && frames.size() < 40)
            frames.push_back(TalkFrame());
        return frames;
    }

    std::map<std::string, std::string> mNames;
    std::unique_ptr<RecipeTalk> mTalk;
    std::map<std::string, float> mChoreSeconds;
    std::map<std::string, bool> mKeys;
};

TEST_F(DlgCourtyardTalk, TheTalkHoldsAfterItsChoicesUntilThePlayerTakesOne) {
    // The recipe's shape this test walks: the greeting's next is the choices node, whose next is
    // a wait node holding on an input nothing sets; each choice waits on an input of its own.
    const std::string pick = mTalk->nodes.at("talk-greet").next;
    ASSERT_EQ(mTalk->nodes.at(pick).kind, "choices");
    const std::string hold = mTalk->nodes.at(pick).next;
    ASSERT_EQ(mTalk->nodes.at(hold).kind, "wait");
    ASSERT_EQ(mTalk->inputs[hold].size(), 1u);
    ASSERT_EQ(mTalk->choiceOrder.size(), 2u);
    for (const std::string &choice : mTalk->choiceOrder)
        ASSERT_EQ(mTalk->inputs[choice].size(), 1u) << choice;

    int runs = 0;
    for (const std::string &taken : mTalk->choiceOrder) {
        SCOPED_TRACE(taken);
        ++runs;
        ResetDemoKeys();
        ASSERT_EQ(Run("frameLog = ''"), "");
        CallbackLog().clear();
        mLog.Clear();
        const int32_t id = Start("courtyard_talk.dlog", "talk-start");
        std::vector<std::string> log{Collect()};
        // The greeting begins in frame 1 and its chore ends ChoreFrames(length) frames later; in
        // that frame the greeting ends, the choices node passes and the wait node begins.
        const int greetEnd = 1 + ChoreFrames(mChoreSeconds.at("keeper_greet.chore"));
        const int held = greetEnd + 10;
        while (static_cast<int>(log.size()) <= held)
            log.push_back(TalkFrame());
        std::vector<std::string> expected{"dialog begin;", "begin talk-start;end talk-start;begin talk-greet;"};
        for (int frame = 2; frame < greetEnd; ++frame)
            expected.push_back("");
        expected.push_back("end talk-greet;begin " + pick + ";end " + pick + ";begin " + hold + ";");
        for (int frame = greetEnd + 1; frame <= held; ++frame)
            expected.push_back("");
        EXPECT_EQ(log, expected);
        ASSERT_TRUE(Running(id)) << "the wait node holds the talk";

        // Both choices are offered, each with its input; the one taken is picked by its input,
        // as DlgSelectChoice does.
        DlgChoiceArray offered;
        DlgChoicesRuntime::GatherChoices(GetDlgManager()->FindDlgInstance(id), offered);
        ASSERT_EQ(offered.size(), mTalk->choiceOrder.size());
        int32_t input = -1;
        for (const Ptr<DlgChoiceInstance> &choice : offered) {
            int32_t choiceInput = -1;
            EXPECT_TRUE(choice->FindInputID(choiceInput));
            if (choice->mChoiceID == ID(taken.c_str()))
                input = choiceInput;
        }
        ASSERT_NE(input, -1);
        SetInputState(input, true);

        // The choice is taken in the next frame's pass and its chain runs from that frame on, as
        // the recipe's walk from the choice's link says; the talk ends at an exit.
        std::vector<std::string> after{""};
        while (Running(id) && after.size() < 40)
            after.push_back(TalkFrame());
        ASSERT_FALSE(Running(id)) << "the talk did not end within 40 frames of the choice";
        std::map<std::string, bool> keys = mKeys;
        std::vector<std::pair<int, std::string>> walked;
        int frame = 1;
        Walk(mTalk->choiceLinks[taken], frame, keys, walked);
        EXPECT_EQ(Begins(after), walked) << ::testing::PrintToString(after);
        EXPECT_EQ(mTalk->nodes.at(walked.back().second).kind, "exit");
        EXPECT_EQ(Count(hold.c_str()), runs) << "the wait node ran once per talk";
        for (const auto &[key, value] : keys)
            EXPECT_EQ(LogicKey(key), value) << key;
    }
}

TEST_F(DlgCourtyardTalk, EachAnswerWalksTheRecipesChainsAndSetsItsKeys) {
    const struct Answer {
        const char *choice;
        bool archiveUnlocked;
    } answers[] = {{"talk-ask", true}, {"talk-bye", false}};
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.choice);
        ResetDemoKeys();
        ASSERT_EQ(Run("frameLog = ''"), "");
        CallbackLog().clear();
        mLog.Clear();
        ASSERT_EQ(mTalk->choiceLinks.count(answer.choice), 1u);
        // Entered as the choice runtime enters a taken choice: through the choice child.
        const int32_t id = GetDlgManager()->RunDlgFromChild(Context("courtyard_talk.dlog"), ID("talk-pick"),
                                                            ID(answer.choice), false);
        ASSERT_GT(id, 0);
        const std::vector<std::string> log = RunLog(id, Collect());
        ASSERT_FALSE(Running(id)) << "the talk did not end within 40 frames";

        // The recipe's walk from the choice's link, from frame 1, over the demo's keys.
        std::map<std::string, bool> keys = mKeys;
        std::vector<std::pair<int, std::string>> expected;
        int frame = 1;
        Walk(mTalk->choiceLinks[answer.choice], frame, keys, expected);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Begins(log), expected) << ::testing::PrintToString(log);
        // The dialog begins as it starts and ends in the frame its last node (an exit) begins.
        EXPECT_EQ(log.front(), "dialog begin;");
        EXPECT_EQ(static_cast<int>(log.size()) - 1, expected.back().first);
        EXPECT_EQ(log.back().rfind("dialog end;", 0), 0u) << log.back();
        EXPECT_EQ(mTalk->nodes.at(expected.back().second).kind, "exit");

        // Every node begun ends, once per visit; chore-less exchanges make an empty chore each.
        std::string all;
        for (const std::string &entry : log)
            all += entry;
        const auto occurrences = [&all](const std::string &what) {
            int n = 0;
            for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
                ++n;
            return n;
        };
        std::map<std::string, int> visits;
        int chorelessExchanges = 0;
        for (const auto &[f, node] : expected) {
            ++visits[node];
            const RecipeTalk::Node &n = mTalk->nodes.at(node);
            chorelessExchanges += n.kind == "exchange" && n.chore.empty() ? 1 : 0;
        }
        for (const auto &[node, n] : visits) {
            if (mTalk->nodes.at(node).kind != "exit") { // an exit's end comes after the dialog's
                EXPECT_EQ(occurrences("end " + node + ";"), n) << node;
            }
            EXPECT_EQ(Count(node.c_str()), n) << node;
        }
        EXPECT_EQ(occurrences("console Generating temp chore"), chorelessExchanges);

        // The keys the walk's logic nodes set hold in the game-logic set; the others are unchanged.
        for (const auto &[key, value] : keys)
            EXPECT_EQ(LogicKey(key), value) << key;
        EXPECT_EQ(LogicKey("Archive Unlocked"), answer.archiveUnlocked);
        EXPECT_EQ(keys.at("Archive Unlocked"), answer.archiveUnlocked) << "the recipe's walk";
    }
    EXPECT_EQ(Count("talk-greet"), 0);
}

TEST_F(DlgCourtyardTalk, WithoutTheKeyTheSharedChainTakesNoAnswer) {
    // The shared chain entered on its own while the key is not carried: the case that tests for
    // it is hidden, the other case leads nowhere, so the keeper does not answer and the archive
    // stays locked.
    ASSERT_FALSE(mKeys.at("Brass Key Carried"));
    const int32_t id = Start("courtyard_talk.dlog", "talk-shared");
    ASSERT_GT(id, 0);
    const std::vector<std::string> log = RunLog(id, Collect());
    std::map<std::string, bool> keys = mKeys;
    std::vector<std::pair<int, std::string>> expected;
    int frame = 1;
    Walk("talk-shared", frame, keys, expected);
    EXPECT_EQ(Begins(log), expected);
    EXPECT_EQ(Count("talk-answer"), 0);
    EXPECT_FALSE(LogicKey("Archive Unlocked"));
}

} // namespace
