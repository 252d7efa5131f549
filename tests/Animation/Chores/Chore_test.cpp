// Chore operations and bad input: the length rule, removing resources and agents, finding agents,
// preloading (disabled resources untouched, list order under one lock), the type operations,
// deep copies, the dependency loader (no list, cycles, a chore depending on itself, unknown
// list types), and hostile files (cut at every byte, hostile counts, unknown embedded types,
// types that do not derive from the handle's type, resource indices out of range).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Animation/Chores/ChoreTestSupport.h"

using chore_test::ChoreFixture;
using chore_test::GeneratedBody;
using resource_test::TestResource;

namespace {

// Adds one block per end time, each starting at 0, in the order given. Order matters to the length
// test: {3.0, 1.0} leaves the block ending at 1.0 last. The resource belongs to no chore until the
// caller passes it to AddResource.
ChoreResource *ResourceWithBlocks(std::initializer_list<float> ends) {
    auto *resource = new ChoreResource();
    for (float end : ends)
        resource->mBlocks.Add(ChoreResource::Block{0.0f, end, false, 1.0f, false});
    return resource;
}

// Gives the four bytes as they lie in memory, for comparing with a slice of a stored body.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

class ChoreOperations : public ChoreFixture {};

TEST_F(ChoreOperations, SetLengthTakesThePositiveLengthOrTheLastBlockAndTheCurves) {
    struct Case {
        float argument;
        float expected;
    };
    // Zero and negative arguments both mean "work it out from the resources" and give 1.0, the
    // last block's end. 2.5 is taken as it stands, although a block ends later, at 3.0.
    const Case cases[] = {{0.0f, 1.0f}, {-1.0f, 1.0f}, {2.5f, 2.5f}};
    for (const Case &c : cases) {
        Chore chore;
        chore.AddResource(ResourceWithBlocks({3.0f, 1.0f})); // the last block counts, not the greatest
        chore.SetLength(c.argument);
        EXPECT_EQ(chore.mLength, c.expected) << c.argument;
    }
    // A control curve counts by its greatest key time.
    Chore chore;
    chore.AddResource(ResourceWithBlocks({1.0f}));
    KeyframedValue<float> curve;
    curve.mName = Symbol("time");
    curve.mFlags = 0x20000; // not owned by the animation: this test holds it
    // The keys are out of time order on purpose: the last one added, 2.0, is not the greatest,
    // 4.5.
    for (float t : {0.0f, 4.5f, 2.0f}) {
        auto *s = curve.mSamples.Emplace();
        s->mTime = t;
    }
    curve.UpdateReciprocals();
    chore.GetResource(0)->mControlAnimation.mValues.Add(Ptr<AnimationValueInterfaceBase>(&curve));
    chore.SetLength(0.0f);
    // The expected length is whatever the curve itself reports. The lower bound of 2.0 then shows
    // that the curve decided it, since the only block ends at 1.0.
    EXPECT_EQ(chore.mLength, curve.GetMaxKeyTime());
    EXPECT_GE(chore.mLength, 2.0f);
    // The curve is a local declared after the chore, so it is destroyed first. The animation must
    // let go of its pointer before that, or the chore's destructor would work on a dead curve.
    chore.GetResource(0)->mControlAnimation.mValues.Clear();
}

TEST_F(ChoreOperations, RemovingAResourceRenumbersEveryAgentsIndices) {
    Chore chore;
    for (int i = 0; i < 3; ++i)
        chore.AddResource(new ChoreResource());
    auto *agent = new ChoreAgent();
    // Index 1 appears twice so that removing resource 1 has to drop both entries. Index 2 then
    // moves down to 1, and {0, 1, 2, 1} becomes {0, 1}.
    for (int index : {0, 1, 2, 1})
        agent->mResources.Add(index);
    chore.AddAgent(agent);
    chore.RemoveResource(1);
    ASSERT_EQ(agent->GetNumResources(), 2);
    EXPECT_EQ(agent->GetResourceIndex(0), 0);
    EXPECT_EQ(agent->GetResourceIndex(1), 1);
    // The stored count has to follow the list at each removal, so the test reads the mNum fields
    // as well as the getters.
    EXPECT_EQ(chore.mNumResources, 2);
    chore.RemoveResource(7); // out of range: nothing
    EXPECT_EQ(chore.GetNumResources(), 2);
    chore.RemoveAgent(0);
    EXPECT_EQ(chore.mNumAgents, 0);
    chore.RemoveAll();
    EXPECT_EQ(chore.mNumResources, 0);
}

TEST_F(ChoreOperations, AgentsAreFoundIgnoringCaseAndIndicesAddOnce) {
    Chore chore;
    for (const char *name : {"hero", "guard"}) {
        auto *agent = new ChoreAgent();
        agent->mAgentName = name;
        chore.AddAgent(agent);
    }
    EXPECT_EQ(chore.FindAgent("GUARD"), 1);
    EXPECT_EQ(chore.FindAgent("nobody"), -1);
    // With two agents, 2 is the first index past the end. Both sides of the range give null rather
    // than an out-of-range access.
    EXPECT_EQ(chore.GetChoreAgent(2), nullptr);
    EXPECT_EQ(chore.GetChoreAgent(-1), nullptr);
    DCArray<String> names;
    chore.GetAgentNames(names);
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_EQ(names[0], String("hero"));
    EXPECT_EQ(Chore::GetDefaultFadeInTime(), 0.25f);

    ChoreAgent &hero = *chore.GetChoreAgent(0);
    // The chore has no resources at this point, yet index 3 is accepted: adding only refuses an
    // index the agent already holds and does not check it against the chore's list.
    hero.AddResourceIndex(3);
    hero.AddResourceIndex(3);
    EXPECT_EQ(hero.GetNumResources(), 1);

    auto *resource = new ChoreResource();
    resource->mResName = "Walk.ANM";
    chore.AddResource(resource);
    chore.AddResource(new ChoreResource());
    DCArray<int> found;
    // The stored name differs from the wanted one only in case. The second resource, left without
    // a name, must not match, so the one hit is index 0.
    EXPECT_TRUE(chore.FindResourcesByName("walk.anm", found));
    ASSERT_EQ(found.GetSize(), 1);
    EXPECT_EQ(found[0], 0);
    EXPECT_FALSE(chore.FindResourcesByName("run.anm", found));
    // A search that finds nothing also empties the array, so the hit from the search before it
    // does not linger.
    EXPECT_EQ(found.GetSize(), 0);
}

TEST_F(ChoreOperations, PreloadLeavesTheCacheAloneForADisabledResource) {
    ASSERT_TRUE(WriteResource("prop.tres", 3, "p"));
    Chore chore;
    auto *resource = new ChoreResource();
    resource->mResName = "prop.tres";
    // Naming the object creates its record without loading the file. This comes before the record
    // count is taken, so any later growth would be the work of Preload.
    resource->mhObject.SetByName(String("prop.tres"));
    resource->mbEnabled = false;
    chore.AddResource(resource);
    const int32_t records = HandleObjectInfo::GetRecordList().GetCount();
    const uint32_t flags = resource->mhObject.GetHandleObjectInfo()->mFlags;
    resource->Preload();
    EXPECT_EQ(HandleObjectInfo::GetRecordList().GetCount(), records);
    EXPECT_EQ(resource->mhObject.GetHandleObjectInfo()->mFlags, flags);
    EXPECT_FALSE(resource->mhObject.GetHandleObjectInfo()->IsLoaded());
    // The same resource, once enabled, does load. This shows that the flag alone held the first
    // Preload back, not a missing file or a bad name.
    resource->SetEnabled(true);
    resource->Preload();
    EXPECT_TRUE(resource->mhObject.GetHandleObjectInfo()->IsLoaded());
}

TEST_F(ChoreOperations, LoadingDependantsPreloadsInListOrderUnderOneLockOfTheChore) {
    ASSERT_TRUE(WriteResource("first.tres", 1, "1"));
    ASSERT_TRUE(WriteResource("second.tres", 2, "2"));
    Chore source;
    // The names are listed in the opposite order to the one the files were written in, so loading
    // "second" first can only come from following the chore's list.
    for (const char *name : {"second.tres", "first.tres"}) {
        auto *resource = new ChoreResource();
        resource->mResName = name;
        source.AddResource(resource);
    }
    // The chore must come from the cache, because the lock under test is counted on its handle
    // record, which the local source chore does not have.
    Handle<Chore> handle = RoundTrip(source, "order.chore");
    ASSERT_NE(handle.GetObject(), nullptr);
    HandleObjectInfo *owner = handle.GetHandleObjectInfo();
    EXPECT_EQ(handle->GetOwnerInfo(), owner);
    // Every load during the operation sees the chore's record locked once more.
    static HandleObjectInfo *sOwner;
    // The callback is a lambda without captures, turned into a plain function pointer by the unary
    // plus. What it reads and writes therefore needs static storage, and both variables are set
    // again before use in case the test runs more than once in a process.
    static std::vector<int32_t> sLocksSeen;
    sOwner = owner;
    sLocksSeen.clear();
    mRender.mbDeviceReady = true; // the cache runs its before-load callbacks only then
    Cache().AddBeforeLoadCallback(new Function1<int>(+[](int *) { sLocksSeen.push_back(sOwner->mLockCount); }));
    const int32_t locksBefore = owner->mLockCount;
    // Drops the lines logged while the chore itself was loading, so the positions compared below
    // belong to this operation.
    mConsole.Clear();
    Chore &chore = *handle;
    MetaClassDescription *type = GetMetaClassDescription<Chore>();
    EXPECT_EQ(PerformMetaOperation(&chore, type, nullptr, eMetaOpLoadDependantResources, nullptr), eMetaOpSucceed);
    ASSERT_GE(sLocksSeen.size(), 2u); // the heartbeat also runs once per object read
    for (int32_t locks : sLocksSeen)
        EXPECT_EQ(locks, locksBefore + 1);
    // The lock taken for the operation is given back at its end. One left behind would keep the
    // count one too high after each preload.
    EXPECT_EQ(owner->mLockCount, locksBefore);
    const int second = LineIndex("Loaded: second.tres"), first = LineIndex("Loaded: first.tres");
    ASSERT_GE(second, 0);
    ASSERT_GE(first, 0);
    EXPECT_LT(second, first);
}

TEST_F(ChoreOperations, TheTypeOperationsAnswerLengthNameAndState) {
    MetaClassDescription *type = GetMetaClassDescription<Chore>();
    EXPECT_STREQ(type->mpExt, "chore");
    EXPECT_EQ(MetaClassDescription::FindByExtension("chore"), type);
    Chore chore;
    chore.mLength = 4.0f;
    float length = 0.0f;
    EXPECT_EQ(PerformMetaOperation(&chore, type, nullptr, eMetaOpGetLength, &length), eMetaOpSucceed);
    EXPECT_EQ(length, 4.0f);
    String name("named.chore");
    EXPECT_EQ(PerformMetaOperation(&chore, type, nullptr, eMetaOpSetObjectName, &name), eMetaOpSucceed);
    EXPECT_EQ(chore.mName, name);

    // The state changes with a resource's name and with an agent's.
    auto stateOf = [&](Chore &c) {
        // Each call starts from a fresh state object, so two results differ only if the chore
        // changed between the calls, not because one checksum ran on from another.
        MetaOpObjectStateData state;
        EXPECT_EQ(PerformMetaOperation(&c, type, nullptr, eMetaOpObjectState, &state), eMetaOpSucceed);
        return state.mCrc;
    };
    chore.AddResource(new ChoreResource());
    chore.AddAgent(new ChoreAgent());
    const uint32_t before = stateOf(chore);
    chore.GetResource(0)->mResName = "x.anm";
    const uint32_t afterResource = stateOf(chore);
    EXPECT_NE(afterResource, before);
    chore.GetChoreAgent(0)->mAgentName = "x";
    EXPECT_NE(stateOf(chore), afterResource);

    // Collection reaches the resources and agents.
    MetaOpCollectTypedData collected;
    // The chore holds one resource and one agent. Asking for the agent type must therefore collect
    // exactly one object, and it must be the chore's own agent, not a copy.
    collected.mpWantedType = GetMetaClassDescription<ChoreAgent>();
    EXPECT_EQ(PerformMetaOperation(&chore, type, nullptr, eMetaOpCollectTyped, &collected), eMetaOpSucceed);
    ASSERT_EQ(collected.mSize, 1);
    EXPECT_EQ(collected.mpObjects[0], chore.GetChoreAgent(0));
}

TEST_F(ChoreOperations, CopiesOwnTheirResourcesAgentsAndDependencyList) {
    MetaClassDescription *type = GetMetaClassDescription<Chore>();
    // Made through the type description, so that Delete below is the matching way to end it.
    auto *source = static_cast<Chore *>(type->New());
    ASSERT_NE(source, nullptr);
    source->AddResource(ResourceWithBlocks({2.0f}));
    auto *agent = new ChoreAgent();
    agent->mAgentName = "hero";
    agent->AddResourceIndex(0);
    source->AddAgent(agent);
    DCArray<String> names;
    names.Add(String("a.anm"));
    source->mDependencies.SetResourceNames(names);

    // Raw, suitably aligned memory on the stack. CopyConstruct builds the copy in place, so no
    // Chore constructor or destructor runs here by itself.
    alignas(Chore) unsigned char storage[sizeof(Chore)];
    type->CopyConstruct(storage, source);
    auto *copy = reinterpret_cast<Chore *>(storage);
    ASSERT_EQ(copy->GetNumResources(), 1);
    EXPECT_NE(copy->GetResource(0), source->GetResource(0));
    // The back pointers must name the copy. If they were copied as they stood, they would point at
    // the source, which is deleted further down.
    EXPECT_EQ(copy->GetResource(0)->GetChore(), copy);
    EXPECT_EQ(copy->GetResource(0)->mBlocks[0].mEndTime, 2.0f);
    EXPECT_NE(copy->GetChoreAgent(0), source->GetChoreAgent(0));
    EXPECT_EQ(copy->GetChoreAgent(0)->GetChore(), copy);
    EXPECT_EQ(copy->mNumAgents, 1);
    ASSERT_NE(copy->mDependencies.GetResourceNames(), nullptr);
    EXPECT_NE(copy->mDependencies.GetResourceNames(), source->mDependencies.GetResourceNames());
    type->Delete(source); // the copy keeps everything it holds
    EXPECT_EQ(copy->GetChoreAgent(0)->mAgentName, String("hero"));
    EXPECT_EQ((*copy->mDependencies.GetResourceNames())[0], String("a.anm"));
    // Destroy runs the destructor without freeing memory. Delete would be wrong here because the
    // storage is on the stack.
    type->Destroy(copy);
}

// ---- Dependency lists ----------------------------------------------------------------------------

class DependencyLists : public ChoreFixture {
protected:
    // A chore file whose dependency list names `names`.
    void WriteChore(const std::string &file, std::initializer_list<const char *> names) {
        // This chore lives only until the file is written and never enters the cache, so a test's
        // first load by name has to read the file. The listed names are not looked up while
        // writing, which lets two chores name each other.
        Chore chore;
        DCArray<String> list;
        for (const char *n : names)
            list.Add(String(n));
        chore.mDependencies.SetResourceNames(list);
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + file).c_str()), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&chore, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
};

