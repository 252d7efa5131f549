// The demo's courtyard talk (demo/dialogs/courtyard_talk.dlog.txt, read by demo-pack's recipe
// reader) run in-process on injected clocks with 125 ms frames: the dialog begin and end callbacks,
// every node's begin and end lines and the temporary-chore line, frame by frame, for the greeting
// and for each of the two answers entered through its choice. The expected log is derived here
// from the recipe's chains and the chores' lengths: a chore that starts playing in frame f ends in
// frame f + ChoreFrames(length) (the playback controller's passes, below), and its exchange
// completes in the dialog step of that frame; nodes that do not play complete in the step that reaches them. Execution
// counts in "all_dlg_state.prop" must match the nodes visited.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "Dialog/Graph/DlgNodeExchange.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"
#include "tools/demo-pack/DialogRecipe.h"

using namespace dlg_run_test;

namespace {

constexpr float kFrame = 0.125f;
constexpr float kGreetSeconds = 1.0f;

class DlgCourtyardTalk : public DlgRunFixture {
protected:
    void SetUp() override {
        DlgRunFixture::SetUp();
        PlaybackController::KillAll();
        // The greeting's chore is filed before anything names it (a name asked for first would
        // be looked for as a file).
        auto *chore = new Chore();
        chore->mName = "hero_greet";
        chore->mLength = kGreetSeconds;
        mpCache->AddCachedObject<Chore>(String("hero_greet.chore"), chore);
        std::ifstream in(std::string(DLOG_DEMO_DIR) + "/courtyard_talk.dlog.txt");
        std::stringstream text;
        text << in.rdbuf();
        Dlg recipe;
        std::string error;
        ASSERT_TRUE(dialog_recipe::ReadDialog(text.str(), recipe, error)) << error;
        ASSERT_NE(Store(recipe, "courtyard_talk.dlog"), nullptr);
        // Names of the recipe's node ids, for the log.
        for (const char *id : {"talk-start", "talk-greet", "talk-pick", "talk-archive", "talk-end", "talk-farewell",
                               "talk-end-bye"})
            mNames[std::to_string(ID(id).GetValue())] = id;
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
        DlgRunFixture::TearDown();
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
};

TEST_F(DlgCourtyardTalk, TheGreetingPlaysItsChoreAndTheChoicesNodeEndsTheTalkWithoutAChoiceRuntime) {
    const int32_t id = Start("courtyard_talk.dlog", "talk-start");
    const std::string started = Collect();
    std::vector<std::string> log = RunLog(id, started);
    // The expected log: the dialog begins as it starts; frame 1 passes the start node and begins
    // the greeting, whose chore plays from frame 1 and ends in frame 1 + ChoreFrames(1 s); in that
    // frame the greeting ends, the choices node (nothing runs it yet but its passage) begins and
    // ends, and, having no next node, the dialog ends.
    std::vector<std::string> expected;
    expected.push_back("dialog begin;");
    expected.push_back("begin talk-start;end talk-start;begin talk-greet;");
    const int greetEnd = 1 + ChoreFrames(kGreetSeconds);
    for (int frame = 2; frame < greetEnd; ++frame)
        expected.push_back("");
    // The C++ dialog-end entry is logged first in a frame's log, beside the step's node lines.
    expected.push_back("dialog end;end talk-greet;begin talk-pick;end talk-pick;");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(Count("talk-start"), 1);
    EXPECT_EQ(Count("talk-greet"), 1);
    EXPECT_EQ(Count("talk-pick"), 1);
    EXPECT_EQ(Count("talk-archive"), 0);
}

TEST_F(DlgCourtyardTalk, EachAnswerRunsItsExchangeFromALineGeneratedChoreAndItsExit) {
    struct Answer {
        const char *choice;
        const char *exchange;
        const char *exit;
    } answers[] = {{"talk-ask", "talk-archive", "talk-end"}, {"talk-bye", "talk-farewell", "talk-end-bye"}};
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.choice);
        ASSERT_EQ(Run("frameLog = ''"), "");
        CallbackLog().clear();
        mLog.Clear();
        // Entered as the choice runtime enters a taken choice: through the choice child.
        const int32_t id = GetDlgManager()->RunDlgFromChild(Context("courtyard_talk.dlog"), ID("talk-pick"),
                                                            ID(answer.choice), false);
        ASSERT_GT(id, 0);
        std::vector<std::string> log = RunLog(id, Collect());
        // Entered through the choice, frame 1 begins the exchange, which has no chore: its lines
        // make an empty one (the console line), which ends ChoreFrames(0) frames later; then the
        // exit node posts its exit and the dialog ends in the same step.
        const std::string temp = std::string("console Generating temp chore for Dialog Exchange Node ") +
                                 "\"courtyard_talk.dlog: \";";
        std::vector<std::string> expected{"dialog begin;", std::string("begin ") + answer.exchange + ";" + temp};
        for (int frame = 2; frame < 1 + ChoreFrames(0.0f); ++frame)
            expected.push_back("");
        expected.push_back(std::string("dialog end;end ") + answer.exchange + ";begin " + answer.exit + ";");
        EXPECT_EQ(log, expected);
        EXPECT_EQ(Count(answer.exchange), 1);
        EXPECT_EQ(Count(answer.exit), 1);
    }
    EXPECT_EQ(Count("talk-greet"), 0);
}

} // namespace
