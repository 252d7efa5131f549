// Type descriptions: initialisation on first use, the global list with move-to-front lookups by
// hash and extension, base-class tests and casts, member lookup, object functions, operation
// lists and the member walk, and the release of everything at shutdown.
#include <cstddef>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Heap.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"
#include "Core/Symbol.h"

namespace {

// A small hierarchy described by hand: Derived has two bases, the second at a real offset,
// and GrandBase is reached through Middle.
struct GrandBase {
    int g = 7;
    static constexpr const char kMetaTypeName[] = "class ReflTestGrandBase";
};
struct Other {
    double o = 1.0;
    static constexpr const char kMetaTypeName[] = "class ReflTestOther";
};
struct Middle : Other, GrandBase {
    int m = 3;
    static constexpr const char kMetaTypeName[] = "class ReflTestMiddle";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sOther, sGrand, sM;
        sOther.Init("Baseclass_ReflTestOther", 0, &GetMetaClassDescription<Other>, eMetaMemberBaseClass);
        Middle probe;
        int32_t offset = int32_t(reinterpret_cast<char *>(static_cast<GrandBase *>(&probe)) - reinterpret_cast<char *>(&probe));
        sGrand.Init("Baseclass_ReflTestGrandBase", offset, &GetMetaClassDescription<GrandBase>, eMetaMemberBaseClass);
        sM.Init("m", int32_t(reinterpret_cast<char *>(&probe.m) - reinterpret_cast<char *>(&probe)), &GetMetaClassDescription<int>);
        pDesc->AddMember(&sOther);
        pDesc->AddMember(&sGrand);
        pDesc->AddMember(&sM);
    }
};
struct Pad {
    char bytes[24];
};
struct Derived : Pad, Middle {
    int d = 9;
    static constexpr const char kMetaTypeName[] = "class ReflTestDerived";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sMiddle, sD;
        Derived probe;
        int32_t offset = int32_t(reinterpret_cast<char *>(static_cast<Middle *>(&probe)) - reinterpret_cast<char *>(&probe));
        sMiddle.Init("Baseclass_ReflTestMiddle", offset, &GetMetaClassDescription<Middle>, eMetaMemberBaseClass);
        sD.Init("d", int32_t(reinterpret_cast<char *>(&probe.d) - reinterpret_cast<char *>(&probe)), &GetMetaClassDescription<int>);
        pDesc->AddMember(&sMiddle);
        pDesc->AddMember(&sD);
    }
};

struct Resource {
    int x = 0;
    static constexpr const char kMetaTypeName[] = "class ReflTestPropLike";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->SetExtension("rtprop"); }
};

// The sound resource that the sound extensions resolve to.
struct SoundData {
    static constexpr const char kMetaTypeName[] = "class SoundData";
};

TEST(MetaClassDescription, GetterInitialisesOnceAndJoinsTheList) {
    MetaClassDescription *d = GetMetaClassDescription<GrandBase>();
    EXPECT_TRUE(d->IsInitialized());
    EXPECT_EQ(d->mClassSize, sizeof(GrandBase));
    EXPECT_EQ(d->mHash, Symbol("ReflTestGrandBase").mCrc64);
    EXPECT_EQ(GetMetaClassDescription<GrandBase>(), d);
    bool listed = false;
    for (MetaClassDescription *p = MetaClassDescription::GetFirstDescription(); p != nullptr; p = p->mpNextMetaClassDescription)
        listed = listed || p == d;
    EXPECT_TRUE(listed);
    // Initialising an initialised description again must not re-link it into a cycle.
    d->Initialize("class ReflTestGrandBase");
    int count = 0;
    for (MetaClassDescription *p = MetaClassDescription::GetFirstDescription(); p != nullptr && count < 100000; p = p->mpNextMetaClassDescription)
        count += p == d ? 1 : 0;
    EXPECT_EQ(count, 1);
}

