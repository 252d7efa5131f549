// The registered container instances: their descriptions follow the pattern of their template,
// every one answers the 18 interface slots as its kind does, and their stored forms match bytes
// written out by hand.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Core/Containers/ContainerInterface.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Heap.h"
#include "Core/Math/Color.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Types/RegisteredTypes.h"
#include "Types/TypeRegistration.h"

using namespace typereg_test;
using namespace metastream_test;

namespace {

enum class Kind { eArray, eMap, eSet, eQueue, eOther };

Kind KindOf(MetaClassDescription *d) {
    const std::string name = d->GetTypeName().c_str();
    if (name.rfind("DCArray<", 0) == 0)
        return Kind::eArray;
    if (name.rfind("Map<", 0) == 0)
        return Kind::eMap;
    if (name.rfind("Set<", 0) == 0)
        return Kind::eSet;
    if (name.rfind("Deque<", 0) == 0)
        return Kind::eQueue;
    return Kind::eOther;
}

std::vector<MetaClassDescription *> RegisteredContainers() {
    std::vector<MetaClassDescription *> containers;
    for (MetaClassDescription *d : ListedDescriptions())
        if (d->mFlags & eMetaClassContainer)
            containers.push_back(d);
    return containers;
}

std::vector<std::string> ContainerMemberNames(MetaClassDescription *d) {
    std::vector<std::string> names;
    for (MetaMemberDescription *m = d->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.push_back(std::string(m->mpName) + "/" + std::to_string(m->mFlags & ~uint32_t(eMetaMemberTypeResolved)));
    return names;
}

std::set<int> ContainersOperationIds(MetaClassDescription *d) {
    std::set<int> ids;
    for (MetaOperationDescription *r = d->mMetaOperationsList; r != nullptr; r = r->mpNext)
        ids.insert(r->id);
    return ids;
}

bool Equivalent(void *a, const void *b, MetaClassDescription *d) {
    MetaOpEquivalenceData data;
    data.mpOther = b;
    PerformMetaOperation(a, d, nullptr, eMetaOpEquivalence, &data);
    return data.mbEqual;
}

// Whether a type without an equivalence of its own may hold text: the default equivalence then
// may compare bytes (it compares member by member only a record holding padding), and a String's
// bytes differ between two copies of the same text. A record described without members may hold
// anything.
bool HoldsTextComparedByBytes(MetaClassDescription *d) {
    if (d == nullptr || d->GetOperation(eMetaOpEquivalence) != nullptr)
        return false;
    if (d->mpFirstMember == nullptr && (d->mFlags & eMetaClassNoBlock) == 0 && d->mpVTable != nullptr)
        return true;
    for (MetaMemberDescription *m = d->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        if (type == GetMetaClassDescription<String>() || HoldsTextComparedByBytes(type))
            return true;
    }
    return false;
}

class ContainersTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

TEST_F(ContainersTest, DescriptionsFollowTheirTemplatesPattern) {
    using Names = std::vector<std::string>;
    const std::vector<MetaClassDescription *> containers = RegisteredContainers();
    ASSERT_GE(containers.size(), 20u);
    for (MetaClassDescription *d : containers) {
        const std::string name = d->GetTypeName().c_str();
        EXPECT_EQ(d->mFlags & ~uint32_t(eMetaClassInitialized), uint32_t(eMetaClassContainer)) << name;
        EXPECT_EQ(d->mpExt, nullptr) << name;
        switch (KindOf(d)) {
        case Kind::eArray:
            EXPECT_EQ(ContainerMemberNames(d), (Names{"Baseclass_ContainerInterface/16", "mSize/0", "mCapacity/0"})) << name;
            EXPECT_EQ(ContainersOperationIds(d), (std::set<int>{20, 15, 9, 10, 23})) << name;
            break;
        case Kind::eMap:
            EXPECT_EQ(ContainerMemberNames(d), (Names{"Baseclass_ContainerInterface/16"})) << name;
            EXPECT_EQ(ContainersOperationIds(d), (std::set<int>{20, 15, 9})) << name;
            break;
        case Kind::eQueue:
            EXPECT_EQ(ContainerMemberNames(d), (Names{"Baseclass_ContainerInterface/16"})) << name;
            EXPECT_EQ(ContainersOperationIds(d), (std::set<int>{20, 15})) << name;
            break;
        case Kind::eSet:
            EXPECT_EQ(ContainerMemberNames(d), (Names{"Baseclass_ContainerInterface/16"})) << name;
            // Sets fold their elements into the object state themselves (the container base
            // would fold the bytes of the set object, which differ from run to run).
            EXPECT_EQ(ContainersOperationIds(d), (std::set<int>{20, 15})) << name;
            break;
        case Kind::eOther:
            ADD_FAILURE() << "unexpected container " << name;
        }
        // Every instance of a template has the same version checksum.
        EXPECT_EQ(GetSerializedVersionInfo(d)->mVersionCrc,
                  GetSerializedVersionInfo(KindOf(d) == Kind::eArray ? GetMetaClassDescription<DCArray<int>>()
                                                                      : GetMetaClassDescription<Map<int, bool>>())
                      ->mVersionCrc)
            << name;
    }
    MetaClassDescription *darray = MetaClassDescription::FindByHash(Symbol("DArray<int>"));
    ASSERT_NE(darray, nullptr);
    EXPECT_EQ(darray->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
    EXPECT_EQ(ContainerMemberNames(darray), (Names{"mSize/0", "mCapacity/0"}));
    EXPECT_EQ(ContainersOperationIds(darray), (std::set<int>{20, 15}));
    MetaClassDescription *base = GetMetaClassDescription<ContainerInterface>();
    EXPECT_EQ(ContainersOperationIds(base), (std::set<int>{18, 19, 28, 15}));
    EXPECT_EQ(base->New(), nullptr); // abstract
}

// Each registered instance made through its description answers the slots as its kind says.
TEST_F(ContainersTest, EveryInstanceAnswersTheInterfaceSlots) {
    MetaClassDescription *interfaceDesc = GetMetaClassDescription<ContainerInterface>();
    for (MetaClassDescription *d : RegisteredContainers()) {
        const std::string name = d->GetTypeName().c_str();
        SCOPED_TRACE(name);
        void *object = d->New();
        ASSERT_NE(object, nullptr);
        auto *c = static_cast<ContainerInterface *>(d->CastToBase(object, interfaceDesc));
        ASSERT_EQ(c, object); // the interface is the first base
        MetaClassDescription *element = c->GetElementClassDescription();
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(c->GetNumElements(), 0);
        EXPECT_EQ(c->GetElement(0), nullptr);
        EXPECT_EQ(c->GetElement(-1), nullptr);
        ContainerIterator none = c->CreateIterator();
        EXPECT_FALSE(c->IteratorNext(none)); // frees it

        const Kind kind = KindOf(d);
        EXPECT_EQ(c->IsKeyed(), kind == Kind::eMap);
        EXPECT_EQ(c->GetKeyClassDescription() != nullptr, kind == Kind::eMap);

        // Add: an element with the type's default (a map: under the default key).
        EXPECT_TRUE(c->AddElement(0, nullptr, nullptr, element));
        EXPECT_EQ(c->GetNumElements(), 1);
        ASSERT_NE(c->GetElement(0), nullptr);
        EXPECT_EQ(c->GetElement(1), nullptr);
        EXPECT_EQ(c->GetKey(0) != nullptr, kind == Kind::eMap);
        EXPECT_EQ(c->GetKey(1), nullptr);
        if (kind != Kind::eMap) {
            EXPECT_EQ(c->GetElementName(0), String("0"));
        }
        EXPECT_EQ(c->GetElementName(5), String(kind == Kind::eMap ? "" : "5"));

        // A record that holds text and has no equivalence of its own is compared byte by byte,
        // and a String's bytes differ between copies, so such elements are not compared.
        const bool comparable = !HoldsTextComparedByBytes(element);
        switch (kind) {
        case Kind::eArray: {
            EXPECT_FALSE(c->AddElement(3, nullptr, nullptr, element)); // past the end: nothing
            EXPECT_TRUE(c->AddElement(1, nullptr, c->GetElement(0), element));
            EXPECT_TRUE(!comparable || Equivalent(c->GetElement(0), c->GetElement(1), element));
            EXPECT_TRUE(c->Resize(4)); // new elements are constructed
            EXPECT_EQ(c->GetNumElements(), 4);
            EXPECT_TRUE(!comparable || Equivalent(c->GetElement(3), c->GetElement(0), element));
            EXPECT_TRUE(c->SetElement(2, nullptr, nullptr, element));
            EXPECT_FALSE(c->SetElement(4, nullptr, nullptr, element));
            EXPECT_TRUE(c->RemoveElement(0));
            EXPECT_FALSE(c->RemoveElement(-1));
            EXPECT_EQ(c->GetNumElements(), 3);
            EXPECT_EQ(c->GetElementName(2), String("2"));
            break;
        }
        case Kind::eMap:
            EXPECT_EQ(c->GetElementName(0), ContainerMeta::KeyText(c->GetKey(0), c->GetKeyClassDescription()));
            EXPECT_TRUE(c->SetElement(7, nullptr, nullptr, element)); // the same default key
            EXPECT_EQ(c->GetNumElements(), 1);
            c->Resize(5);      // does nothing
            c->ClearElements(); // does nothing
            EXPECT_EQ(c->GetNumElements(), 1);
            break;
        case Kind::eSet:
            EXPECT_FALSE(c->AddElement(0, nullptr, nullptr, element)); // the default is present
            EXPECT_FALSE(c->SetElement(0, nullptr, nullptr, element));
            c->Resize(5);
            c->ClearElements();
            EXPECT_EQ(c->GetNumElements(), 1);
            break;
        case Kind::eQueue:
            EXPECT_TRUE(c->AddElement(9, nullptr, c->GetElement(0), element)); // at the back, whatever the index
            EXPECT_EQ(c->GetNumElements(), 2);
            EXPECT_TRUE(!comparable || Equivalent(c->GetElement(0), c->GetElement(1), element));
            EXPECT_FALSE(c->SetElement(0, nullptr, nullptr, element)); // never replaced in place
            EXPECT_TRUE(c->RemoveElement(1));
            EXPECT_FALSE(c->RemoveElement(1));
            EXPECT_EQ(c->GetElementName(0), String("0"));
            break;
        case Kind::eOther:
            break;
        }

        // Walking reaches every element once; names match the indexed names.
        int walked = 0;
        ContainerIterator it = c->CreateIterator();
        ASSERT_NE(it, nullptr);
        do {
            String iteratorName;
            c->IteratorGetElementName(iteratorName, it);
            EXPECT_EQ(iteratorName, c->GetElementName(walked));
            EXPECT_EQ(c->IteratorGetElement(it), c->GetElement(walked));
            EXPECT_EQ(c->IteratorGetKey(it), c->GetKey(walked));
            ++walked;
        } while (c->IteratorNext(it));
        EXPECT_EQ(walked, c->GetNumElements());

        // A copy made through the description is equivalent and independent.
        void *copy = Heap::Alloc(d->mClassSize);
        ASSERT_NE(copy, nullptr);
        d->CopyConstruct(copy, object);
        auto *copied = static_cast<ContainerInterface *>(copy);
        ASSERT_EQ(copied->GetNumElements(), c->GetNumElements());
        for (int i = 0; i < c->GetNumElements(); ++i) {
            EXPECT_NE(copied->GetElement(i), c->GetElement(i));
            if (comparable) {
                EXPECT_TRUE(Equivalent(copied->GetElement(i), c->GetElement(i), element));
            }
        }
        // Sets and queues install no equivalence of their own (nothing compares them whole).
        const bool wholeCompared = kind != Kind::eSet && kind != Kind::eQueue;
        if (wholeCompared && comparable) {
            EXPECT_TRUE(Equivalent(object, copy, d));
        }
        EXPECT_TRUE(copied->RemoveElement(0));
        EXPECT_EQ(copied->GetNumElements() + 1, c->GetNumElements());
        if (wholeCompared) {
            EXPECT_FALSE(Equivalent(object, copy, d));
        }
        d->Destroy(copy);
        Heap::Free(copy);

        // Emptying through the remove slot, then delete through the description.
        while (c->GetNumElements() > 0)
            ASSERT_TRUE(c->RemoveElement(0));
        EXPECT_FALSE(c->RemoveElement(0));
        d->Delete(object);
    }
}

TEST_F(ContainersTest, AnArrayDeletedThroughTheInterfaceFreesEverything) {
    int64_t before = Heap::GetBytesInUse();
    auto *array = static_cast<DCArray<String> *>(GetMetaClassDescription<DCArray<String>>()->New());
    ASSERT_NE(array, nullptr);
    array->Add(String("a string long enough to live on the heap, not inline"));
    ASSERT_TRUE(array->Resize(10));
    EXPECT_EQ((*array)[9], String()); // constructed, empty
    GetMetaClassDescription<ContainerInterface>()->Delete(array); // the virtual destructor runs
    EXPECT_EQ(Heap::GetBytesInUse(), before);

    auto *colours = static_cast<DCArray<Color> *>(GetMetaClassDescription<DCArray<Color>>()->New());
    ASSERT_TRUE(colours->Resize(2));
    EXPECT_EQ((*colours)[1], Color(0, 0, 0, 1)); // the element type's own default
    GetMetaClassDescription<DCArray<Color>>()->Delete(colours);
}

TEST_F(ContainersTest, StoredFormsMatchHandWrittenBytes) {
    DCArray<int> array;
    EXPECT_EQ(PlainBody(mFs, array), std::string("\x00\x00\x00\x00", 4));
    array.Add(5);
    array.Add(7);
    EXPECT_EQ(PlainBody(mFs, array), std::string("\x02\x00\x00\x00\x05\x00\x00\x00\x07\x00\x00\x00", 12));

    // Ascending key order; each String as its length and characters, each bool as '0' or '1'.
    Map<String, bool> map;
    map["b"] = true;
    map["a"] = false;
    const std::string mapBytes("\x02\x00\x00\x00"
                               "\x01\x00\x00\x00" "a" "0"
                               "\x01\x00\x00\x00" "b" "1",
                               4 + 2 * (4 + 1 + 1));
    EXPECT_EQ(PlainBody(mFs, map), mapBytes);
    Map<String, bool> read;
    EXPECT_EQ(ReadPlainBody(mFs, mapBytes, read), eMetaOpSucceed);
    EXPECT_TRUE(Equivalent(&read, &map, GetMetaClassDescription<Map<String, bool>>()));

    // A key stored twice keeps one entry with the value read last.
    const std::string repeated("\x02\x00\x00\x00"
                               "\x01\x00\x00\x00" "k" "1"
                               "\x01\x00\x00\x00" "k" "0",
                               16);
    Map<String, bool> twice;
    EXPECT_EQ(ReadPlainBody(mFs, repeated, twice), eMetaOpSucceed);
    ASSERT_EQ(twice.GetSize(), 1);
    EXPECT_FALSE(*twice.GetValue("k"));
}

TEST_F(ContainersTest, CountsAndSizesThatTheStreamCannotHoldFailTheRead) {
    struct Case {
        const char *what;
        std::string body;
    };
    const Case cases[] = {
        {"huge array count", std::string("\xFF\xFF\xFF\x7F", 4)},
        {"negative array count", std::string("\xFD\xFF\xFF\xFF", 4)},
        {"count past the end", std::string("\x03\x00\x00\x00\x01\x00\x00\x00", 8)},
        {"truncated element", std::string("\x01\x00\x00\x00\x01\x00", 6)},
    };
    for (const Case &c : cases) {
        DCArray<int> array;
        bool failed = false;
        EXPECT_EQ(ReadPlainBody(mFs, c.body, array, &failed), eMetaOpFail) << c.what;
        EXPECT_TRUE(failed) << c.what;
        Map<String, bool> map;
        EXPECT_EQ(ReadPlainBody(mFs, c.body, map, &failed), eMetaOpFail) << c.what;
        EXPECT_EQ(map.GetSize(), 0) << c.what;
    }
}

} // namespace