TEST_F(DependencyLists, ALoaderWithoutAListStoresOneByteAndCopiesAreDeep) {
    DependencyLoader<1> loader;
    // Without a list the loader stores just the character '0'. With one it stores '1', followed by
    // the list's type hash and the list.
    EXPECT_EQ(WriteBody(loader, "loader.bin"), std::string("0"));
    DCArray<String> names;
    names.Add(String("x.anm"));
    loader.SetResourceNames(names);
    DependencyLoader<1> copy(loader);
    ASSERT_NE(copy.GetResourceNames(), nullptr);
    EXPECT_NE(copy.GetResourceNames(), loader.GetResourceNames());
    MetaClassDescription *type = GetMetaClassDescription<DependencyLoader<1>>();
    EXPECT_EQ(type->mFlags & eMetaClassFlag100000, uint32_t(eMetaClassFlag100000));
    EXPECT_EQ(type->GetTypeName(), String("DependencyLoader<1>"));
    // This operation makes the loader drop its list, which returns it to the state without one.
    EXPECT_EQ(PerformMetaOperation(&loader, type, nullptr, eMetaOpMarker17, nullptr), eMetaOpSucceed);
    EXPECT_EQ(loader.GetResourceNames(), nullptr);
}

TEST_F(DependencyLists, ChoresListingEachOtherLoadEachOnce) {
    WriteChore("a.chore", {"b.chore"});
    WriteChore("b.chore", {"a.chore"});
    WriteChore("self.chore", {"self.chore", "a.chore"});
    mConsole.Clear();
    Handle<Chore> a;
    a.SetByName(String("a.chore"));
    ASSERT_NE(a.GetObject(), nullptr);
    EXPECT_EQ(CountLines("Loaded: a.chore", "Cache"), 1);
    EXPECT_EQ(CountLines("Loaded: b.chore", "Cache"), 1);
    // Loading a starts b, and b asks for a again while a is still in progress; that request must
    // not start a second load. b finishes first, so its line comes before a's.
    EXPECT_LT(LineIndex("Loaded: b.chore"), LineIndex("Loaded: a.chore"));
    Handle<Chore> self;
    self.SetByName(String("self.chore"));
    ASSERT_NE(self.GetObject(), nullptr);
    EXPECT_EQ(CountLines("Loaded: self.chore", "Cache"), 1);
    // The name must leave the in-progress set once the load ends, even for a chore that lists
    // itself.
    EXPECT_FALSE(DependencyLoader<1>::IsInProgress(String("self.chore")));
}

