// Property-set change callbacks: flagging through inheriting sets, the batched dispatch with its
// 10-pass bound, callbacks that change what is being dispatched, the key mirror, and the
// post-load queue.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Resource/PropertySet/PropertyKeyFunction.h"
#include "tests/Resource/PropertySet/PropertySetTestSupport.h"

using namespace propertyset_test;

namespace {

// A callback that records every call and can run an action while it is called.
class Recorder : public FunctionBase {
public:
    explicit Recorder(std::vector<std::string> *log, std::string name) : mpLog(log), mName(std::move(name)) {}
    // Equality is by name alone; the log, owner and action are ignored. That lets a temporary such
    // as Recorder(nullptr, "gone") stand for a registered recorder when a test removes one. A
    // callback of another class is never equal, since the cast gives null.
    bool IsEqual(const FunctionBase &other) const override {
        const auto *same = dynamic_cast<const Recorder *>(&other);
        return same != nullptr && same->mName == mName;
    }
    // The owner-based calls match on this pointer. It stays null until a test sets mpOwner, so an
    // ordinary recorder belongs to no owner.
    void *GetObject() const override { return mpOwner; }
    void Call(void *value, void *type) override {
        std::string entry = mName;
        // The value is read only when the type says int, so an entry looks like "first=2"; with a
        // null value or another type the bare name is logged.
        if (value != nullptr && type == GetMetaClassDescription<int>())
            entry.append("=").append(std::to_string(*static_cast<int *>(value)));
        // The entry goes in before the action runs, so whatever the action triggers is logged
        // after it. No member is used once the action returns, because an action may remove this
        // recorder or delete the set that holds it.
        mpLog->push_back(entry);
        if (mAction)
            mAction();
    }
    // Not owned. It may be null for a recorder built only for comparison, but such a recorder must
    // not be called, since Call writes through it without a check.
    std::vector<std::string> *mpLog;
    std::string mName;
    void *mpOwner = nullptr;
    std::function<void()> mAction;
};

// All recorders of a test write to the one mLog, so comparing it with an expected vector checks
// the order of the calls as well as their values.
class CallbackTest : public PropertySetFixture {
protected:
    // The new recorder is handed over to the set, and no test deletes it. The returned pointer
    // lets a test set mAction or mpOwner after registration, or ask for this very callback later.
    Recorder *Watch(PropertySet &set, const char *key, const std::string &name) {
        auto *recorder = new Recorder(&mLog, name);
        set.AddKeyCallback(Key(key), recorder);
        return recorder;
    }
    std::vector<std::string> mLog;
};

TEST_F(CallbackTest, SettingAKeyTwiceRunsItsCallbacksOnceWithTheLastValue) {
    PropertySet set;
    Watch(set, "k", "first");
    Watch(set, "k", "second");
    set.SetKeyValue<int>(Key("k"), 1);
    set.SetKeyValue<int>(Key("k"), 2);
    EXPECT_TRUE(mLog.empty()); // nothing runs at the time of the change
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mLog, (std::vector<std::string>{"first=2", "second=2"}));
    // No key changed since the last dispatch, so the count must stay at 2: a dispatch uses up the
    // flags it acts on.
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mLog.size(), 2u);
}

TEST_F(CallbackTest, ACallbackThatSetsAnotherWatchedKeyRunsItInTheNextPass) {
    PropertySet set;
    Recorder *a = Watch(set, "a", "a");
    Watch(set, "b", "b");
    // This runs inside the first pass. The change to "b" is picked up by a second pass of the same
    // ProcessModifiedSets call, so the test dispatches only once.
    a->mAction = [&set] { set.SetKeyValue<int>(Key("b"), 7); };
    set.SetKeyValue<int>(Key("a"), 1);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mLog, (std::vector<std::string>{"a=1", "b=7"}));
}

TEST_F(CallbackTest, AChainLongerThanTenPassesLeavesTheRestForTheNextDispatch) {
    PropertySet set;
    // Key k0 sets k1, k1 sets k2, ... each in the pass after the one before.
    for (int i = 0; i < 12; ++i) {
        const std::string key = std::string("k").append(std::to_string(i));
        const std::string next = std::string("k").append(std::to_string(i + 1));
        Recorder *r = Watch(set, key.c_str(), key);
        // Each action passes on its own index plus one, so key kN receives the value N. The last
        // one, k11, sets k12, which nobody watches, and the chain ends there.
        r->mAction = [&set, next, i] { set.SetKeyValue<int>(Key(next.c_str()), i + 1); };
    }
    set.SetKeyValue<int>(Key("k0"), 0);
    PropertySet::ProcessModifiedSets();
    // Pass 1 runs k0 and pass 10 runs k9, whose action still sets k10. That callback is left
    // pending when the bound stops the dispatch.
    EXPECT_EQ(mLog.size(), 10u);
    EXPECT_EQ(mLog.back(), "k9=9");
    set.MarkModified(0); // the next dispatch of the set
    PropertySet::ProcessModifiedSets();
    // The second dispatch needs two passes, k10 and then k11, which brings the 10 entries to 12.
    EXPECT_EQ(mLog.size(), 12u);
    EXPECT_EQ(mLog.back(), "k11=11");
}