TEST(MetaClassDescription, FindByHashMovesToFront) {
    MetaClassDescription *grand = GetMetaClassDescription<GrandBase>();
    GetMetaClassDescription<Other>(); // something else at the head
    GetMetaClassDescription<float>();
    EXPECT_EQ(MetaClassDescription::FindByHash(grand->mHash), grand);
    EXPECT_EQ(MetaClassDescription::GetFirstDescription(), grand);
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("refltestgrandbase")), grand);
    EXPECT_EQ(MetaClassDescription::GetFirstDescription(), grand);
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("NoSuchTypeAnywhere").mCrc64), nullptr);
    EXPECT_EQ(MetaClassDescription::FindByHash(uint64_t(0)), nullptr);
}

// The hash index must leave the list exactly as a walk with move-to-front would.
TEST(MetaClassDescription, LookupsReorderTheListLikeMoveToFront) {
    // A list long enough to reorder, whatever ran before: the hand-described types (one with an
    // extension) and some intrinsic ones.
    GetMetaClassDescription<GrandBase>();
    GetMetaClassDescription<Derived>();
    GetMetaClassDescription<Middle>();
    GetMetaClassDescription<SoundData>();
    GetMetaClassDescription<int>();
    GetMetaClassDescription<float>();
    GetMetaClassDescription<double>();
    GetMetaClassDescription<bool>();
    GetMetaClassDescription<uint32_t>();
    GetMetaClassDescription<int64_t>();
    GetMetaClassDescription<String>();
    GetMetaClassDescription<Symbol>();
    GetMetaClassDescription<Resource>();
    GetMetaClassDescription<Other>();
    std::vector<MetaClassDescription *> model;
    for (MetaClassDescription *d = MetaClassDescription::GetFirstDescription(); d != nullptr; d = d->mpNextMetaClassDescription)
        model.push_back(d);
    ASSERT_GT(model.size(), 10u);
    uint32_t seed = 7;
    for (int step = 0; step < 2000; ++step) {
        seed = seed * 214013u + 2531011u;
        MetaClassDescription *want = model[(seed >> 16) % model.size()];
        MetaClassDescription *got = (step % 50 == 0 && want->mpExt != nullptr)
                                        ? MetaClassDescription::FindByExtension(want->mpExt)
                                        : MetaClassDescription::FindByHash(want->mHash);
        if (got == nullptr)
            continue; // an extension shared with another type
        model.erase(std::find(model.begin(), model.end(), got));
        model.insert(model.begin(), got);
    }
    size_t i = 0;
    MetaClassDescription *prev = nullptr;
    for (MetaClassDescription *d = MetaClassDescription::GetFirstDescription(); d != nullptr; prev = d, d = d->mpNextMetaClassDescription, ++i) {
        ASSERT_LT(i, model.size());
        EXPECT_EQ(d, model[i]) << i;
        EXPECT_EQ(d->mpPrevMetaClassDescription, prev) << i;
    }
    EXPECT_EQ(i, model.size());
}

TEST(MetaClassDescription, FindByExtensionIgnoresCaseAndKnowsSoundFiles) {
    MetaClassDescription *prop = GetMetaClassDescription<Resource>();
    MetaClassDescription *sound = GetMetaClassDescription<SoundData>();
    EXPECT_EQ(MetaClassDescription::FindByExtension("rtprop"), prop);
    EXPECT_EQ(MetaClassDescription::FindByExtension("RTProp"), prop);
    EXPECT_EQ(MetaClassDescription::GetFirstDescription(), prop);
    for (const char *ext : {"wav", "vox", "aud", "mp3", "ogg", "aif", "wma", "wmv", "mid", "mod"})
        EXPECT_EQ(MetaClassDescription::FindByExtension(ext), sound) << ext;
    // The sound list is matched case-sensitively.
    EXPECT_EQ(MetaClassDescription::FindByExtension("WAV"), nullptr);
    EXPECT_EQ(MetaClassDescription::FindByExtension("flac"), nullptr);
    EXPECT_EQ(MetaClassDescription::FindByExtension(""), nullptr);
    EXPECT_EQ(MetaClassDescription::FindByExtension(nullptr), nullptr);
}

// Runtime descriptions without extension pushed onto the head, so that what was listed before
// sits more than `count` steps down the list.
void ListDescriptionsInFront(const char *prefix, int count) {
    for (int i = 0; i < count; ++i)
        MetaClassDescription::NewRuntimeDescription(("class " + std::string(prefix) + std::to_string(i)).c_str());
}