TEST_F(DependencyLists, NamesWithoutATypeOrAFileLoadNothingAndTheChoreStillLoads) {
    // The first name has no extension to find a type by, so it does not even get a cache record.
    // The second has a known type but no file, so it is tried and logged as a failure. Neither
    // stops the chore.
    WriteChore("odd.chore", {"noextension", "missing.tres"});
    mConsole.Clear();
    Handle<Chore> odd;
    odd.SetByName(String("odd.chore"));
    ASSERT_NE(odd.GetObject(), nullptr);
    EXPECT_EQ(CountLines("Failed to load: missing.tres", "Cache"), 1);
    EXPECT_FALSE(Cache().FindCachedObject("noextension"));
}

TEST_F(DependencyLists, AnUnknownListTypeFailsTheChoresLoad) {
    std::string body = GeneratedBody("two");
    ASSERT_TRUE(WriteResource("dep_a.tres", 1, "a"));
    ASSERT_TRUE(WriteResource("dep_b.tres", 2, "b"));
    // The list's type hash sits right after the '1' in the dependency block.
    const uint64_t listHash = Symbol("DCArray<String>").mCrc64;
    const size_t hashAt = body.find(std::string(reinterpret_cast<const char *>(&listHash), 8));
    ASSERT_NE(hashAt, std::string::npos);
    // Makes sure the bytes found are the hash in the dependency block and not a chance match
    // elsewhere.
    ASSERT_EQ(body[hashAt - 1], '1');
    // Changing one byte leaves a hash of the same size, so everything after it stays in place and
    // only the type lookup can fail.
    body[hashAt] ^= 0x5A;
    mConsole.Clear();
    Handle<Chore> handle = LoadChore("badlist.chore", body);
    EXPECT_EQ(handle.GetObject(), nullptr);
    EXPECT_EQ(CountLines("Failed to load: badlist.chore", "Cache"), 1);
    EXPECT_TRUE(CountLinesContaining("Dependency list of an unknown type") > 0);
}

