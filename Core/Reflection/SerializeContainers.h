// Operation 20 of the container templates: arrays, queues and lists store an int32 count and
// then their elements in order; sets store the count and their elements in ascending order;
// maps the count and, per entry in ascending key order, the key then the value; an SArray its
// N elements with no count. Every key, value and element goes through its own type's operation
// 20 (or the default member walk). Loading appends to what the container already holds (a map
// overwrites the value of a key it already has; a set drops a duplicate).
//
// A container's builder installs its serialiser with one line, for example
//     ContainerSerializer<DCArray>::Install(pDesc);
// (inside the class the injected name stands for the instance). This header includes no
// container header and no stream header, so every container header can include it.
//
// Invariants: a count read from a stream is checked against the bytes left before anything is
// allocated for it; a read stops early only when the stream has failed, and then no element
// built from unread bytes is kept in a set or map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaClassDescription.h"

template <class T> class DCArray;
template <class T> class DArray;
template <class T> class List;
template <class T> class Deque;
template <class T, class Compare> class Set;
template <class K, class V, class Compare> class Map;
template <class T, int N> class SArray;

// The stream-side steps the templates share (defined in SerializeContainers.cpp); `stream` is
// the operation's user data, a MetaStream.
namespace MetaContainerSerialize {
bool IsWrite(void *stream);
bool HasFailed(void *stream);
// Writes the count, or reads it and checks that `count` entries, each at least the fewest
// bytes of `first` plus those of `second` (null when there is none), fit in the bytes left.
bool Count(void *stream, int32_t &count, MetaClassDescription *first, MetaClassDescription *second, const char *what);
// Operation 20 of one key, value or element.
int Element(void *object, MetaClassDescription *desc, void *stream);
// The serialiser of a key, value or element type, looked up once for a whole container on its
// stream (the hot path of containers of records, specialised on purpose): the type's own
// operation 20, else the default walk, whose class-table check is then made once for all the
// entries (see GetSerializeOperationForRun). Calling it is Element without the lookups.
struct ElementSerializer {
    MetaClassDescription *mpDesc = nullptr;
    MetaOperation mFn = nullptr;
    int operator()(void *object, void *stream) const { return mFn(object, mpDesc, nullptr, stream); }
};
ElementSerializer Resolve(MetaClassDescription *desc, void *stream);
// Whether a reader of `stream` may reserve room for `count` elements of `elementSize` bytes at
// once: only when that room is no more than a few times the bytes the stream has left (a count
// that fits the bytes can still stand for far more memory than bytes when elements are large in
// memory and small when stored); otherwise the array grows as its elements arrive.
bool MayReserve(void *stream, int32_t count, size_t elementSize);
void NoMemory(void *stream);
// Records that a container of this description always moves at least its 4-byte count.
void RegisterContainer(MetaClassDescription *pDesc);
// Numbers whose serialiser moves exactly their in-memory bytes are marked, so arrays of them
// can move all their elements in one piece. A mark lapses when the type's operation 20 is no
// longer the one it was marked with.
void MarkPlainBytes(MetaClassDescription *pDesc);
bool MovesPlainBytes(MetaClassDescription *pDesc, size_t size);
// Arrays of numbers (the hot path of records that hold sample or index arrays, specialised on
// purpose): how the array serialiser and the member walk reach one array type's storage.
struct PlainArrayAccess {
    MetaDescriptionGetter mElement; // the element type
    uint32_t mElementSize;
    const char *mpKind;                          // the count's name in messages
    int32_t (*mSize)(void *array);               // elements held
    void *(*mData)(void *array);                 // the first element
    void *(*mRoom)(void *array, int32_t count);  // free storage for count more, made when missing
    void (*mExtend)(void *array, int32_t count); // count more elements are now in that storage
};
// Operation 20 of such an array in one call: the count (written, or read and bounded exactly as
// Count bounds it), then every element in one piece. kNotMoved, with nothing moved, when the
// element type does not move as plain bytes (its serialiser then runs per element).
constexpr int kNotMoved = -2;
int SerializePlainArray(void *array, const PlainArrayAccess &access, void *stream);
// The array types whose operation 20 is `serialize` and that SerializePlainArray can move: the
// container registers itself, the member walk asks (null: not such an array).
void RegisterPlainArray(MetaClassDescription *pDesc, const PlainArrayAccess *access, MetaOperation serialize);
const PlainArrayAccess *FindPlainArray(MetaClassDescription *pDesc, MetaOperation serialize);
} // namespace MetaContainerSerialize

