// Object owners: attachments found by (type, name) from the oldest record, created through the
// type's description when asked, removed oldest first one at a time, deleted newest first with
// the owner, and records taken from the pool "ObjOwner::ObjData".
#include "Core/Containers/ObjOwner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/MemoryPool.h"

namespace {

// The log is created on first use and shared by the destructors below. SetUp empties it, so a test
// sees only the deaths it caused.
std::vector<std::string> &Deaths() {
    static std::vector<std::string> deaths;
    return deaths;
}

struct Mover {
    static constexpr const char kMetaTypeName[] = "class TestMover";
    // The default tag marks objects built without arguments, as a description does it. Objects
    // that a test builds itself carry their own tag.
    std::string mTag = "made";
    Mover() = default;
    explicit Mover(std::string tag) : mTag(std::move(tag)) {}
    ~Mover() { Deaths().push_back("Mover " + mTag); }
};

// Has the same shape as Mover but is a separate type, so a lookup can be tested with one name
// shared by two types.
struct Lamp {
    static constexpr const char kMetaTypeName[] = "class TestLamp";
    std::string mTag = "made";
    Lamp() = default;
    explicit Lamp(std::string tag) : mTag(std::move(tag)) {}
    ~Lamp() { Deaths().push_back("Lamp " + mTag); }
};

// A type the description cannot make (its New answers null).
struct Unmakeable {
    static constexpr const char kMetaTypeName[] = "class TestUnmakeable";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // Starts from the ordinary function table and replaces only New. The table is static
        // because the description keeps a pointer to it after this method returns.
        static const MetaObjectFunctions kFunctions = [] {
            MetaObjectFunctions f = MetaObjectFunctionsOf<Unmakeable>::sTable;
            f.New = [] () -> void * { return nullptr; };
            return f;
        }();
        pDesc->mpVTable = &kFunctions;
    }
};

// An attachment whose deletion attaches another object to the same owner.
struct Echo {
    static constexpr const char kMetaTypeName[] = "class TestEcho";
    ObjOwner *mpOwner = nullptr;
    // The destructor can run while the owner is emptying its records, so this adds a record in the
    // middle of that work. With a null mpOwner it only logs.
    ~Echo() {
        Deaths().push_back("Echo");
        if (mpOwner != nullptr)
            mpOwner->AddObjData(new Lamp("late"), Symbol("late"));
    }
};

class ObjOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { Deaths().clear(); }
};

TEST_F(ObjOwnerTest, AttachmentsAreFoundByTypeAndName) {
    ObjOwner owner;
    // The owner takes over the raw pointer and deletes the object later. The returned pointer is
    // for looking only and must not be deleted by the test.
    Mover *walk = owner.AddObjData(new Mover("walk"), Symbol("walk"));
    Mover *run = owner.AddObjData(new Mover("run"), Symbol("run"));
    Lamp *lamp = owner.AddObjData(new Lamp("walk"), Symbol("walk"));
    EXPECT_EQ(owner.GetObjDataCount(), 3);
    EXPECT_EQ(owner.GetObjData<Mover>(Symbol("walk"), false), walk);
    EXPECT_EQ(owner.GetObjData<Mover>(Symbol("RUN"), false), run) << "names are Symbols: letter case folds";
    EXPECT_EQ(owner.GetObjData<Lamp>(Symbol("walk"), false), lamp);
    EXPECT_EQ(owner.GetObjData<Lamp>(Symbol("run"), false), nullptr) << "another type under the name does not answer";
    // A default Symbol is matched like any other name and is no wildcard: two Movers are attached,
    // but neither under it.
    EXPECT_EQ(owner.GetObjData<Mover>(Symbol(), false), nullptr);
    EXPECT_EQ(owner.GetObjDataCount(), 3) << "a lookup without create adds nothing";
}

TEST_F(ObjOwnerTest, TheOldestRecordOfAPairAnswersAndIsTheOneRemoved) {
    ObjOwner owner;
    Mover *first = owner.AddObjData(new Mover("first"), Symbol());
    Mover *second = owner.AddObjData(new Mover("second"), Symbol());
    // Asking for creation makes no difference when a record already matches. The first object
    // answers and no third one is made.
    EXPECT_EQ(owner.GetObjData<Mover>(Symbol(), true), first);

    EXPECT_TRUE(owner.RemoveObjData<Mover>(Symbol()));
    // Removing a record also deletes its object, and only one record goes per call. The second
    // Mover then becomes the oldest and answers the next lookup.
    EXPECT_EQ(Deaths(), (std::vector<std::string>{"Mover first"}));
    EXPECT_EQ(owner.GetObjData<Mover>(Symbol(), false), second);
    EXPECT_TRUE(owner.RemoveObjData<Mover>(Symbol()));
    EXPECT_FALSE(owner.RemoveObjData<Mover>(Symbol())) << "nothing left to remove";
    EXPECT_EQ(owner.GetObjDataCount(), 0);
    EXPECT_EQ(owner.GetFirstObjData(), nullptr);
}