// ---- Hostile files ------------------------------------------------------------------------------

class ChoreBadInput : public ChoreFixture {};

TEST_F(ChoreBadInput, HostileCountsAreBoundedByTheBytesLeft) {
    std::string body = GeneratedBody("new");
    // mNumResources follows the name's block, the flags and the length.
    const size_t countAt = 8 + 4 + 4;
    // Pins the offset: if the layout moved, the test would stop here instead of overwriting some
    // other field.
    ASSERT_EQ(body.substr(countAt, 4), U32(0));
    // The largest signed count, a count that is -1 when read as signed, and a modest one. Even 3
    // must be refused, because the rest of a body without resources is too short to hold three of
    // them.
    for (uint32_t hostile : {0x7FFFFFFFu, 0xFFFFFFFFu, 3u}) {
        std::string bad = body;
        std::memcpy(&bad[countAt], &hostile, 4);
        // Each count gets a file name of its own, so no load meets the record of an earlier
        // failure and each failure line can be counted separately.
        const std::string name = "count" + std::to_string(hostile) + ".chore";
        mConsole.Clear();
        Handle<Chore> handle = LoadChore(name, bad);
        EXPECT_EQ(handle.GetObject(), nullptr) << hostile;
        EXPECT_EQ(CountLines("Failed to load: " + name, "Cache"), 1);
        EXPECT_TRUE(CountLinesContaining("do not fit") > 0) << hostile;
    }
}