// Far down the list, the lookup by extension still answers the claimant nearest the head and
// moves it there, and it answers from the extensions as they are now: a miss is not remembered
// and an extension set or cleared later counts at the next lookup.
TEST(MetaClassDescription, FindByExtensionFarDownTheListAnswersTheNearestClaimantAsExtensionsAreNow) {
    MetaClassDescription *sound = GetMetaClassDescription<SoundData>();
    MetaClassDescription *deep = MetaClassDescription::NewRuntimeDescription("class ReflTestDeepExt");
    deep->SetExtension("rtdeep");
    MetaClassDescription *older = MetaClassDescription::NewRuntimeDescription("class ReflTestTieOlder");
    older->SetExtension("rttie");
    MetaClassDescription *newer = MetaClassDescription::NewRuntimeDescription("class ReflTestTieNewer");
    newer->SetExtension("RTTIE");
    MetaClassDescription *late = MetaClassDescription::NewRuntimeDescription("class ReflTestLateExt");
    ListDescriptionsInFront("ReflTestFrontA", 80);

    EXPECT_EQ(MetaClassDescription::FindByExtension("RtDeep"), deep);
    EXPECT_EQ(MetaClassDescription::GetFirstDescription(), deep);
    // Two types claim one extension ignoring case: the one nearer the head wins.
    EXPECT_EQ(MetaClassDescription::FindByExtension("rttie"), newer);
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("ReflTestTieOlder")), older);
    ListDescriptionsInFront("ReflTestFrontB", 80);
    EXPECT_EQ(MetaClassDescription::FindByExtension("rtTIE"), older);
    EXPECT_EQ(MetaClassDescription::GetFirstDescription(), older);

    EXPECT_EQ(MetaClassDescription::FindByExtension("rtlate"), nullptr);
    late->SetExtension("rtlate");
    EXPECT_EQ(MetaClassDescription::FindByExtension("RTLATE"), late);
    late->SetExtension(nullptr);
    ListDescriptionsInFront("ReflTestFrontC", 80);
    EXPECT_EQ(MetaClassDescription::FindByExtension("rtlate"), nullptr);
    // A miss far down the list still ends with the sound names.
    EXPECT_EQ(MetaClassDescription::FindByExtension("ogg"), sound);
}