template <class C> struct ContainerSerializer;

namespace MetaContainerSerialize {

// The walk every counted container shares: the count, then each entry written in order, or read
// and added. `Shape` says how entries of one container kind are counted, written and read, with
// the serialisers of the entry types resolved once per container (`Pair`):
//     static int32_t Size(C &);  static const char *Kind();
//     static MetaClassDescription *First(), *Second();   (Second() null when entries are single)
//     static bool WriteEntries(C &, void *stream, const Pair &);
//     static void Reserve(C &, int32_t count, void *stream);
//     static int ReadEntry(C &, void *stream, const Pair &);   (eMetaOpFail, eMetaOpSucceed, or
//                                                               -1: no memory)
// and may have   static constexpr PlainArrayAccess kPlainAccess   when the count and every entry
// can move at once (see SerializePlainArray).

struct Pair {
    ElementSerializer mFirst;
    ElementSerializer mSecond;
};

template <class C, class Shape> struct CountedSerializer {
    static int Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        if (pObj == nullptr || pUserData == nullptr)
            return eMetaOpFail;
        C &container = *static_cast<C *>(pObj);
        if constexpr (requires { Shape::kPlainAccess; }) {
            int moved = SerializePlainArray(pObj, Shape::kPlainAccess, pUserData);
            if (moved != kNotMoved)
                return moved;
        }
        const bool writing = MetaContainerSerialize::IsWrite(pUserData);
        int32_t count = writing ? Shape::Size(container) : 0;
        if (!MetaContainerSerialize::Count(pUserData, count, Shape::First(), Shape::Second(), Shape::Kind()))
            return eMetaOpFail;
        Pair serializers;
        serializers.mFirst = Resolve(Shape::First(), pUserData);
        if (Shape::Second() != nullptr)
            serializers.mSecond = Resolve(Shape::Second(), pUserData);
        if (writing)
            return Shape::WriteEntries(container, pUserData, serializers) ? eMetaOpSucceed : eMetaOpFail;
        Shape::Reserve(container, count, pUserData);
        bool ok = true;
        for (int32_t i = 0; i < count; ++i) {
            int result = Shape::ReadEntry(container, pUserData, serializers);
            if (result < 0) {
                MetaContainerSerialize::NoMemory(pUserData);
                return eMetaOpFail;
            }
            if (result == eMetaOpFail)
                ok = false;
            // A failed stream has nothing left to give; stop before building more entries.
            if (MetaContainerSerialize::HasFailed(pUserData))
                return eMetaOpFail;
        }
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }
    static void Install(MetaClassDescription *pDesc) {
        InstallMetaOperation<C, eMetaOpSerialize>(pDesc, &Serialize);
        MetaContainerSerialize::RegisterContainer(pDesc);
        if constexpr (requires { Shape::kPlainAccess; })
            MetaContainerSerialize::RegisterPlainArray(pDesc, &Shape::kPlainAccess, &Serialize);
    }
};

// Entries that are single elements of type T, written in the container's iteration order.
template <class T> struct SingleEntries {
    static MetaClassDescription *First() { return ContainerMeta::ElementDescription<T>(); }
    static MetaClassDescription *Second() { return nullptr; }
    template <class Range> static bool WriteEntries(Range &range, void *stream, const Pair &serializers) {
        bool ok = true;
        for (auto &element : range)
            if (serializers.mFirst(const_cast<T *>(&element), stream) == eMetaOpFail)
                ok = false;
        return ok;
    }
    template <class C> static void Reserve(C &, int32_t, void *) {}
};