TEST_F(ChoreBadInput, EmbeddedTypesThatNameNothingOrDoNotDeriveFailTheLoad) {
    Chore chore;
    auto *resource = new ChoreResource();
    resource->mResName = "prop.tres";
    resource->mbEmbedded = true;
    HandleObjectInfo *record =
        HandleObjectInfo::Create(String("prop.tres"), GetMetaClassDescription<TestResource>(), new TestResource());
    record->mFlags |= HandleObjectInfo::eNonPurgeable | HandleObjectInfo::eLoaded;
    resource->mhObject.SetObjectInfo(record);
    chore.AddResource(resource);
    const std::string body = WriteBody(chore, "embed.chore");
    const uint64_t concrete = GetMetaClassDescription<TestResource>()->mHash;
    const size_t at = body.find(std::string(reinterpret_cast<const char *>(&concrete), 8));
    ASSERT_NE(at, std::string::npos);
    // Counted while the object made above is still alive. The count must come back to this figure
    // after the failed loads, which shows that they leave no half-read object behind.
    const int liveBefore = TestResource::Live();

    struct Case {
        const char *name;
        size_t offset;     // which of the two hashes
        uint64_t hash;
        const char *message;
    };
    // Animation is a described type, so its hash is found. The load must fail only because
    // TestResource does not derive from it.
    const uint64_t unknown = 0x0123456789ABCDEFull, animation = GetMetaClassDescription<Animation>()->mHash;
    const Case cases[] = {
        {"unknown.chore", 0, unknown, "unknown type"},
        {"unknownhandle.chore", 8, unknown, "unknown handle type"},
        {"notderived.chore", 8, animation, "does not derive"},
    };
    for (const Case &c : cases) {
        // Each case starts from the intact body, so only one of the two neighbouring 8-byte hashes
        // is wrong at a time: the object's type at offset 0, the handle's type at offset 8.
        std::string bad = body;
        std::memcpy(&bad[at + c.offset], &c.hash, 8);
        mConsole.Clear();
        Handle<Chore> handle = LoadChore(c.name, bad);
        EXPECT_EQ(handle.GetObject(), nullptr) << c.name;
        EXPECT_EQ(CountLines(std::string("Failed to load: ") + c.name, "Cache"), 1) << c.name;
        EXPECT_TRUE(CountLinesContaining(c.message) > 0) << c.name;
    }
    // Embedded objects go with their records, so unused records have to be freed before the live
    // count means anything.
    HandleObjectInfo::FreeUnusedRecords();
    EXPECT_EQ(TestResource::Live(), liveBefore);
}

