// Callback objects: equality by class and target, the hand-over of each call kind, calls that
// must do nothing (cleared target, foreign kinds, kinds the target was not made for), the
// caller's value protected by the by-value kind, pooled storage and list membership.
#include <gtest/gtest.h>

#include <set>

#include "Core/Containers/Function.h"
#include "Core/MemoryPool.h"
#include "Core/String.h"

namespace {

// Tests records that bind a plain function (Function1) or an object and its member function
// (Method1) to one argument type and are called with the argument's address. A call kind, chosen
// from the target's signature and changeable later, decides how that address is handed over; a
// mismatch must drop the call. The targets leave their results in these globals or in a
// FunctionCounted object, so a test can tell whether and how it was reached. The globals outlast a
// test, so those that read them reset what they need first. The later tests follow the records
// through pools and lists.
float gLastFloat = 0;
int gFunctionCalls = 0;
void TakeFloat(float v) { gLastFloat = v, ++gFunctionCalls; }
void TakeFloatByRef(const float &v) { gLastFloat = v, ++gFunctionCalls; }
// The sign is flipped so that a call landing here cannot be mistaken for TakeFloat.
void OtherFloat(float v) { gLastFloat = -v, ++gFunctionCalls; }

String gSeen;
void TakeStringAndChangeIt(String s) {
    gSeen = s;
    s = "changed by the callee";
    ++gFunctionCalls;
}
void AppendToString(String &s) {
    s += "!";
    ++gFunctionCalls;
}
// A null pointer is recorded as a text of its own, which lets a test tell a call made with null
// from no call.
void PeekPointer(const String *s) {
    gSeen = s != nullptr ? *s : String("<null>");
    ++gFunctionCalls;
}

// The three adding methods weigh their argument by 1, 10 and 100, so the digits of total show
// which of them ran. It keeps its own reference count, which the tests read to see who holds the
// object.
struct FunctionCounted {
    int refs = 0;
    int total = 0;
    float last = 0;
    void Add(int v) { total += v; }
    void AddRef(const int &v) { total += 10 * v; }
    void AddPtr(int *v) { total += 100 * (v != nullptr ? *v : 1); }
    // The method is const so that a record made from it gets the const-method kind. The cast is
    // valid because the objects used here are not themselves const.
    void Store(float v) const { const_cast<FunctionCounted *>(this)->last = v; }
    virtual ~FunctionCounted() = default;
};
// Nothing else here changes refs, so its rise to 1 when a Method1 is built shows that the record
// came through this function. It never deletes at zero, as the counted objects live on the tests'
// stacks.
void PtrModifyRefCount(FunctionCounted *c, int delta) { c->refs += delta; }

struct Base1 {
    virtual ~Base1() = default;
    int a = 0;
};
// Base1 comes first and has data, so on the usual ABIs the FunctionCounted part lies at a non-zero
// offset. A member pointer taken from it must then carry a this-adjustment.
struct Derived : Base1, FunctionCounted {
    void Set(int v) { total = v; }
};

void ResetGlobals() {
    gLastFloat = 0;
    gFunctionCalls = 0;
    gSeen.clear();
}

} // namespace

TEST(Function1, EqualityIgnoresKindButNotClassOrFunction) {
    Function1<float> a(&TakeFloat), b(&TakeFloat), other(&OtherFloat);
    b.SetCallKind(eCallbackConstReference);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_TRUE(b.IsEqual(a));
    EXPECT_FALSE(a.IsEqual(other));
    // Same address, another argument type: a different class.
    Function1<int> asInt(reinterpret_cast<void (*)(int)>(reinterpret_cast<void (*)()>(&TakeFloat)));
    EXPECT_FALSE(a.IsEqual(asInt));
    EXPECT_FALSE(asInt.IsEqual(a));
    FunctionCounted target;
    Method1<FunctionCounted, float> method(&target, &FunctionCounted::Store);
    EXPECT_FALSE(a.IsEqual(method));
    EXPECT_FALSE(method.IsEqual(a));
}

