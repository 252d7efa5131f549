// The described types the meta-stream fuzz targets read and write, shared with the seed maker
// (tools/fuzz-seeds): every type the core describes, the test records with a base class and a
// nested record, and containers of them nested up to three deep. Each entry reads one object
// of its type from a stream (into a fresh object) and writes one; Sample<T> makes a small
// populated value for seeds.
// Also the layout of a meta_stream input, so the seed maker writes inputs the target reads.
// Invariant: the table's order never changes meaning within one corpus: new types go at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/List.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/SArray.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/DebugString.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/PropertyValue.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Reflection/ToolProps.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Core/Reflection/MetaStreamTestTypes.h"

namespace MetaFuzz {

using metastream_test::TestBase;
using metastream_test::TestInner;
using metastream_test::TestRecord;

// --- Small populated values (for seeds) ---------------------------------------------------------

template <class T> struct Sample {
    static T Make(int i) {
        if constexpr (std::is_arithmetic_v<T>)
            return static_cast<T>(i * 37 + 5);
        else
            return T{};
    }
};
template <> struct Sample<bool> {
    static bool Make(int i) { return (i & 1) != 0; }
};
template <> struct Sample<Long32> {
    static Long32 Make(int i) { return Long32(-i * 1000 - 1); }
};
template <> struct Sample<ULong32> {
    static ULong32 Make(int i) { return ULong32(static_cast<uint32_t>(i) * 0x01010101u); }
};
template <> struct Sample<String> {
    static String Make(int i) {
        String s("name_");
        s.AppendInt(i);
        return s;
    }
};
template <> struct Sample<Symbol> {
    static Symbol Make(int i) { return Symbol(Sample<String>::Make(i)); }
};
template <> struct Sample<Flags> {
    static Flags Make(int i) { return Flags(0x80000001u << (i & 3)); }
};
template <> struct Sample<Vector2> {
    static Vector2 Make(int i) {
        Vector2 v;
        v.x = 0.5f * static_cast<float>(i);
        v.y = -1.25f;
        return v;
    }
};
template <> struct Sample<Vector3> {
    static Vector3 Make(int i) {
        Vector3 v;
        v.x = static_cast<float>(i);
        v.y = 2.0f;
        v.z = -0.125f;
        return v;
    }
};
template <> struct Sample<Quaternion> {
    static Quaternion Make(int i) {
        Quaternion q;
        q.x = 0.0f;
        q.y = 0.5f * static_cast<float>(i & 1);
        q.z = 0.0f;
        q.w = 1.0f;
        return q;
    }
};
template <> struct Sample<Color> {
    static Color Make(int i) {
        Color c;
        c.r = 1.0f;
        c.g = 0.25f * static_cast<float>(i & 3);
        c.b = 0.0f;
        c.a = 0.5f;
        return c;
    }
};
template <> struct Sample<BinaryBuffer> {
    static BinaryBuffer Make(int i) {
        BinaryBuffer b;
        const char bytes[] = "\x00\x01\xFE\xFF blob";
        b.SetData(3 + (i & 7), bytes);
        return b;
    }
};
template <> struct Sample<TestInner> {
    static TestInner Make(int i) {
        TestInner t;
        t.mX = 1.5f * static_cast<float>(i);
        t.mTag = Sample<Symbol>::Make(i);
        t.mbOn = (i & 1) == 0;
        return t;
    }
};
template <> struct Sample<TestBase> {
    static TestBase Make(int i) {
        TestBase t;
        t.mBaseValue = -i;
        t.mBaseName = Sample<String>::Make(i);
        return t;
    }
};
template <> struct Sample<TestRecord> {
    static TestRecord Make(int i) {
        TestRecord r;
        r.mBaseValue = i;
        r.mBaseName = "base";
        r.mCount = 3;
        r.mName = Sample<String>::Make(i);
        r.mInner = Sample<TestInner>::Make(i);
        for (int k = 0; k < 3; ++k) {
            r.mValues.Add(k * 11 - 4);
            r.mScores[Sample<String>::Make(k)] = k;
            r.mTags.Insert(Sample<Symbol>::Make(k));
            r.mNotes.PushBack(Sample<String>::Make(k + 10));
            r.mTriple[k] = -k;
            r.mWeights.Add(0.5f * static_cast<float>(k));
        }
        r.mBig = 0x0123456789ABCDEFull + static_cast<uint64_t>(i);
        r.mBlob = Sample<BinaryBuffer>::Make(i);
        return r;
    }
};
template <class T> struct Sample<DCArray<T>> {
    static DCArray<T> Make(int i) {
        DCArray<T> a;
        for (int k = 0; k < 2 + (i & 1); ++k)
            a.Add(Sample<T>::Make(i + k));
        return a;
    }
};
template <class T> struct Sample<DArray<T>> {
    static DArray<T> Make(int i) {
        DArray<T> a;
        for (int k = 0; k < 2; ++k)
            a.Add(Sample<T>::Make(i + k));
        return a;
    }
};
template <class T, int N> struct Sample<SArray<T, N>> {
    static SArray<T, N> Make(int i) {
        SArray<T, N> a;
        for (int k = 0; k < N; ++k)
            a[k] = Sample<T>::Make(i + k);
        return a;
    }
};
template <class T> struct Sample<List<T>> {
    static List<T> Make(int i) {
        List<T> l;
        for (int k = 0; k < 2; ++k)
            l.PushBack(Sample<T>::Make(i + k));
        return l;
    }
};
template <class T> struct Sample<Deque<T>> {
    static Deque<T> Make(int i) {
        Deque<T> d;
        for (int k = 0; k < 2; ++k)
            d.PushBack(Sample<T>::Make(i + k));
        return d;
    }
};
template <class T, class C> struct Sample<Set<T, C>> {
    static Set<T, C> Make(int i) {
        Set<T, C> s;
        for (int k = 0; k < 3; ++k)
            s.Insert(Sample<T>::Make(i + k));
        return s;
    }
};
template <class K, class V, class C> struct Sample<Map<K, V, C>> {
    static Map<K, V, C> Make(int i) {
        Map<K, V, C> m;
        for (int k = 0; k < 2; ++k)
            m[Sample<K>::Make(i + k)] = Sample<V>::Make(i + k);
        return m;
    }
};

// --- The table ----------------------------------------------------------------------------------

struct Entry {
    const char *mName;
    MetaClassDescription *(*mDescription)();
    // Reads one object into a fresh one: the operation's result.
    int (*mRead)(MetaStream &stream);
    // Reads one object from `in` and, when that succeeded, writes it to `out`.
    int (*mReadThenWrite)(MetaStream &in, MetaStream &out);
    // Writes the sample value `i` to `out`.
    int (*mWriteSample)(MetaStream &out, int i);
};

template <class T> int ReadOne(MetaStream &stream) {
    T object = T();
    return PerformMetaSerialize(&object, &stream);
}
template <class T> int ReadThenWrite(MetaStream &in, MetaStream &out) {
    T object = T();
    int result = PerformMetaSerialize(&object, &in);
    if (result != eMetaOpSucceed || in.HasFailed())
        return eMetaOpFail;
    return PerformMetaSerialize(&object, &out);
}
template <class T> int WriteSample(MetaStream &out, int i) {
    T object = Sample<T>::Make(i);
    return PerformMetaSerialize(&object, &out);
}
template <class T> Entry Make(const char *name) {
    return Entry{name, &GetMetaClassDescription<T>, &ReadOne<T>, &ReadThenWrite<T>, &WriteSample<T>};
}

inline const std::vector<Entry> &Types() {
    static const std::vector<Entry> types = {
        Make<bool>("bool"),
        Make<char>("char"),
        Make<unsigned char>("uchar"),
        Make<short>("short"),
        Make<unsigned short>("ushort"),
        Make<int>("int"),
        Make<unsigned int>("uint"),
        Make<Long32>("long"),
        Make<ULong32>("ulong"),
        Make<uint64_t>("uint64"),
        Make<float>("float"),
        Make<double>("double"),
        Make<String>("String"),
        Make<Symbol>("Symbol"),
        Make<Flags>("Flags"),
        Make<Vector2>("Vector2"),
        Make<Vector3>("Vector3"),
        Make<Quaternion>("Quaternion"),
        Make<Polar>("Polar"),
        Make<Color>("Color"),
        Make<BinaryBuffer>("BinaryBuffer"),
        Make<ToolProps>("ToolProps"),
        Make<DebugString>("DebugString"),
        Make<PropertyValue>("PropertyValue"),
        Make<EnumBase>("EnumBase"),
        Make<TestBase>("TestBase"),
        Make<TestInner>("TestInner"),
        Make<TestRecord>("TestRecord"),
        Make<DCArray<int>>("DCArray_int"),
        Make<DCArray<String>>("DCArray_String"),
        Make<DArray<float>>("DArray_float"),
        Make<SArray<Vector3, 3>>("SArray_Vector3_3"),
        Make<List<Symbol>>("List_Symbol"),
        Make<Deque<Color>>("Deque_Color"),
        Make<Set<String>>("Set_String"),
        Make<Set<int>>("Set_int"),
        Make<Map<String, int>>("Map_String_int"),
        Make<Map<Symbol, Vector2>>("Map_Symbol_Vector2"),
        Make<Map<int, DCArray<String>>>("Map_int_DCArray_String"),
        Make<DCArray<Map<String, List<Vector3>>>>("DCArray_Map_String_List_Vector3"),
        Make<List<DCArray<Symbol>>>("List_DCArray_Symbol"),
        Make<Deque<Map<int, String>>>("Deque_Map_int_String"),
        Make<DCArray<TestRecord>>("DCArray_TestRecord"),
        Make<Map<String, TestInner>>("Map_String_TestInner"),
        Make<DCArray<DCArray<DCArray<int>>>>("DCArray3_int"),
        Make<DCArray<BinaryBuffer>>("DCArray_BinaryBuffer"),
        Make<Map<String, Map<String, Set<Symbol>>>>("Map_String_Map_String_Set_Symbol"),
        Make<SArray<DCArray<Quaternion>, 2>>("SArray_DCArray_Quaternion_2"),
    };
    return types;
}

// The one file system of the process, with a memory directory "M:\\" as its game data root;
// never destroyed (a second file system would replace it as the store streams use).
inline metastream_test::MemoryFileSystem &Files() {
    static metastream_test::MemoryFileSystem *sFiles = new metastream_test::MemoryFileSystem();
    return *sFiles;
}

// The class table that lists every type of the table, in the order a writer adds them: made
// once by writing a sample of each type.
inline const std::vector<metastream_test::GeneratedClass> &AllClasses() {
    static const std::vector<metastream_test::GeneratedClass> classes = [] {
        std::vector<metastream_test::GeneratedClass> made;
        Files();
        MetaStream out;
        if (!out.Open("M:\\classes.bin", MetaStream::eMetaStream_Write))
            return made;
        for (const Entry &entry : Types())
            entry.mWriteSample(out, 1);
        for (int32_t i = 0; i < out.GetClassCount(); ++i) {
            const MetaStream::ClassEntry *e = out.GetClassEntry(i);
            MetaClassDescription *desc = MetaClassDescription::FindByHash(e->mTypeHash);
            if (desc == nullptr)
                continue;
            made.push_back(metastream_test::ClassOf(desc, e->mVersionCrc));
        }
        out.SetScrambled(false);
        out.Close();
        return made;
    }();
    return classes;
}

// --- The meta_stream input ----------------------------------------------------------------------
// [0] flags, [1] magic form, [2] first type, [3] second type, [4] padding step, [5] start
// offset, then the body (or, with eWholeFile, the whole file).
enum : uint8_t {
    eWholeFile = 0x01,   // the body is the whole file; no header is made
    eNoTrackInfo = 0x02, // the file says it keeps no block sizes
    eNoDebugStrings = 0x04,
    ePadding = 0x08,      // a BinaryBuffer of about 64 KB comes first, so reads cross buffer refills
    eStartOffset = 0x10,  // the stream starts [5] bytes into the file
    eSecondObject = 0x20, // a second object follows the first in the same stream
    eLargeOffset = 0x40,  // the start offset is [5] * 512 bytes
};
constexpr size_t kHeaderBytes = 6;

// The padding object's byte count: around the stream's 64 KB buffer, so that the buffer's end
// falls at a different place of the fuzzed bytes for each step.
inline int32_t PaddingBytes(uint8_t step) { return 0x10000 - 600 + 5 * static_cast<int32_t>(step); }

inline std::string PaddingBody(uint8_t step) {
    std::string body;
    const int32_t n = PaddingBytes(step);
    metastream_test::AppendU32(body, static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i)
        body.push_back(static_cast<char>(i * 31 + 7));
    return body;
}

inline int32_t StartOffset(uint8_t flags, uint8_t value) {
    if ((flags & eStartOffset) == 0)
        return 0;
    return (flags & eLargeOffset) != 0 ? static_cast<int32_t>(value) * 512 : static_cast<int32_t>(value);
}

// The file a meta_stream input stands for.
inline std::string FileOf(const uint8_t *data, size_t size) {
    if (size < kHeaderBytes)
        return std::string();
    const uint8_t flags = data[0];
    std::string body(reinterpret_cast<const char *>(data) + kHeaderBytes, size - kHeaderBytes);
    std::string file;
    if ((flags & eWholeFile) != 0) {
        file = body;
    } else {
        const std::vector<metastream_test::MagicForm> &forms = metastream_test::AllMagicForms();
        if ((flags & ePadding) != 0)
            body = PaddingBody(data[4]) + body;
        file = metastream_test::GenerateStream(forms[data[1] % forms.size()], AllClasses(), body);
    }
    return std::string(static_cast<size_t>(StartOffset(flags, data[5])), '\xA5') + file;
}

} // namespace MetaFuzz