// Arrays: the element is built at the end and read in place; room for the count is reserved
// once when it is not too large.
template <class Array, class T> struct ArrayShapeBase : SingleEntries<T> {
    static const char *Kind() { return "array"; }
    static int32_t Size(Array &array) { return array.mSize; }
    // Room for `count` more elements; an array that already has it (one read into again) keeps
    // its storage.
    static bool MakeRoom(Array &array, int32_t count) {
        const int64_t missing = static_cast<int64_t>(array.mSize) + count - array.mCapacity;
        return missing <= 0 || array.GrowBy(static_cast<int32_t>(missing));
    }
    static void Reserve(Array &array, int32_t count, void *stream) {
        if (MetaContainerSerialize::MayReserve(stream, count, sizeof(T)))
            MakeRoom(array, count);
    }
    static int ReadEntry(Array &array, void *stream, const Pair &serializers) {
        T *element = array.Emplace();
        return element == nullptr ? -1 : serializers.mFirst(element, stream);
    }
    // Arrays of numbers move in one piece (see SerializePlainArray; the count was checked
    // against the bytes left, so the storage it needs is bounded by the stream).
    static int32_t PlainSize(void *array) { return static_cast<Array *>(array)->mSize; }
    static void *PlainData(void *array) { return static_cast<Array *>(array)->mpStorage; }
    static void *PlainRoom(void *array, int32_t count) {
        Array &a = *static_cast<Array *>(array);
        return MakeRoom(a, count) ? a.mpStorage + a.mSize : nullptr;
    }
    static void PlainExtend(void *array, int32_t count) { static_cast<Array *>(array)->mSize += count; }
};

template <class Array, class T> struct ArrayShape : ArrayShapeBase<Array, T> {};

template <class Array, class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
struct ArrayShape<Array, T> : ArrayShapeBase<Array, T> {
    using Base = ArrayShapeBase<Array, T>;
    static constexpr PlainArrayAccess kPlainAccess{&ContainerMeta::ElementDescription<T>, sizeof(T), "array",
                                                   &Base::PlainSize,            &Base::PlainData,
                                                   &Base::PlainRoom,            &Base::PlainExtend};
};

// Queues and lists: the element is appended empty at the back and read in place.
template <class T> T &AppendDefault(Deque<T> &queue) {
    queue.PushBack(T());
    return queue.Back();
}
template <class T> T &AppendDefault(List<T> &list) { return list.PushBack(); }

template <class Sequence, class T> struct BackShape : SingleEntries<T> {
    static int32_t Size(Sequence &sequence) { return sequence.GetSize(); }
    static int ReadEntry(Sequence &sequence, void *stream, const Pair &serializers) {
        return serializers.mFirst(&AppendDefault(sequence), stream);
    }
};

// Sets: each element is read into a temporary and inserted (a duplicate is dropped); nothing
// read from a failed stream is inserted.
template <class T, class Compare> struct SetShape : SingleEntries<T> {
    static const char *Kind() { return "set"; }
    static int32_t Size(Set<T, Compare> &set) { return set.GetSize(); }
    static void Reserve(Set<T, Compare> &set, int32_t count, void *stream) {
        if (MetaContainerSerialize::MayReserve(stream, count, Set<T, Compare>::kNodeBytes))
            set.ReserveNodes(count);
    }
    static int ReadEntry(Set<T, Compare> &set, void *stream, const Pair &serializers) {
        T element{};
        int result = serializers.mFirst(&element, stream);
        if (!MetaContainerSerialize::HasFailed(stream))
            set.Insert(std::move(element));
        return result;
    }
};