TEST(Function1, CallKindsHandTheValueOver) {
    ResetGlobals();
    float value = 2.5f;
    Function1<float> byValue(&TakeFloat);
    EXPECT_EQ(byValue.GetCallKind(), eCallbackValue);
    byValue.Call(&value);
    EXPECT_EQ(gLastFloat, 2.5f);
    Function1<float> byRef(&TakeFloatByRef);
    EXPECT_EQ(byRef.GetCallKind(), eCallbackConstReference);
    value = 4.0f;
    byRef.Call(&value);
    EXPECT_EQ(gLastFloat, 4.0f);
    // Any address kind suits an address target.
    for (uint16_t kind : {2, 3, 4, 5}) {
        byRef.SetCallKind(kind);
        // A fresh value for each kind shows that this very call arrived and that no earlier result
        // was left over. With the two calls above, the four rounds make the six counted below.
        value = float(kind);
        byRef.Call(&value);
        EXPECT_EQ(gLastFloat, float(kind));
    }
    EXPECT_EQ(gFunctionCalls, 6);
}

TEST(Function1, KindsOutsideTheTableOrForTheOtherHandOverDoNothing) {
    ResetGlobals();
    float value = 1.0f;
    Function1<float> byValue(&TakeFloat);
    // Seven kinds for the by-value target and four for the reference target below make eleven
    // calls, and the counter must still be 0 after them.
    for (uint16_t kind : {0, 2, 4, 6, 11, 16, 0xFFFF}) {
        byValue.SetCallKind(kind);
        byValue.Call(&value);
    }
    Function1<float> byRef(&TakeFloatByRef);
    for (uint16_t kind : {0, 1, 7, 99}) {
        byRef.SetCallKind(kind);
        byRef.Call(&value);
    }
    EXPECT_EQ(gFunctionCalls, 0);
    // A null value address is not read.
    byValue.SetCallKind(eCallbackValue);
    byValue.Call(nullptr);
    byRef.SetCallKind(eCallbackConstReference);
    // A reference cannot be bound to null, so the record has to drop the call even though the kind
    // is right.
    byRef.Call(nullptr);
    EXPECT_EQ(gFunctionCalls, 0);
}

TEST(Function1, ByValueHandsTheFunctionItsOwnCopy) {
    ResetGlobals();
    String original("the caller's text that is long enough for the arena");
    Function1<String> fn(&TakeStringAndChangeIt);
    fn.Call(&original);
    EXPECT_EQ(gSeen, original);
    // The callee overwrote its parameter, so an unchanged original proves that it was given a
    // separate object.
    EXPECT_EQ(original, String("the caller's text that is long enough for the arena"));
    // By reference, the function sees (and may change) the caller's object.
    Function1<String> ref(&AppendToString);
    EXPECT_EQ(ref.GetCallKind(), eCallbackReference);
    String s("x");
    ref.Call(&s);
    EXPECT_EQ(s, String("x!"));
    Function1<String> ptr(&PeekPointer);
    EXPECT_EQ(ptr.GetCallKind(), eCallbackConstPointer);
    // Unlike the value and reference targets, a pointer target is called with null, because null
    // is a legal argument for it.
    ptr.Call(nullptr);
    EXPECT_EQ(gSeen, String("<null>"));
}