// A claim moved to another text or given up leaves the old text to whoever still claims it, and
// a type that joins the list with its extension already set is found by it. Each case starts
// with the claimants far down the list, so no short walk from the head can answer.
TEST(MetaClassDescription, ExtensionClaimsFollowEveryChange) {
    struct Case {
        const char *what;
        const char *firstExt, *secondExt; // the two claims at the start
        const char *firstMovesTo;         // the first's new claim (null: none)
        const char *asked;
        int answer; // 0: nobody, 1: the first, 2: the second
    };
    const Case cases[] = {
        {"moved away, old text free", "rtmvA", nullptr, "rtmvB", "rtmva", 0},
        {"moved away, new text found", "rtmvC", nullptr, "rtmvD", "RTMVD", 1},
        {"given up, the other claimant stays", "rtgive", "RTGIVE", nullptr, "rtGive", 2},
        {"given up, nobody left", "rtgone", nullptr, nullptr, "rtgone", 0},
        {"re-claimed under another case", "rtcase", nullptr, "RTCASE", "rtcase", 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string stem = "class ReflTestClaim" + std::to_string(n++);
        MetaClassDescription *first = MetaClassDescription::NewRuntimeDescription((stem + "A").c_str());
        MetaClassDescription *second = MetaClassDescription::NewRuntimeDescription((stem + "B").c_str());
        first->SetExtension(c.firstExt);
        second->SetExtension(c.secondExt);
        ListDescriptionsInFront((stem.substr(6) + "Front").c_str(), 40);
        first->SetExtension(c.firstMovesTo);
        MetaClassDescription *want = c.answer == 1 ? first : c.answer == 2 ? second : nullptr;
        EXPECT_EQ(MetaClassDescription::FindByExtension(c.asked), want) << c.what;
        // The claims end here, so later cases and tests see none of them.
        first->SetExtension(nullptr);
        second->SetExtension(nullptr);
    }
    // Set before the description joins the list.
    static MetaClassDescription sEarly;
    sEarly.SetExtension("rtearly");
    EXPECT_EQ(MetaClassDescription::FindByExtension("rtearly"), nullptr);
    sEarly.Initialize("class ReflTestEarlyClaim");
    EXPECT_EQ(MetaClassDescription::FindByExtension("RTEARLY"), &sEarly);
}

TEST(MetaClassDescription, BaseClassTestsAndCastsAddOffsets) {
    MetaClassDescription *derived = GetMetaClassDescription<Derived>();
    MetaClassDescription *middle = GetMetaClassDescription<Middle>();
    MetaClassDescription *grand = GetMetaClassDescription<GrandBase>();
    EXPECT_TRUE(derived->IsDerivedFrom(derived));
    EXPECT_TRUE(derived->IsDerivedFrom(middle));
    EXPECT_TRUE(derived->IsDerivedFrom(grand));
    EXPECT_FALSE(grand->IsDerivedFrom(derived));
    EXPECT_FALSE(derived->IsDerivedFrom(nullptr));
    EXPECT_FALSE(derived->IsDerivedFrom(GetMetaClassDescription<int>())); // ordinary members are no bases

    Derived obj;
    obj.g = 1234;
    void *base = derived->CastToBase(&obj, grand);
    EXPECT_EQ(base, static_cast<void *>(static_cast<GrandBase *>(&obj)));
    EXPECT_EQ(static_cast<GrandBase *>(base)->g, 1234);
    EXPECT_EQ(derived->CastToBase(&obj, derived), static_cast<void *>(&obj));
    EXPECT_EQ(derived->CastToBase(&obj, GetMetaClassDescription<Resource>()), nullptr);
    EXPECT_EQ(derived->CastToBase(nullptr, grand), nullptr);
}

TEST(MetaClassDescription, MemberLookupIsExactAndTypesResolveOnce) {
    MetaClassDescription *middle = GetMetaClassDescription<Middle>();
    MetaMemberDescription *m = middle->GetMemberDescription("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mpHostClass, middle);
    EXPECT_EQ(middle->GetMemberDescription(String("M")), nullptr);
    EXPECT_EQ(middle->GetMemberDescription("Baseclass_ReflTestOther"), middle->mpFirstMember);
    EXPECT_EQ(middle->GetMemberDescription(""), nullptr);
    EXPECT_EQ(m->GetMemberType(), GetMetaClassDescription<int>());
    EXPECT_TRUE(m->mFlags & eMetaMemberTypeResolved);
    EXPECT_EQ(m->GetMemberType(), GetMetaClassDescription<int>());
}

TEST(MetaClassDescription, ObjectFunctionWrappers) {
    MetaClassDescription *d = GetMetaClassDescription<Middle>();
    auto *obj = static_cast<Middle *>(d->New());
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->m, 3);
    alignas(Middle) unsigned char place[sizeof(Middle)];
    obj->m = 42;
    d->CopyConstruct(place, obj);
    EXPECT_EQ(reinterpret_cast<Middle *>(place)->m, 42);
    d->Destroy(place);
    d->Delete(obj);
    d->Delete(nullptr);
    d->Destroy(nullptr);

    // A description without a table answers null and does nothing.
    MetaClassDescription bare;
    EXPECT_EQ(bare.New(), nullptr);
    int x = 5;
    bare.Construct(&x);
    bare.Destroy(&x);
    bare.Delete(&x);
    void *p = &x;
    MetaClassDescription *concrete = nullptr;
    bare.CallObjectFunction(&p, &concrete);
    EXPECT_EQ(p, &x);
    EXPECT_EQ(concrete, nullptr);
    EXPECT_EQ(x, 5);
}

// A polymorphic root answers its object's real description.
struct PolyBase {
    virtual ~PolyBase() = default;
    virtual MetaClassDescription *GetObjectMetaClassDescription() const;
    int b = 1;
    static constexpr const char kMetaTypeName[] = "class ReflTestPolyBase";
};
struct PolyDerived : Pad, PolyBase {
    MetaClassDescription *GetObjectMetaClassDescription() const override;
    static constexpr const char kMetaTypeName[] = "class ReflTestPolyDerived";
};
MetaClassDescription *PolyBase::GetObjectMetaClassDescription() const { return GetMetaClassDescription<PolyBase>(); }
MetaClassDescription *PolyDerived::GetObjectMetaClassDescription() const { return GetMetaClassDescription<PolyDerived>(); }

TEST(MetaClassDescription, CastToConcreteObjectFindsTheMostDerived) {
    PolyDerived obj;
    void *p = static_cast<PolyBase *>(&obj);
    MetaClassDescription *desc = nullptr;
    GetMetaClassDescription<PolyBase>()->CallObjectFunction(&p, &desc);
    EXPECT_EQ(p, static_cast<void *>(&obj));
    EXPECT_EQ(desc, GetMetaClassDescription<PolyDerived>());
    // Non-polymorphic types have no cast.
    EXPECT_EQ(GetMetaClassDescription<Middle>()->mpVTable->CastToConcreteObject, nullptr);
}

// --- operations ------------------------------------------------------------------------------

int AnswerSeven(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return 7; }
int AnswerEight(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return 8; }
int AnswerFail(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return 0; }
int CountCalls(void *, MetaClassDescription *, MetaMemberDescription *, void *ud) {
    ++*static_cast<int *>(ud);
    return 1;
}

TEST(MetaOperations, FirstInstallWinsAndLookupMovesToFront) {
    MetaClassDescription d; // not initialised: it must not join the global list from the stack
    MetaOperationDescription a{100, &AnswerSeven, nullptr}, b{100, &AnswerEight, nullptr}, c{101, &AnswerEight, nullptr};
    d.InstallOperation(&a);
    d.InstallOperation(&b); // same id: ignored
    d.InstallOperation(&c);
    d.InstallOperation(&a); // already there: nothing changes
    d.InstallOperation(nullptr);
    EXPECT_EQ(d.mMetaOperationsList, &c);
    EXPECT_EQ(d.GetOperation(100), &AnswerSeven);
    EXPECT_EQ(d.mMetaOperationsList, &a);
    EXPECT_EQ(a.mpNext, &c);
    EXPECT_EQ(c.mpNext, nullptr);
    EXPECT_EQ(d.GetOperation(5), nullptr);
    EXPECT_EQ(d.GetOperation(101), &AnswerEight);
    EXPECT_EQ(d.mMetaOperationsList, &c);
}

struct Pair {
    int a = 1;
    int b = 2;
    static constexpr const char kMetaTypeName[] = "struct ReflTestPair";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sA, sB;
        sA.Init("a", offsetof(Pair, a), &GetMetaClassDescription<int>);
        sB.Init("b", offsetof(Pair, b), &GetMetaClassDescription<int>);
        pDesc->AddMember(&sA);
        pDesc->AddMember(&sB);
    }
};
struct Empty {
    static constexpr const char kMetaTypeName[] = "struct ReflTestEmpty";
};

