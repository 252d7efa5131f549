// Script threads: timed sleeps across frames, sleep counts, errors that end threads silently,
// killed threads that are still referenced, threads started during the update (which the same
// update's walk reaches), waits on controllers and dialog instances through their listener
// lists, the no-sleep flag, waking all, resets asked for while scripts run, and the scripts
// stopped by a quit.
#include "tests/Script/ScriptManagerFixture.h"

#include "Platform/System/QuitSignals.h"

using namespace script_test;

namespace {

// A stand-in for playback controllers and dialog instances: a use count and an end list that
// fires (and empties) when the controller ends.
struct FakeWaitable {
    int mRefCount = 0;
    ScriptListenerList mListeners;
    void End() {
        while (FunctionBase *listener = mListeners.RemoveHead()) {
            int id = 0;
            listener->Call(&id);
            if (!listener->IsNotOwned())
                delete listener;
        }
    }
    ~FakeWaitable() { mListeners.DeleteAll(); }
};

FakeWaitable *&Dialog() {
    static FakeWaitable *dialog = nullptr;
    return dialog;
}

void InstallWaitHooks() {
    ScriptHooks &hooks = GetScriptHooks();
    hooks.mpControllerModifyRefCount = [](PlaybackController *c, int delta) {
        reinterpret_cast<FakeWaitable *>(c)->mRefCount += delta;
    };
    hooks.mpGetControllerEndListeners = [](PlaybackController *c) { return &reinterpret_cast<FakeWaitable *>(c)->mListeners; };
    // Classic dialog instance 7 runs while Dialog() is set; graph instance 9 likewise.
    hooks.mpGetDialogInstanceEndListeners = [](int32_t id) {
        return id == 7 && Dialog() != nullptr ? &Dialog()->mListeners : nullptr;
    };
    hooks.mpGetDlgInstanceEndListeners = [](int32_t id) {
        return id == 9 && Dialog() != nullptr ? &Dialog()->mListeners : nullptr;
    };
}

ScriptObject *OnlyThread() {
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 1);
    return ScriptObject::sThreadList.GetHead();
}

} // namespace

TEST_F(ScriptManagerTest, ATwoSecondSleepWithFramesOfThreeTenthsWakesOnTheSeventhUpdate) {
    EXPECT_EQ(Command("Sleep(2) print('awake')"), "");
    ScriptObject *thread = OnlyThread();
    EXPECT_EQ(thread->mType, ScriptObject::eTypeSleepingThread);
    EXPECT_EQ(thread->miSleepCount, 1);
    EXPECT_TRUE(thread->mFlags & ScriptObject::eFlagTimedSleep);
    for (int update = 1; update <= 6; ++update) {
        ScriptManager::Update(0.3f);
        EXPECT_TRUE(Lines("ScriptOutput").empty()) << "update " << update;
    }
    ScriptManager::Update(0.3f);
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"awake"}));
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0); // it ended and was swept
}

TEST_F(ScriptManagerTest, TwoSleepsNeedTwoWakes) {
    EXPECT_EQ(Command("worker = ThreadStart(function() ThreadSleep() ThreadSleep() steps = 'done' end)"), "");
    EXPECT_EQ(Command("return GetThreadType(worker)"), "SleepingThread");
    ScriptObject *worker = nullptr;
    for (ScriptObject *t = ScriptObject::sThreadList.GetHead(); t != nullptr; t = LinkedList<ScriptObject, 0>::Next(t))
        if (t->mType == ScriptObject::eTypeSleepingThread)
            worker = t;
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->miSleepCount, 1);
    // The worker already yielded after its first sleep; a second sleep from outside adds one.
    EXPECT_EQ(Command("ThreadSleep(worker)"), "");
    EXPECT_EQ(worker->miSleepCount, 2);
    EXPECT_EQ(Command("ThreadWake(worker)"), "");
    EXPECT_EQ(Command("return GetThreadType(worker), steps"), "SleepingThread|nil");
    EXPECT_EQ(Command("ThreadWake(worker)"), "");
    // Running again, it sleeps a second time in its own code.
    EXPECT_EQ(Command("return GetThreadType(worker), steps"), "SleepingThread|nil");
    EXPECT_EQ(Command("ThreadWake(worker)"), "");
    EXPECT_EQ(Command("return GetThreadType(worker), steps"), "DeadThread|done");
    // Waking a thread that does not sleep does nothing.
    EXPECT_EQ(Command("ThreadWake(worker) return steps"), "done");
    EXPECT_EQ(Run("worker = nil"), "");
    ScriptManager::CollectDeadThreads();
}