TEST(Method1, CallsTheTargetWithEachKind) {
    FunctionCounted target;
    int v = 3;
    Method1<FunctionCounted, int> byValue(&target, &FunctionCounted::Add);
    Method1<FunctionCounted, int> byRef(&target, &FunctionCounted::AddRef);
    Method1<FunctionCounted, int> byPtr(&target, &FunctionCounted::AddPtr);
    EXPECT_EQ(byValue.GetCallKind(), eCallbackMethodValue);
    EXPECT_EQ(byRef.GetCallKind(), eCallbackMethodConstReference);
    EXPECT_EQ(byPtr.GetCallKind(), eCallbackMethodPointer);
    byValue.Call(&v);
    byRef.Call(&v);
    byPtr.Call(&v);
    // With v = 3, Add gives 3, AddRef 30 and AddPtr 300. A total of 333 means that each method ran
    // exactly once.
    EXPECT_EQ(target.total, 3 + 30 + 300);
    Method1<FunctionCounted, float> constMethod(&target, &FunctionCounted::Store);
    EXPECT_EQ(constMethod.GetCallKind(), eCallbackConstMethodValue);
    float f = 7.5f;
    constMethod.Call(&f);
    EXPECT_EQ(target.last, 7.5f);
    // Kind 11 (const method, by value) and 6 are one hand-over; 7..10 are the other.
    constMethod.SetCallKind(eCallbackMethodValue);
    f = 1.0f;
    constMethod.Call(&f);
    EXPECT_EQ(target.last, 1.0f);
    // Store takes its argument by value and this kind hands over an address, so the call is
    // dropped and last stays at 1 instead of becoming 2.
    constMethod.SetCallKind(eCallbackMethodPointer);
    f = 2.0f;
    constMethod.Call(&f);
    EXPECT_EQ(target.last, 1.0f);
    constMethod.SetCallKind(eCallbackValue); // a plain-function kind: nothing
    constMethod.Call(&f);
    EXPECT_EQ(target.last, 1.0f);
}

TEST(Method1, ClearedTargetDoesNothingAndCountsFollowThePtr) {
    FunctionCounted target;
    {
        Method1<FunctionCounted, int> m(&target, &FunctionCounted::Add);
        EXPECT_EQ(target.refs, 1);
        EXPECT_EQ(m.GetObject(), static_cast<void *>(&target));
        // Clearing the object gives up its reference at once, and setting it again takes a new
        // one. The record's destruction at the end of the scope releases that, which is why refs
        // ends at 0.
        m.SetObject(nullptr);
        EXPECT_EQ(target.refs, 0);
        int v = 5;
        m.Call(&v);
        EXPECT_EQ(target.total, 0);
        EXPECT_EQ(m.GetObject(), nullptr);
        m.SetObject(&target);
        EXPECT_EQ(target.refs, 1);
        m.Call(&v);
        EXPECT_EQ(target.total, 5);
    }
    EXPECT_EQ(target.refs, 0);
}

TEST(Method1, EqualityByFunctionAdjustmentAndTarget) {
    FunctionCounted one, two;
    Method1<FunctionCounted, int> a(&one, &FunctionCounted::Add), b(&one, &FunctionCounted::Add), c(&two, &FunctionCounted::Add),
        d(&one, &FunctionCounted::AddRef);
    EXPECT_TRUE(a.IsEqual(b));
    b.SetCallKind(eCallbackMethodConstReference); // kinds are not compared
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_FALSE(a.IsEqual(c));
    EXPECT_FALSE(a.IsEqual(d));
    // A member of a base reached through a derived class carries a this-adjustment.
    Derived obj;
    // Add is inherited from the second base and Set belongs to Derived itself, so the two pointers
    // differ in both function and adjustment. Calling viaDerived must apply the adjustment, or
    // total would be changed at the wrong address.
    Method1<Derived, int> viaDerived(&obj, &Derived::Add), viaDerived2(&obj, &Derived::Add), own(&obj, &Derived::Set);
    EXPECT_TRUE(viaDerived.IsEqual(viaDerived2));
    EXPECT_FALSE(viaDerived.IsEqual(own));
    int v = 4;
    viaDerived.Call(&v);
    EXPECT_EQ(obj.total, 4);
    // Set assigns where Add accumulates, so a second 4 leaves total at 4; adding it again would
    // make 8.
    own.Call(&v);
    EXPECT_EQ(obj.total, 4);
    // Null member functions are equal whatever else the pointer held.
    Method1<FunctionCounted, int> null1(&one, static_cast<void (FunctionCounted::*)(int)>(nullptr));
    Method1<FunctionCounted, int> null2(&one, static_cast<void (FunctionCounted::*)(int)>(nullptr));
    EXPECT_TRUE(null1.IsEqual(null2));
    null1.Call(&v); // no function: nothing happens
}