TEST(MetaOperations, PerformOperationOnMembers) {
    Pair pair;
    int calls = 0;
    // Members without the id run the given default, once per member.
    EXPECT_EQ(PerformOperationOnMembers(&pair, GetMetaClassDescription<Pair>(), nullptr, 90, &CountCalls, &calls), 1);
    EXPECT_EQ(calls, 2);
    // No default: a member counts as not handled, which is success.
    EXPECT_EQ(PerformOperationOnMembers(&pair, GetMetaClassDescription<Pair>(), nullptr, 90, nullptr, nullptr), 1);
    // One failing answer fails the walk.
    EXPECT_EQ(PerformOperationOnMembers(&pair, GetMetaClassDescription<Pair>(), nullptr, 90, &AnswerFail, nullptr), 0);
    Empty empty;
    EXPECT_EQ(PerformOperationOnMembers(&empty, GetMetaClassDescription<Empty>(), nullptr, 90, &AnswerFail, nullptr), 1);
}

TEST(MetaOperations, NullFunctionCountsAsMissing) {
    MetaClassDescription *d = GetMetaClassDescription<Empty>();
    static MetaOperationDescription sNull{91, nullptr, nullptr};
    d->InstallOperation(&sNull);
    int calls = 0;
    Empty e;
    EXPECT_EQ(PerformMetaOperation(&e, d, nullptr, 91, &CountCalls, &calls), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(PerformMetaOperation(&e, d, nullptr, 91, nullptr, nullptr), eMetaOpNotHandled);
}

TEST(MetaOperations, DefaultsOfTheIdTable) {
    Empty e;
    MetaClassDescription *d = GetMetaClassDescription<Empty>();
    String name;
    EXPECT_EQ(PerformMetaOperation(&e, d, nullptr, eMetaOpGetObjectName, &name), 0);
    EXPECT_EQ(name, String("K7 Object"));
    for (int id : {0, 13, 18, 19, 22, 26, 27})
        EXPECT_EQ(PerformMetaOperation(&e, d, nullptr, id, nullptr), eMetaOpNotHandled) << id;
    for (int id : {3, 7, 10, 23, 48})
        EXPECT_EQ(PerformMetaOperation(&e, d, nullptr, id, &name), eMetaOpFail) << id;
    // Hooked defaults fail until their owner installs them; only those ids take a hook.
    EXPECT_EQ(GetMetaOperationDefault(eMetaOpGetLength), nullptr);
    EXPECT_FALSE(SetMetaOperationDefault(eMetaOpConvertFrom, &AnswerSeven));
    EXPECT_FALSE(SetMetaOperationDefault(-1, &AnswerSeven));
    EXPECT_FALSE(SetMetaOperationDefault(1000, &AnswerSeven));
}

// The collector finds typed sub-objects without descending into what it collected.
struct Holder {
    Pair first;
    int loose = 4;
    Pair second;
    static constexpr const char kMetaTypeName[] = "class ReflTestHolder";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription s1, s2, s3;
        s1.Init("first", offsetof(Holder, first), &GetMetaClassDescription<Pair>);
        s2.Init("loose", offsetof(Holder, loose), &GetMetaClassDescription<int>);
        s3.Init("second", offsetof(Holder, second), &GetMetaClassDescription<Pair>);
        pDesc->AddMember(&s1);
        pDesc->AddMember(&s2);
        pDesc->AddMember(&s3);
    }
};