TEST_F(CallbackTest, AParentsChangeFlagsInheritingChildrenOnly) {
    Handle<PropertySet> parent = Runtime("cbp.prop"), inherits = Runtime("cbi.prop"), overrides = Runtime("cbo.prop");
    parent->SetKeyValue<int>(Key("k"), 1);
    inherits->AddParent(parent, false);
    overrides->AddParent(parent, false);
    overrides->SetKeyValue<int>(Key("k"), 5);
    Watch(*inherits, "k", "inherits");
    Watch(*overrides, "k", "overrides");
    // Adding parents and setting keys may already have flagged callbacks. Dispatching and clearing
    // here leaves only the effect of the parent's next change in the log.
    PropertySet::ProcessModifiedSets();
    mLog.clear();
    parent->SetKeyValue<int>(Key("k"), 2);
    PropertySet::ProcessModifiedSets();
    // The set with its own value 5 hides the parent's key, so the change from 1 to 2 alters
    // nothing it would return and its callback stays silent.
    EXPECT_EQ(mLog, (std::vector<std::string>{"inherits=2"}));
}

TEST_F(CallbackTest, AddingAParentNotifiesTheKeysItBrings) {
    Handle<PropertySet> parent = Runtime("np.prop"), child = Runtime("nc.prop"), grandchild = Runtime("ng.prop");
    parent->SetKeyValue<int>(Key("k"), 3);
    grandchild->AddParent(child, false);
    Watch(*child, "k", "child");
    Watch(*grandchild, "k", "grandchild");
    // The log is not cleared after this dispatch, so the final comparison also proves that it
    // called nothing: at this point neither watched set can find "k".
    PropertySet::ProcessModifiedSets();
    child->AddParent(parent, true);
    PropertySet::ProcessModifiedSets();
    // The key reaches the grandchild through two levels although only the child gained a parent,
    // and the child is notified first.
    EXPECT_EQ(mLog, (std::vector<std::string>{"child=3", "grandchild=3"}));
}

TEST_F(CallbackTest, RemovingAKeyRunsItsCallbacksWithTheInheritedValueOrNotAtAll) {
    Handle<PropertySet> parent = Runtime("rp.prop"), child = Runtime("rc.prop");
    parent->SetKeyValue<int>(Key("inherited"), 9);
    child->AddParent(parent, false);
    child->SetKeyValue<int>(Key("inherited"), 1);
    child->SetKeyValue<int>(Key("alone"), 1);
    Watch(*child, "inherited", "inherited");
    Watch(*child, "alone", "alone");
    PropertySet::ProcessModifiedSets();
    mLog.clear();
    child->RemoveKey(Key("inherited"));
    child->RemoveKey(Key("alone"));
    PropertySet::ProcessModifiedSets();
    // With the child's own 1 removed, the search falls back to the parent's 9. "alone" has no
    // value left anywhere, so there is nothing to call it with.
    EXPECT_EQ(mLog, (std::vector<std::string>{"inherited=9"}));
    // The callback of the key no set holds stays flagged: it runs once the key exists again.
    child->SetKeyValue<int>(Key("alone"), 4);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mLog.back(), "alone=4");
}

TEST_F(CallbackTest, CallbacksCanRemoveThemselvesOthersAndTheirKey) {
    PropertySet set;
    Recorder *self = Watch(set, "k", "self");
    Watch(set, "k", "other");
    Watch(set, "j", "j");
    // The action pulls away what the dispatch is working on: the running callback, the one due
    // after it on the same key, and the keys themselves. The dispatch must not rely on any of them
    // still being there when the action returns.
    self->mAction = [&set] {
        set.RemoveKeyCallback(Key("k"), Recorder(nullptr, "self"));
        set.RemoveKeyCallback(Key("k"), Recorder(nullptr, "other")); // the entry goes with it
        set.RemoveKey(Key("j"));
        set.ClearKeys(false);
    };
    set.SetKeyValue<int>(Key("k"), 1);
    set.SetKeyValue<int>(Key("j"), 1);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mLog, (std::vector<std::string>{"self=1"}));
    EXPECT_FALSE(set.HasKeyCallback(Key("k"), nullptr));
    // Callbacks live apart from keys: removing "j" and clearing the set drops the values but keeps
    // the watcher. A null callback argument asks whether the key has any callback at all.
    EXPECT_TRUE(set.HasKeyCallback(Key("j"), nullptr));
}