// Maps: per entry the key, then the value. The key is read into a temporary; the value is read
// in place, so a new key gets a default value first and a present key has its value overwritten.
template <class K, class V, class Compare> struct MapShape {
    static const char *Kind() { return "map"; }
    static MetaClassDescription *First() { return ContainerMeta::ElementDescription<K>(); }
    static MetaClassDescription *Second() { return ContainerMeta::ElementDescription<V>(); }
    static int32_t Size(Map<K, V, Compare> &map) { return map.GetSize(); }
    static bool WriteEntries(Map<K, V, Compare> &map, void *stream, const Pair &serializers) {
        bool ok = true;
        for (auto &entry : map) {
            if (serializers.mFirst(const_cast<K *>(&entry.first), stream) == eMetaOpFail)
                ok = false;
            if (serializers.mSecond(&entry.second, stream) == eMetaOpFail)
                ok = false;
        }
        return ok;
    }
    // The entries' nodes in one block, when the count is not too large for the bytes left.
    static void Reserve(Map<K, V, Compare> &map, int32_t count, void *stream) {
        if (MetaContainerSerialize::MayReserve(stream, count, Map<K, V, Compare>::kNodeBytes))
            map.ReserveNodes(count);
    }
    static int ReadEntry(Map<K, V, Compare> &map, void *stream, const Pair &serializers) {
        K key{};
        int keyResult = serializers.mFirst(&key, stream);
        if (MetaContainerSerialize::HasFailed(stream))
            return eMetaOpFail;
        int valueResult = serializers.mSecond(&map.AtKeyAppending(key), stream);
        return keyResult == eMetaOpFail || valueResult == eMetaOpFail ? eMetaOpFail : eMetaOpSucceed;
    }
};

// A queue keeps the array form: the count, then the elements front to back.
template <class T> struct DequeShape : BackShape<Deque<T>, T> {
    static const char *Kind() { return "queue"; }
};

template <class T> struct ListShape : BackShape<List<T>, T> {
    static const char *Kind() { return "list"; }
    static int32_t Size(List<T> &list) { return list.GetCount(); }
};

} // namespace MetaContainerSerialize

namespace MetaContainerSerialize {
template <class C, class Shape> using Counted = CountedSerializer<C, Shape>;
} // namespace MetaContainerSerialize

template <class T>
struct ContainerSerializer<DCArray<T>>
    : MetaContainerSerialize::Counted<DCArray<T>, MetaContainerSerialize::ArrayShape<DCArray<T>, T>> {};
template <class T>
struct ContainerSerializer<DArray<T>>
    : MetaContainerSerialize::Counted<DArray<T>, MetaContainerSerialize::ArrayShape<DArray<T>, T>> {};
template <class T, class Compare>
struct ContainerSerializer<Set<T, Compare>>
    : MetaContainerSerialize::Counted<Set<T, Compare>, MetaContainerSerialize::SetShape<T, Compare>> {};
template <class K, class V, class Compare>
struct ContainerSerializer<Map<K, V, Compare>>
    : MetaContainerSerialize::Counted<Map<K, V, Compare>, MetaContainerSerialize::MapShape<K, V, Compare>> {};
template <class T>
struct ContainerSerializer<Deque<T>>
    : MetaContainerSerialize::Counted<Deque<T>, MetaContainerSerialize::DequeShape<T>> {};
template <class T>
struct ContainerSerializer<List<T>> : MetaContainerSerialize::Counted<List<T>, MetaContainerSerialize::ListShape<T>> {};

// Exactly N elements in index order, no count; the answer is the AND of the elements'.
template <class T, int N> struct ContainerSerializer<SArray<T, N>> {
    static int Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        if (pObj == nullptr || pUserData == nullptr)
            return eMetaOpFail;
        SArray<T, N> &array = *static_cast<SArray<T, N> *>(pObj);
        const MetaContainerSerialize::ElementSerializer element =
            MetaContainerSerialize::Resolve(ContainerMeta::ElementDescription<T>(), pUserData);
        bool ok = true;
        for (int i = 0; i < N; ++i)
            if (element(&array.mData[i], pUserData) == eMetaOpFail)
                ok = false;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }
    static void Install(MetaClassDescription *pDesc) {
        InstallMetaOperation<SArray<T, N>, eMetaOpSerialize>(pDesc, &Serialize);
    }
};