TEST_F(ChoreBadInput, ResourceIndicesOutsideTheListAreDroppedWithOneLine) {
    Chore chore;
    chore.AddResource(new ChoreResource());
    auto *agent = new ChoreAgent();
    // The chore has one resource, so only index 0 is valid. 7, -1 and 1 are dropped, 1 being the
    // first index past the end, which makes the 3 in the logged line.
    for (int index : {0, 7, -1, 0, 1})
        agent->mResources.Add(index);
    chore.AddAgent(agent);
    mConsole.Clear();
    Handle<Chore> back = RoundTrip(chore, "indices.chore");
    ASSERT_NE(back.GetObject(), nullptr);
    ChoreAgent &read = *back->GetChoreAgent(0);
    // Both zeros survive. Reading checks the range but does not merge duplicates, unlike
    // AddResourceIndex.
    ASSERT_EQ(read.GetNumResources(), 2);
    EXPECT_EQ(read.GetResourceIndex(0), 0);
    EXPECT_EQ(read.GetResourceIndex(1), 0);
    // One line gives the total, rather than one line for each bad index.
    EXPECT_EQ(CountLinesContaining("dropped 3 chore agent resource indices"), 1);
}

TEST_F(ChoreBadInput, AResourceEmbeddingAChoreReadsItAsAnObjectOfItsOwn) {
    auto *inner = new Chore();
    inner->mLength = 7.0f;
    inner->AddAgent(new ChoreAgent());
    // No file named inner.chore is ever written, so the chore read back can only come from the
    // bytes embedded in the outer file.
    HandleObjectInfo *record = HandleObjectInfo::Create(String("inner.chore"), GetMetaClassDescription<Chore>(), inner);
    record->mFlags |= HandleObjectInfo::eNonPurgeable | HandleObjectInfo::eLoaded;
    Chore outer;
    auto *resource = new ChoreResource();
    resource->mResName = "inner.chore";
    resource->mbEmbedded = true;
    resource->mhObject.SetObjectInfo(record);
    outer.AddResource(resource);
    Handle<Chore> back = RoundTrip(outer, "outer.chore");
    ASSERT_NE(back.GetObject(), nullptr);
    HandleObjectInfo *innerRecord = back->GetResource(0)->mhObject.GetHandleObjectInfo();
    ASSERT_NE(innerRecord, nullptr);
    auto *innerBack = static_cast<Chore *>(innerRecord->GetObjectPointer());
    ASSERT_NE(innerBack, nullptr);
    // The outer chore still holds the original inner one, so a different address proves that a new
    // object was read.
    EXPECT_NE(innerBack, inner);
    EXPECT_EQ(innerBack->mLength, 7.0f);
    EXPECT_EQ(innerBack->GetNumAgents(), 1);
    // The embedded chore's owner is the record it was read into, not the outer chore's record, so
    // its locks are counted on its own record.
    EXPECT_EQ(innerBack->GetOwnerInfo(), innerRecord);
}

} // namespace