TEST_F(ScriptManagerTest, AThreadThatFailsDiesSilentlyAndIsSwept) {
    const int32_t live = ScriptObject::sLiveCount;
    EXPECT_EQ(Command("Sleep(0.1) local t = nil print(t.x)"), "");
    EXPECT_EQ(ScriptObject::sLiveCount, live + 1);
    ScriptManager::Update(0.2f);
    EXPECT_TRUE(AllLines().empty());
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);
    EXPECT_EQ(ScriptObject::sLiveCount, live);
}

TEST_F(ScriptManagerTest, AKilledThreadStillReferencedIsReportedUntilTheLastReferenceGoes) {
    EXPECT_EQ(Command("sleeper = ThreadStart(function() Sleep(100) end)"), "");
    EXPECT_EQ(Command("return GetThreadType(sleeper)"), "SleepingThread");
    ScriptObject *sleeper = nullptr;
    for (ScriptObject *t = ScriptObject::sThreadList.GetHead(); t != nullptr; t = LinkedList<ScriptObject, 0>::Next(t))
        if (t->mType == ScriptObject::eTypeSleepingThread)
            sleeper = t;
    ASSERT_NE(sleeper, nullptr);
    Ptr<ScriptObject> held(sleeper); // an engine holder, as a wait of another subsystem would be
    EXPECT_EQ(Command("ThreadKill(sleeper)"), "");
    EXPECT_EQ(sleeper->mType, ScriptObject::eTypeDeadThread);
    mLog.Clear();
    ScriptManager::Update(0.1f);
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Lines(""), (std::vector<std::string>{"Dead thread still referenced! Refs: 1 id: ",
                                                   "Dead thread still referenced! Refs: 1 id: "}));
    held = nullptr;
    mLog.Clear();
    ScriptManager::Update(0.1f);
    EXPECT_TRUE(AllLines().empty());
    for (ScriptObject *t = ScriptObject::sThreadList.GetHead(); t != nullptr; t = LinkedList<ScriptObject, 0>::Next(t))
        EXPECT_NE(t, sleeper);
    // Its table is Lua's now; once the script lets go, the collector deletes the object.
    const int32_t live = ScriptObject::sLiveCount;
    EXPECT_EQ(Run("sleeper = nil collectgarbage()"), "");
    EXPECT_EQ(ScriptObject::sLiveCount, live - 1);
}

// A thread started during an update runs its first part inside its starter; the walk reads
// each next thread after handling the one before, so it reaches the new thread (appended at the
// tail) in the same update and resumes it after its first yield.
TEST_F(ScriptManagerTest, AThreadStartedDuringTheUpdateRunsInTheSameUpdate) {
    EXPECT_EQ(Command("Yield() ThreadStart(function() log = (log or '') .. 'a' Yield() log = log .. 'b' end)"), "");
    ScriptManager::Update(0.1f); // the starter runs on, starts the child (a), the walk resumes it (b)
    EXPECT_EQ(Global("log"), "ab");
}

// A sleep begun by a thread started during an update is counted by that update's walk too:
// half a second of 0.3 s frames ends in the update after the one that started it.
TEST_F(ScriptManagerTest, ASleepOfAThreadStartedDuringTheUpdateCountsThatUpdatesFrame) {
    EXPECT_EQ(Command("Yield() ThreadStart(function() Sleep(0.5) woke = (woke or 0) + 1 end)"), "");
    ScriptManager::Update(0.3f);
    EXPECT_EQ(Global("woke"), "nil");
    ScriptManager::Update(0.3f);
    EXPECT_EQ(Global("woke"), "1");
}