TEST(Callbacks, RecordsComeFromThePoolsAndJoinLists) {
    MemoryPool *pool = MemoryPool::FindPoolForSize(sizeof(Function1<float>));
    ASSERT_NE(pool, nullptr);
    // Other objects of a similar size may already occupy this pool, so usage is measured against a
    // baseline and not against zero.
    const size_t before = pool->GetBytesInUse();
    LinkedList<FunctionBase, 0> list;
    std::set<FunctionBase *> made;
    for (int i = 0; i < 50; ++i) {
        FunctionBase *f = new Function1<float>(&TakeFloat);
        EXPECT_TRUE(pool->Owns(f));
        EXPECT_TRUE(list.AddTail(f));
        made.insert(f);
    }
    // A pool hands out whole blocks, so each record costs the block size, which may exceed
    // sizeof(Function1<float>).
    EXPECT_EQ(pool->GetBytesInUse(), before + 50 * size_t(pool->GetBlockSize()));
    // A record sits in one list at a time.
    LinkedList<FunctionBase, 0> other;
    // The refused record must stay in its first list, because the loop below relies on finding all
    // fifty there to bring usage back to the baseline.
    EXPECT_FALSE(other.AddTail(list.GetHead()));
    // Each record is unlinked before it is deleted, so the list never points at freed memory. A
    // null from the empty list ends the loop.
    while (FunctionBase *f = list.RemoveHead())
        delete f;
    EXPECT_EQ(pool->GetBytesInUse(), before);

    FunctionCounted target;
    MemoryPool *methodPool = MemoryPool::FindPoolForSize(sizeof(Method1<FunctionCounted, int>));
    ASSERT_NE(methodPool, nullptr);
    const size_t methodBefore = methodPool->GetBytesInUse();
    FunctionBase *m = new Method1<FunctionCounted, int>(&target, &FunctionCounted::Add);
    EXPECT_TRUE(methodPool->Owns(m));
    EXPECT_EQ(target.refs, 1);
    delete m; // through the base: the pool gets the block back and the count drops
    EXPECT_EQ(target.refs, 0);
    EXPECT_EQ(methodPool->GetBytesInUse(), methodBefore);
}

TEST(Callbacks, DeleteAllDeletesOwnedRecordsAndUnlinksTheOthers) {
    MemoryPool *pool = MemoryPool::FindPoolForSize(sizeof(Function1<float>));
    ASSERT_NE(pool, nullptr);
    const size_t before = pool->GetBytesInUse();
    LinkedList<FunctionBase, 0> list;
    Function1<float> kept(&TakeFloat); // owned by this test, not by the list
    // The mark has to be set before DeleteAll runs: this record is on the stack, and deleting it
    // would hand the pool a block it never gave out.
    kept.SetNotOwned(true);
    EXPECT_TRUE(kept.IsNotOwned());
    list.AddTail(new Function1<float>(&TakeFloat));
    list.AddTail(&kept);
    list.AddTail(new Function1<float>(&OtherFloat));
    list.DeleteAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(pool->GetBytesInUse(), before); // the two owned records went back to the pool
    // Cleared links show that the record was truly taken out of the list and holds no pointers to
    // its deleted neighbours.
    EXPECT_EQ(kept.mpPrev, nullptr);
    EXPECT_EQ(kept.mpNext, nullptr);
    gFunctionCalls = 0;
    float value = 2.0f;
    kept.Call(&value);
    EXPECT_EQ(gFunctionCalls, 1);
}

TEST(Callbacks, ArgumentDescription) {
    Function1<float> f(&TakeFloat);
    ASSERT_NE(f.GetArgumentClassDescription(), nullptr);
    // The pointers themselves are compared, so asking for the description of one type must give
    // the same object each time.
    EXPECT_EQ(f.GetArgumentClassDescription(), GetMetaClassDescription<float>());
    FunctionCounted target;
    Method1<FunctionCounted, int> m(&target, &FunctionCounted::Add);
    EXPECT_EQ(m.GetArgumentClassDescription(), GetMetaClassDescription<int>());
}