TEST(MetaOperations, CollectorFindsTypedSubObjects) {
    Holder h;
    MetaOpCollectTypedData pairs;
    pairs.mpWantedType = GetMetaClassDescription<Pair>();
    EXPECT_EQ(PerformMetaOperation(&h, GetMetaClassDescription<Holder>(), nullptr, eMetaOpCollectTyped, &pairs), 1);
    ASSERT_EQ(pairs.mSize, 2);
    EXPECT_EQ(pairs.mpObjects[0], &h.first);
    EXPECT_EQ(pairs.mpObjects[1], &h.second);
    EXPECT_EQ(pairs.mCapacity, 8);

    // Wanting int, the walk goes into both Pairs: 2 + 1 + 2 ints.
    MetaOpCollectTypedData ints;
    ints.mpWantedType = GetMetaClassDescription<int>();
    PerformMetaOperation(&h, GetMetaClassDescription<Holder>(), nullptr, eMetaOpCollectTyped, &ints);
    EXPECT_EQ(ints.mSize, 5);
    MetaOpCollectTypedData self;
    self.mpWantedType = GetMetaClassDescription<Holder>();
    PerformMetaOperation(&h, GetMetaClassDescription<Holder>(), nullptr, eMetaOpCollectTyped, &self);
    ASSERT_EQ(self.mSize, 1);
    EXPECT_EQ(self.mpObjects[0], &h);

    // Derived objects count with flag 0x2, as their base part.
    Derived derived;
    MetaOpCollectTypedData bases;
    bases.mpWantedType = GetMetaClassDescription<GrandBase>();
    PerformMetaOperation(&derived, GetMetaClassDescription<Derived>(), nullptr, eMetaOpCollectTyped, &bases);
    EXPECT_EQ(bases.mSize, 1); // found by walking into the base members
    MetaOpCollectTypedData derivedToo;
    derivedToo.mpWantedType = GetMetaClassDescription<Middle>();
    derivedToo.mFlags = eMetaCollectDerived;
    PerformMetaOperation(&derived, GetMetaClassDescription<Derived>(), nullptr, eMetaOpCollectTyped, &derivedToo);
    ASSERT_EQ(derivedToo.mSize, 1);
    EXPECT_EQ(derivedToo.mpObjects[0], static_cast<void *>(static_cast<Middle *>(&derived)));
}