// The start script runs before the update's walk: the walk resumes its threads in the same
// update, and a thread's yield inside the walk waits for the next one.
TEST_F(ScriptManagerTest, AThreadTheStartScriptStartsIsResumedByTheSameUpdatesWalk) {
    WriteScript("_boot.lenc", "ThreadStart(function() steps = 1 Yield() steps = 2 Yield() steps = 3 end)");
    ScriptManager::SetStartScript("_boot.lua", false);
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("steps"), "2");
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("steps"), "3");
}

TEST_F(ScriptManagerTest, AThreadWaitingOnAControllerWakesWhenTheControllerEnds) {
    InstallWaitHooks();
    FakeWaitable controller;
    EXPECT_EQ(Command("Yield() ended = true"), "");
    ScriptObject *thread = OnlyThread();
    ScriptManager::SleepThreadOnController(thread, reinterpret_cast<PlaybackController *>(&controller));
    EXPECT_EQ(controller.mRefCount, 1);
    EXPECT_EQ(controller.mListeners.GetCount(), 1);
    ScriptManager::Update(1.0f);
    EXPECT_EQ(Global("ended"), "nil");
    controller.End(); // inside the controller's update, not the manager's
    EXPECT_EQ(Global("ended"), "true");
    EXPECT_EQ(controller.mRefCount, 0);
    EXPECT_EQ(controller.mListeners.GetCount(), 0);
    ScriptManager::Update(0.1f);
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);
}

TEST_F(ScriptManagerTest, DialogWaitsRegisterOnRunningInstancesAndDeathRemovesExactlyThatListener) {
    InstallWaitHooks();
    FakeWaitable dialog;
    Dialog() = &dialog;
    Ptr<ScriptObject> other = ScriptManager::CreateScriptObject(nullptr, nullptr);
    other->SetType(ScriptObject::eTypeSleepingThread);
    other->WaitForDlgInstance(9); // another thread's listener on the same instance
    EXPECT_EQ(Command("Yield() finished = true"), "");
    ScriptObject *thread = ScriptObject::sThreadList.GetTail();
    ScriptManager::SleepThreadOnDialog(thread, -1, -1); // no ids: nothing
    EXPECT_EQ(thread->mType, ScriptObject::eTypeExecutingThread);
    ScriptManager::SleepThreadOnDialog(thread, -1, 9);
    EXPECT_EQ(thread->miWaitDlgInstanceID, 9);
    EXPECT_EQ(dialog.mListeners.GetCount(), 2);
    thread->SetType(ScriptObject::eTypeDeadThread);
    EXPECT_EQ(thread->miWaitDlgInstanceID, -1);
    ASSERT_EQ(dialog.mListeners.GetCount(), 1);
    EXPECT_EQ(dialog.mListeners.GetHead()->GetObject(), other.get());
    dialog.End(); // the dead thread is not woken
    EXPECT_EQ(Global("finished"), "nil");

    // A classic instance that is not running: nothing is waited on, the sleep count stays.
    Dialog() = nullptr;
    ScriptObject *raw = other.get();
    other = nullptr;
    raw->SetType(ScriptObject::eTypeSleepingThread);
    raw->miSleepCount = 1;
    ScriptManager::SleepThreadOnDialog(raw, 3, -1);
    EXPECT_EQ(raw->miWaitDialogInstanceID, -1);
    EXPECT_EQ(raw->miSleepCount, 1);
    ScriptManager::DeleteThread(raw);
    ScriptManager::Update(0.1f);
}