TEST_F(CallbackTest, ACallbackThatDestroysItsSetEndsTheDispatchSafely) {
    auto *set = new PropertySet();
    PropertySet other;
    Recorder *killer = Watch(*set, "a", "killer");
    Watch(*set, "b", "never");
    Watch(other, "k", "other");
    // The pointer is captured by reference so that the test can see it become null, which proves
    // the action ran to its end.
    killer->mAction = [&set] {
        delete set;
        set = nullptr;
    };
    set->SetKeyValue<int>(Key("a"), 1);
    set->SetKeyValue<int>(Key("b"), 1);
    other.SetKeyValue<int>(Key("k"), 1);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(set, nullptr);
    // The rest of the deleted set's callbacks are given up, so "never" is not logged, while the
    // other modified set still gets its turn in the same dispatch.
    EXPECT_EQ(mLog, (std::vector<std::string>{"killer=1", "other=1"}));
    EXPECT_TRUE(PropertySet::GetDirtyList().IsEmpty());
}

TEST_F(CallbackTest, ACallbackOfAnotherValueTypeIsNotHandedTheValue) {
    // Static so that the lambda can count without a capture. It is reset by hand because a static
    // keeps its value if the test is repeated in one process.
    static int sCalls = 0;
    sCalls = 0;
    PropertySet set;
    set.AddKeyCallback<float>(Key("k"), [](float) { ++sCalls; });
    set.SetKeyValue<String>(Key("k"), String("not a float"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(sCalls, 0);
    // The same key now holds a float, so the callback that was passed over for the String runs
    // once.
    set.SetKeyValue<float>(Key("k"), 1.0f);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(sCalls, 1);
}

TEST_F(CallbackTest, TypedHelpersPassTheValueOrAConstReference) {
    static std::string sSeen;
    sSeen.clear();
    PropertySet set;
    EXPECT_TRUE(set.AddKeyCallback<bool>(Key("b"), [](bool on) { sSeen += on ? "on;" : "off;"; }));
    EXPECT_TRUE(set.AddKeyCallback<String>(Key("s"), [](const String &text) { sSeen += text.c_str() + std::string(";"); }));
    // Never added to a set: it exists only to show that a String parameter is taken by const
    // reference.
    Function1<String> probe([](const String &) {});
    EXPECT_EQ(probe.GetCallKind(), eCallbackConstReference);
    set.SetKeyValue<bool>(Key("b"), true);
    set.SetKeyValue<String>(Key("s"), String("text"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(sSeen, "on;text;");
}

TEST_F(CallbackTest, CallAllCallbacksRunsEveryCallbackButSkipsNoFullCallbackKeys) {
    Handle<PropertySet> parent = Runtime("ap.prop"), set = Runtime("as.prop");
    parent->SetKeyValue<int>(Key("inherited"), 5);
    set->AddParent(parent, false);
    set->SetKeyValue<int>(Key("own"), 1);
    set->SetKeyValue<int>(Key("quiet"), 2);
    // The key must already exist, as the returned info is used without a null check. The flag is
    // or-ed in so that the key's other flags survive.
    set->GetKeyInfo(Key("quiet"), false, false)->mFlags |= PropertySet::KeyInfo::eNoFullCallbacks;
    // Dispatching before anyone watches uses up the changes made above, so the log holds only what
    // CallAllCallbacks runs.
    PropertySet::ProcessModifiedSets();
    Watch(*set, "own", "own");
    Watch(*set, "inherited", "inherited");
    Watch(*set, "quiet", "quiet");
    set->CallAllCallbacks(0); // own keys only
    EXPECT_EQ(mLog, (std::vector<std::string>{"own=1"}));
    mLog.clear();
    // With 1 the inherited keys are included, so the parent's 5 is reported too; "quiet" is left
    // out both times.
    set->CallAllCallbacks(1);
    EXPECT_EQ(mLog, (std::vector<std::string>{"own=1", "inherited=5"}));
}

TEST_F(CallbackTest, CallbacksOfAnOwnerRunAloneAndLeaveWithIt) {
    PropertySet set;
    // Only the addresses matter, as identities for the two owners; the values are never read.
    int ownerA = 0, ownerB = 0;
    Watch(set, "k", "a")->mpOwner = &ownerA;
    Watch(set, "k", "b")->mpOwner = &ownerB;
    Watch(set, "j", "a2")->mpOwner = &ownerA;
    set.SetKeyValue<int>(Key("k"), 1);
    set.SetKeyValue<int>(Key("j"), 2);
    // Runs at once, without ProcessModifiedSets, and across keys: both callbacks of this owner are
    // called, and "b" on the same key is not.
    set.CallCallbacksOf(&ownerA, 0);
    EXPECT_EQ(mLog, (std::vector<std::string>{"a=1", "a2=2"}));
    set.RemoveAllCallbacks(&ownerA);
    EXPECT_TRUE(set.HasKeyCallback(Key("k"), nullptr));
    EXPECT_FALSE(set.HasKeyCallback(Key("j"), nullptr));
    mLog.clear();
    set.SetKeyValue<int>(Key("k"), 3);
    PropertySet::ProcessModifiedSets();
    // "k" was set to 1 and then 3 with no dispatch in between, so the remaining callback runs
    // once, with the last value.
    EXPECT_EQ(mLog, (std::vector<std::string>{"b=3"}));
}

TEST_F(CallbackTest, RemovingACallbackUsesItsEquality) {
    PropertySet set;
    Recorder *kept = Watch(set, "k", "kept");
    Watch(set, "k", "gone");
    EXPECT_TRUE(set.HasKeyCallback(Key("k"), kept));
    // A name that is not registered, or a registered name under the wrong key, removes nothing and
    // answers false.
    EXPECT_FALSE(set.RemoveKeyCallback(Key("k"), Recorder(nullptr, "absent")));
    EXPECT_FALSE(set.RemoveKeyCallback(Key("other"), Recorder(nullptr, "gone")));
    EXPECT_TRUE(set.RemoveKeyCallback(Key("k"), Recorder(nullptr, "gone")));
    EXPECT_TRUE(set.HasKeyCallback(Key("k"), kept));
    EXPECT_TRUE(set.RemoveKeyCallback(Key("k"), Recorder(nullptr, "kept")));
    EXPECT_FALSE(set.HasKeyCallback(Key("k"), nullptr)); // the empty entry is dropped
}

TEST_F(CallbackTest, AKeyFunctionMirrorsAKeyIntoAnotherSet) {
    PropertySet source;
    // On the heap so that it can be destroyed while the source still holds the function that
    // points at it.
    auto *target = new PropertySet();
    source.AddKeyCallback(Key("k"), new PropertyKeyFunction(target, Key("mirror")));
    EXPECT_TRUE(PropertyKeyFunction(target, Key("mirror")).IsEqual(PropertyKeyFunction(target, Key("mirror"))));
    EXPECT_FALSE(PropertyKeyFunction(target, Key("mirror")).IsEqual(PropertyKeyFunction(target, Key("other"))));
    source.SetKeyValue<int>(Key("k"), 42);
    PropertySet::ProcessModifiedSets();
    int value = 0;
    EXPECT_TRUE(target->GetKeyValue(Key("mirror"), value, 0));
    EXPECT_EQ(value, 42);
    // Once the target is gone the mirror writes nothing.
    delete target;
    // The function is still registered on the source, so this dispatch calls it with its target
    // gone. No expectation follows; the test only needs the dispatch to return normally.
    source.SetKeyValue<int>(Key("k"), 43);
    PropertySet::ProcessModifiedSets();
}

// --- Post-load queue --------------------------------------------------------------------------

TEST_F(CallbackTest, ASetReadInsideALoadIsAttachedWhenTheOutermostLoadEnds) {
    Handle<PropertySet> parent = Runtime("qp.prop");
    ASSERT_TRUE(WriteProp("qc.prop", {"qp.prop"}, {{"k", 1}}));
    Handle<PropertySet> child = Load("qc.prop");
    auto *set = new PropertySet();
    // Begun twice to imitate a load inside a load: the queue may be worked off only when the depth
    // is back at zero.
    PropertySet::BeginPostLoad();
    PropertySet::BeginPostLoad();
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("qc.prop", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(set, &stream), eMetaOpSucceed);
    }
    EXPECT_NE(set->mPropertyFlags.mFlags & PropertySet::ePostLoadQueued, 0u);
    // The set borrows the record of the child handle. Because the set is waiting in the queue,
    // taking a record locks it, which raises the lock count to 1.
    set->SetHandleObjectInfo(child.GetHandleObjectInfo());
    EXPECT_NE(set->mPropertyFlags.mFlags & PropertySet::ePostLoadLocked, 0u);
    EXPECT_EQ(child.GetHandleObjectInfo()->mLockCount, 1);
    PropertySet::EndPostLoad(); // inner: nothing yet
    EXPECT_EQ(parent->mChildren.GetSize(), 0);
    PropertySet::EndPostLoad();
    EXPECT_EQ(parent->mChildren.GetSize(), 1);
    EXPECT_EQ(set->mPropertyFlags.mFlags & (PropertySet::ePostLoadQueued | PropertySet::ePostLoadLocked), 0u);
    EXPECT_EQ(child.GetHandleObjectInfo()->mLockCount, 0);
    EXPECT_EQ(PropertySet::GetPostLoadDepth(), 0);
    // Destroying an attached set must also take it out of its parent's child list, or the parent
    // would keep a dangling pointer.
    delete set;
    EXPECT_EQ(parent->mChildren.GetSize(), 0);
}

TEST_F(CallbackTest, AQueuedSetThatIsDestroyedLeavesTheQueue) {
    ASSERT_TRUE(WriteProp("gone.prop", {"gp.prop"}, {}));
    Handle<PropertySet> parent = Runtime("gp.prop");
    PropertySet::BeginPostLoad();
    auto *set = new PropertySet();
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("gone.prop", MetaStream::eMetaStream_Read));
        PerformMetaSerialize(set, &stream);
    }
    // The set is still queued here. If its destructor left the entry behind, EndPostLoad would
    // work on freed memory.
    delete set;
    PropertySet::EndPostLoad();
    EXPECT_EQ(parent->mChildren.GetSize(), 0);
}

TEST_F(CallbackTest, ParentsLoadedDuringALoadStayLockedUntilItEnds) {
    ASSERT_TRUE(WriteProp("l_top.prop", {"l_mid.prop"}, {{"top", 1}}));
    ASSERT_TRUE(WriteProp("l_mid.prop", {"l_base.prop"}, {{"mid", 2}}));
    ASSERT_TRUE(WriteProp("l_base.prop", {}, {{"base", 3}}));
    // While the base is read (the last read of the load), the middle set already waits in the
    // queue with its record locked, and nobody is attached yet.
    mRender.mbDeviceReady = true;
    static std::vector<int32_t> sMidLocks;
    static std::vector<int32_t> sMidChildren;
    sMidLocks.clear();
    sMidChildren.clear();
    // The unary plus turns the lambda into a plain function pointer. It therefore cannot capture,
    // which is why the results go to statics that are cleared first.
    Cache().AddBeforeLoadCallback(new Function1<int>(+[](int *) {
        ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
        HandleObjectInfo *mid = cache->FindCachedObjectOrEmpty("l_mid.prop").GetHandleObjectInfo();
        HandleObjectInfo *base = cache->FindCachedObjectOrEmpty("l_base.prop").GetHandleObjectInfo();
        // The callback also runs for other loads, so samples are taken only while the base itself
        // is being read.
        if (base->IsLoading()) {
            sMidLocks.push_back(mid->mLockCount);
            sMidChildren.push_back(mid->mpObject != nullptr ? static_cast<PropertySet *>(mid->mpObject)->mChildren.GetSize() : -1);
        }
    }));
    Handle<PropertySet> top = Load("l_top.prop");
    ASSERT_NE(top.GetObject(), nullptr);
    ASSERT_FALSE(sMidLocks.empty());
    EXPECT_EQ(sMidLocks.front(), 1);
    // Once the load is over: everyone attached, the post-load locks gone, parents locked by
    // their children only.
    Handle<PropertySet> mid = Load("l_mid.prop"), base = Load("l_base.prop");
    EXPECT_EQ(mid->mChildren.GetSize(), 1);
    EXPECT_EQ(base->mChildren.GetSize(), 1);
    // This one lock is held by the top set as the only child. The top set has no children, so its
    // own count is back at 0.
    EXPECT_EQ(mid.GetHandleObjectInfo()->mLockCount, 1);
    EXPECT_EQ(top.GetHandleObjectInfo()->mLockCount, 0);
    int value = 0;
    // The last argument 1 lets the search go on to the parents: "base" is found two levels up,
    // through the middle set.
    EXPECT_TRUE(top->GetKeyValue(Key("base"), value, 1));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(PropertySet::GetPostLoadDepth(), 0);
    mRender.mbDeviceReady = false;
}

} // namespace