TEST(MetaOperations, CollectorArrayGrowsByItsCapacity) {
    MetaOpCollectTypedData data;
    int dummy[40];
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(data.Add(&dummy[i]));
    EXPECT_EQ(data.mSize, 40);
    EXPECT_EQ(data.mCapacity, 64); // 8, 16, 32, 64
    EXPECT_EQ(data.mpObjects[39], &dummy[39]);
}

// --- shutdown (in a child process: it clears every description of the test binary) ----------

TEST(MetaClassDescriptionDeathTest, ShutdownAllReleasesEverything) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitializeIntrinsicMetaOperations();
            MetaClassDescription *pair = GetMetaClassDescription<Pair>();
            MetaClassDescription *integer = GetMetaClassDescription<int>();
            int64_t before = Heap::GetBytesInUse();
            bool found = true;
            // A description made at run time, with a heap member and heap value names.
            MetaClassDescription *runtime = MetaClassDescription::NewRuntimeDescription("class ReflTestRuntimeEnum");
            runtime->mFlags |= 0x200 | 0x8 | 0x4;
            MetaMemberDescription *cur = MetaMemberDescription::NewRuntimeMember(
                "mCurValue", 0, &GetMetaClassDescription<String>, eMetaMemberValueList | 0x400);
            cur->AddRuntimeEnumValue("First", 0);
            cur->AddRuntimeEnumValue("Second", 1);
            runtime->AddMember(cur);
            found = MetaClassDescription::FindByHash(Symbol("ReflTestRuntimeEnum")) == runtime;
            // Two descriptions with one name: the lookup answers the one nearer the head.
            MetaClassDescription *twin = MetaClassDescription::NewRuntimeDescription("class ReflTestRuntimeEnum");
            found = found && MetaClassDescription::FindByHash(Symbol("ReflTestRuntimeEnum")) == twin;
            runtime->SetExtension("rttwin");
            found = found && MetaClassDescription::FindByExtension("rttwin") == runtime;
            found = found && MetaClassDescription::FindByHash(Symbol("ReflTestRuntimeEnum")) == runtime;
            // Many more descriptions than the index's first size.
            for (int i = 0; i < 1500; ++i)
                MetaClassDescription::NewRuntimeDescription(("class ReflTestMany" + std::to_string(i)).c_str());
            found = found && MetaClassDescription::FindByHash(Symbol("ReflTestMany777"))->GetTypeName() == String("ReflTestMany777");
            found = found && MetaClassDescription::FindByHash(Symbol("ReflTestPair")) == pair;

            MetaClassDescription::ShutdownAll();
            bool ok = found && MetaClassDescription::GetFirstDescription() == nullptr;
            ok = ok && !pair->IsInitialized() && pair->mpFirstMember == nullptr && pair->mHash == 0;
            ok = ok && !integer->IsInitialized() && integer->mMetaOperationsList == nullptr;
            ok = ok && Heap::GetBytesInUse() <= before; // the run-time description is freed
            // Getters build their descriptions again afterwards, members included.
            ok = ok && GetMetaClassDescription<Pair>() == pair && pair->IsInitialized();
            ok = ok && pair->GetMemberDescription("b") != nullptr && pair->mpFirstMember->mpNextMember != nullptr;
            ok = ok && MetaClassDescription::FindByHash(Symbol("ReflTestPair")) == pair;
            // The core registration runs again after a shutdown and restores the operations.
            const MetaSubsystemRegistration core[] = {&InitializeCoreMetaClassDescriptions};
            RunMetaRegistrations(core);
            ok = ok && integer->IsInitialized() && integer->GetOperation(eMetaOpToString) != nullptr;
            ok = ok && MetaClassDescription::FindByHash(Symbol("Flags")) == GetMetaClassDescription<Flags>();
            ok = ok && GetMetaClassDescription<Symbol>()->GetMemberDescription("mCrc64") != nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