// An instance that ended before the wait began never ends again: a thread asked to wait on it is
// not put to sleep (it would sleep for good) and runs on at the next update.
TEST_F(ScriptManagerTest, AWaitOnADialogInstanceThatNoLongerRunsDoesNotPutTheThreadToSleep) {
    InstallWaitHooks();
    for (const bool graph : {false, true}) {
        SCOPED_TRACE(graph ? "graph instance" : "classic instance");
        FakeWaitable dialog;
        Dialog() = &dialog;
        EXPECT_EQ(Command("finished = false Yield() finished = true"), "");
        ScriptObject *thread = ScriptObject::sThreadList.GetTail();
        Dialog() = nullptr; // the instance ended
        ScriptManager::SleepThreadOnDialog(thread, graph ? -1 : 7, graph ? 9 : -1);
        EXPECT_EQ(thread->mType, ScriptObject::eTypeExecutingThread);
        EXPECT_EQ(thread->miSleepCount, 0);
        EXPECT_EQ(thread->miWaitDialogInstanceID, -1);
        EXPECT_EQ(thread->miWaitDlgInstanceID, -1);
        ScriptManager::Update(0.1f);
        EXPECT_EQ(Global("finished"), "true");
    }
}

TEST_F(ScriptManagerTest, AClassicDialogEndWakesItsWaitingThread) {
    InstallWaitHooks();
    FakeWaitable dialog;
    Dialog() = &dialog;
    EXPECT_EQ(Command("Yield() talked = true"), "");
    ScriptManager::SleepThreadOnDialog(OnlyThread(), 7, 9);
    EXPECT_EQ(OnlyThread()->miWaitDialogInstanceID, 7);
    EXPECT_EQ(OnlyThread()->miWaitDlgInstanceID, -1);
    dialog.End();
    EXPECT_EQ(Global("talked"), "true");
    Dialog() = nullptr;
}

TEST_F(ScriptManagerTest, ASleepOnAThreadThatMayNotSleepIsReportedAndStillHappens) {
    EXPECT_EQ(Command("ThreadAllowSleep(false)\nSleep(0.5) woke = true"), "");
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{"[string \"ThreadAllowSleep(false)...\"]:2This thread is not allowed to sleep!"}));
    EXPECT_EQ(OnlyThread()->mType, ScriptObject::eTypeSleepingThread);
    ScriptManager::Update(0.5f);
    EXPECT_EQ(Global("woke"), "true");
}

TEST_F(ScriptManagerTest, WakeAllWakesEverySleeperAndSurvivesWokenThreadsKillingOthers) {
    InstallWaitHooks();
    FakeWaitable controller;
    EXPECT_EQ(Command("first = ThreadStart(function() ThreadSleep() ThreadKill(second) woke1 = true end)\n"
                      "second = ThreadStart(function() ThreadSleep() woke2 = true end)\n"
                      "third = ThreadStart(function() Sleep(50) woke3 = true end)"),
              "");
    ScriptObject *third = ScriptObject::sThreadList.GetTail();
    ScriptManager::SleepThreadOnController(third, reinterpret_cast<PlaybackController *>(&controller));
    EXPECT_EQ(third->miSleepCount, 2);
    ScriptManager::WakeAllThreads();
    EXPECT_EQ(Global("woke1"), "true");
    EXPECT_EQ(Global("woke2"), "nil"); // killed (and deleted) by the first before its turn
    EXPECT_EQ(Global("woke3"), "nil"); // still one wait left
    EXPECT_EQ(controller.mRefCount, 1);
    ScriptManager::WakeAllThreads();
    EXPECT_EQ(Global("woke3"), "true");
    EXPECT_EQ(controller.mRefCount, 0);
    EXPECT_EQ(controller.mListeners.GetCount(), 0);
}

TEST_F(ScriptManagerTest, SleepAllPutsEveryThreadToSleep) {
    EXPECT_EQ(Command("Yield() a = true"), "");
    EXPECT_EQ(Command("Yield() b = true"), "");
    ScriptManager::SleepAllThreads();
    ScriptManager::Update(1.0f);
    EXPECT_EQ(Global("a"), "nil");
    ScriptManager::WakeAllThreads();
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "true");
}

TEST_F(ScriptManagerTest, AThreadWokenWhileItRunsGoesOnInsteadOfDying) {
    static const ScriptFunctionRecord records[] = {{"SleepAndWakeSelf", [](lua_State *) {
                                                        ScriptObject *me = ScriptManager::GetCurrentThread();
                                                        ScriptManager::SleepThread(me);
                                                        ScriptManager::WakeThread(me, 0); // cannot resume itself
                                                        return 0;
                                                    }}};
    static const ScriptFunctionList list = {records, 1};
    ScriptManager::RegisterFunctionList(list);
    EXPECT_EQ(Command("SleepAndWakeSelf() Yield() done = true"), "");
    EXPECT_EQ(OnlyThread()->mType, ScriptObject::eTypeExecutingThread);
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("done"), "true");
}