TEST_F(ObjOwnerTest, CreateMakesTheObjectThroughItsDescriptionOnce) {
    ObjOwner owner;
    Mover *made = owner.GetObjData<Mover>(Symbol("m"), true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mTag, "made");
    // The second request finds the object made by the first, so the count stays at 1.
    EXPECT_EQ(owner.GetObjData<Mover>(Symbol("m"), true), made);
    EXPECT_EQ(owner.GetObjDataCount(), 1);
    // A type that its description cannot make gives nothing and attaches nothing.
    EXPECT_EQ(owner.GetObjData<Unmakeable>(Symbol("m"), true), nullptr);
    EXPECT_EQ(owner.GetObjDataCount(), 1);
}

TEST_F(ObjOwnerTest, AnEmptyOldestRecordStopsTheLookupAndANewOneFollowsIt) {
    ObjOwner owner;
    // The type has to be spelled out because nullptr carries none. The record is kept and counted
    // even though it holds no object.
    owner.AddObjData<Mover>(nullptr, Symbol("m"));
    Mover *later = owner.AddObjData(new Mover("later"), Symbol("m"));
    EXPECT_EQ(owner.GetObjData<Mover>(Symbol("m"), false), nullptr) << "the empty oldest record decides";
    // The search ends at the first record that matches, and its object is null, so a new Mover is
    // made although a usable one sits further along. The three records are then the empty one,
    // later and made.
    Mover *made = owner.GetObjData<Mover>(Symbol("m"), true);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, later);
    EXPECT_EQ(owner.GetObjDataCount(), 3);
    // The empty record stays first, the new one last.
    const ObjOwner::ObjData *record = owner.GetFirstObjData();
    EXPECT_EQ(record->mpObject, nullptr);
    record = ObjOwner::GetNextObjData(record);
    EXPECT_EQ(record->mpObject, later);
    record = ObjOwner::GetNextObjData(record);
    EXPECT_EQ(record->mpObject, made);
    EXPECT_EQ(ObjOwner::GetNextObjData(record), nullptr);
}

TEST_F(ObjOwnerTest, AttachmentsDieNewestFirstWithTheirOwner) {
    {
        // The scope ends the owner's life before the log is read. The order runs backwards through
        // all attachments, whatever their type.
        ObjOwner owner;
        owner.AddObjData(new Mover("a"), Symbol("a"));
        owner.AddObjData(new Lamp("b"), Symbol("b"));
        owner.AddObjData(new Mover("c"), Symbol("c"));
    }
    EXPECT_EQ(Deaths(), (std::vector<std::string>{"Mover c", "Lamp b", "Mover a"}));
}

TEST_F(ObjOwnerTest, AnObjectThatAttachesWhileItDiesLeavesNothingBehind) {
    {
        ObjOwner owner;
        Echo *echo = owner.AddObjData(new Echo(), Symbol());
        echo->mpOwner = &owner;
        // Deleting Echo logs its name and attaches the Lamp, so the call must go on until no
        // record is left, not just through those present at the start. The count is read before
        // the owner's own destructor could hide a leftover.
        owner.DeleteObjData();
        EXPECT_EQ(owner.GetObjDataCount(), 0);
        EXPECT_EQ(Deaths(), (std::vector<std::string>{"Echo", "Lamp late"}));
    }
}

TEST_F(ObjOwnerTest, RecordsComeFromTheirNamedPool) {
    ObjOwner owner;
    owner.AddObjData(new Mover("x"), Symbol("x")); // makes the pool
    MemoryPool *pool = nullptr;
    // Pools are chained in one list and can be found by name, so the test needs no access to the
    // owner's internals.
    for (MemoryPool *p = MemoryPool::GetFirstPool(); p != nullptr; p = p->GetNextPool())
        if (std::string(p->GetName()) == "ObjOwner::ObjData")
            pool = p;
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetBlockSize(), static_cast<int32_t>(sizeof(ObjOwner::ObjData)));
    EXPECT_EQ(pool->GetGrowthBlocks(), 1024);
    // This figure already includes the record for x. Later checks are relative to it, so records
    // held elsewhere do not matter.
    const size_t before = pool->GetBytesInUse();
    owner.AddObjData(new Mover("y"), Symbol("y"));
    // Only the record is charged to this pool. The Mover itself comes from plain new.
    EXPECT_EQ(pool->GetBytesInUse(), before + sizeof(ObjOwner::ObjData));
    owner.DeleteObjData();
    // Both records are returned, for x and for y. As x was part of the starting figure, the result
    // is one record below it, not equal to it.
    EXPECT_EQ(pool->GetBytesInUse(), before - sizeof(ObjOwner::ObjData));
}

} // namespace