TEST_F(ScriptManagerTest, AResetAskedForWhileAScriptRunsWaitsForTheNextUpdate) {
    static const ScriptFunctionRecord records[] = {{"ResetScripts", [](lua_State *) {
                                                        ScriptManager::Initialize();
                                                        return 0;
                                                    }}};
    static const ScriptFunctionList list = {records, 1};
    ScriptManager::RegisterFunctionList(list);
    EXPECT_EQ(Command("ResetScripts() after = 'still here' return after"), "still here");
    EXPECT_EQ(Global("after"), "still here");
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("after"), "nil");
    // Re-initialising from the engine while threads sleep leaves none of them.
    EXPECT_EQ(Command("Sleep(10)"), "");
    ScriptManager::Initialize();
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);
    EXPECT_EQ(ScriptObject::sObjectList.GetCount(), 0);
}

TEST_F(ScriptManagerTest, AThreadKilledWhileAWaitHoldsItLetsGoOfTheWait) {
    InstallWaitHooks();
    FakeWaitable controller;
    EXPECT_EQ(Command("waiter = ThreadStart(function() Yield() reached = true end)"), "");
    ScriptObject *waiter = ScriptObject::sThreadList.GetTail();
    ScriptManager::SleepThreadOnController(waiter, reinterpret_cast<PlaybackController *>(&controller));
    EXPECT_EQ(waiter->mRefCount, 1); // the listener holds it
    EXPECT_EQ(Command("ThreadKill(waiter)"), "");
    EXPECT_EQ(controller.mRefCount, 0);
    EXPECT_EQ(controller.mListeners.GetCount(), 0);
    ScriptManager::Update(0.1f);
    for (ScriptObject *t = ScriptObject::sThreadList.GetHead(); t != nullptr; t = LinkedList<ScriptObject, 0>::Next(t))
        EXPECT_NE(t, waiter);
    controller.End(); // nothing left to wake
    EXPECT_EQ(Global("reached"), "nil");
}

TEST_F(ScriptManagerTest, TextStartedAsAThreadRunsAtOnceAndTextThatDoesNotCompileStartsNothing) {
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("print('first part') Sleep(1) print('second part')");
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->mType, ScriptObject::eTypeSleepingThread);
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"first part"}));
    EXPECT_EQ(ScriptManager::GetCurrentThread(), nullptr) << "the caller's current thread is back";
    thread = nullptr;
    ScriptManager::Update(1.0f);
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"first part", "second part"}));
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);

    mLog.Clear();
    EXPECT_FALSE(ScriptManager::StartThreadFromString("print('never' "));
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);
    EXPECT_TRUE(AllLines().empty()) << "nothing is reported";
    EXPECT_EQ(lua_gettop(State()), 0);
    // Without a state nothing starts.
    ScriptManager::Shutdown();
    EXPECT_FALSE(ScriptManager::StartThreadFromString("print('none')"));
}

// Scripts stopped by a quit. What the quit finds: a thread that runs on at the next update, one
// asleep on a controller, and a global function that callbacks name; each would set "ran" if
// it ran.
class StoppedScripts : public ScriptManagerTest {
protected:
    void StartThreadsToStop() {
        InstallWaitHooks();
        EXPECT_EQ(Command("Yield() ran = 'executing'"), "");
        EXPECT_EQ(Command("Yield() ran = 'woken'"), "");
        ScriptManager::SleepThreadOnController(ScriptObject::sThreadList.GetTail(),
                                               reinterpret_cast<PlaybackController *>(&mController));
        EXPECT_EQ(Run("function Callback() ran = 'called' end"), "");
    }

    static void ExpectEveryThreadDead() {
        for (ScriptObject *t = ScriptObject::sThreadList.GetHead(); t != nullptr;
             t = LinkedList<ScriptObject, 0>::Next(t))
            EXPECT_EQ(t->mType, ScriptObject::eTypeDeadThread);
    }

    FakeWaitable mController;
};

// Once a quit stopped the scripts, nothing the teardown does runs script code: every thread is
// dead at once and has let go of its waits, and ending what it waited on, the update, waking all,
// calls, callbacks, commands, text threads and script loads all leave the scripts' globals as
// they were. Only the last call runs, and a thread it leaves is stopped with it. Closing the
// state ends the stop.
TEST_F(StoppedScripts, NoCodeRunsUntilTheStateClosesButTheLastCall) {
    FakeWaitable &controller = mController;
    StartThreadsToStop();
    EXPECT_EQ(Command("Sleep(0.1) ran = 'slept'"), "");
    WriteScript("loaded.lenc", "ran = 'loaded'");
    ASSERT_EQ(ScriptObject::sThreadList.GetCount(), 3);
    ASSERT_EQ(controller.mListeners.GetCount(), 1);

    ScriptManager::StopScripts();
    EXPECT_TRUE(ScriptManager::AreScriptsStopped());
    EXPECT_FALSE(ScriptManager::MayRunScripts());
    ExpectEveryThreadDead();
    EXPECT_EQ(controller.mListeners.GetCount(), 0);
    EXPECT_EQ(controller.mRefCount, 0);
    controller.End();
    ScriptManager::Update(1.0f);
    ScriptManager::WakeAllThreads();
    ScriptManager::CallGlobalFunction("Callback");
    ScriptManager::CallGlobalFunctionNoThread("Callback");
    LUAFunction callback(String("Callback"));
    callback.Call(nullptr, nullptr);
    EXPECT_EQ(Command("ran = 'commanded' return 1"), "");
    EXPECT_FALSE(ScriptManager::StartThreadFromString("ran = 'started'"));
    EXPECT_FALSE(ScriptManager::DoLoad("loaded.lua"));
    EXPECT_EQ(Global("ran"), "nil");
    EXPECT_EQ(lua_gettop(State()), 0);

    {
        ScriptManager::LastCallScope last;
        EXPECT_TRUE(ScriptManager::MayRunScripts());
        callback.Call(nullptr, nullptr); // a thread while threaded calls are on
        EXPECT_EQ(Command("Yield() ran = 'left behind'"), "");
    }
    EXPECT_EQ(Global("ran"), "called");
    EXPECT_FALSE(ScriptManager::MayRunScripts());
    ExpectEveryThreadDead();
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("ran"), "called");

    ScriptManager::Shutdown();
    EXPECT_FALSE(ScriptManager::AreScriptsStopped());
    ScriptManager::Initialize();
    EXPECT_TRUE(ScriptManager::MayRunScripts());
    EXPECT_EQ(Command("return 'runs again'"), "runs again");
}

// A quit signal keeps the scripts from running from the moment it comes, before the main thread
// takes the quit and stops them: an executing thread is not resumed, a woken one does not run
// on, and no call runs. The last call still runs.
TEST_F(StoppedScripts, AQuitSignalKeepsThemFromRunningAtOnce) {
    FakeWaitable &controller = mController;
    StartThreadsToStop();
    struct Signal {
        Signal() { PlatformQuitSignals::SetRequested(true); }
        ~Signal() { PlatformQuitSignals::SetRequested(false); }
    } signal;
    EXPECT_FALSE(ScriptManager::MayRunScripts());
    EXPECT_FALSE(ScriptManager::AreScriptsStopped()) << "the main thread has not taken the quit yet";
    ScriptManager::Update(0.1f);
    controller.End();
    ScriptManager::CallGlobalFunction("Callback");
    EXPECT_EQ(Global("ran"), "nil");
    {
        ScriptManager::LastCallScope last;
        ScriptManager::CallGlobalFunction("Callback");
    }
    EXPECT_EQ(Global("ran"), "called");
    ExpectEveryThreadDead(); // the last call's end stops what it finds
}
