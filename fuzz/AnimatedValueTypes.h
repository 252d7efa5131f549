// The animated values the animated_values fuzz target reads, shared with the seed maker
// (tools/fuzz-seeds): the packed vector and rotation, SingleValue<T> and KeyframedValue<T> of every
// value type, and the chore-handle track. Each entry names its description; Write puts a
// populated value of the type into a stream with the engine's writer.
// The input: [0] flags, [1] magic form, [2] first type, [3] second type, then the body (or, with
// eWholeFile, the whole file). The class table of a generated header lists every type of the
// table, as a writer of all of them would.
// Invariant: the table's order never changes meaning within one corpus: new types go at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Values/AnimationLoadContext.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/ScriptEnum.h"
#include "Animation/Values/SingleQuaternionValue.h"
#include "Animation/Values/SingleValue.h"
#include "Animation/Values/SingleVector3Value.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Sound/SoundData.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace AnimatedValuesFuzz {

struct Entry {
    const char *mName;
    MetaClassDescription *(*mDescription)();
    // Writes a populated value (the i-th of a few) through the value's Serialize slot.
    int (*mWrite)(MetaStream &stream, int i);
};

template <class T> struct Populated {
    static T Make(int) { return T(); }
};
template <> struct Populated<bool> {
    static bool Make(int i) { return (i & 1) != 0; }
};
template <> struct Populated<int> {
    static int Make(int i) { return i * 1000 - 7; }
};
template <> struct Populated<float> {
    static float Make(int i) { return 0.5f + static_cast<float>(i); }
};
template <> struct Populated<Vector3> {
    static Vector3 Make(int i) { return Vector3(float(i), -1.5f, 2.25f); }
};
template <> struct Populated<Color> {
    static Color Make(int i) { return Color(0.25f * float(i), 0.5f, 0.75f, 1.0f); }
};
template <> struct Populated<Quaternion> {
    static Quaternion Make(int i) { return i == 0 ? Quaternion::Identity() : Quaternion(0.0f, 0.6f, 0.0f, 0.8f); }
};
template <> struct Populated<Transform> {
    static Transform Make(int i) {
        Transform t;
        t.mRot = Populated<Quaternion>::Make(i);
        t.mTrans = Populated<Vector3>::Make(i);
        return t;
    }
};
template <> struct Populated<String> {
    static String Make(int i) { return i == 0 ? String() : String("walk_cycle"); }
};
template <> struct Populated<ScriptEnum> {
    static ScriptEnum Make(int i) { return ScriptEnum(Populated<String>::Make(i)); }
};
template <> struct Populated<PhonemeKey> {
    static PhonemeKey Make(int i) { return PhonemeKey(Symbol(i == 0 ? "AA" : "MM"), 0.1f, 0.2f, 0.3f, 0.9f); }
};

inline AnimationLoadContext ContextOf(MetaStream &stream) {
    AnimationLoadContext context;
    context.mpStream = &stream;
    return context;
}

template <class T> int WriteSingle(MetaStream &stream, int i) {
    SingleValue<T> value(Populated<T>::Make(i));
    AnimationLoadContext context = ContextOf(stream);
    return value.Serialize(context, 0);
}

inline int WriteVector(MetaStream &stream, int i) {
    SingleVector3Value value;
    value.mValue = Populated<Vector3>::Make(i);
    AnimationLoadContext context = ContextOf(stream);
    return value.Serialize(context, 0);
}

inline int WriteRotation(MetaStream &stream, int i) {
    SingleQuaternionValue value;
    value.mValue = Populated<Quaternion>::Make(i);
    AnimationLoadContext context = ContextOf(stream);
    return value.Serialize(context, 0);
}

template <class T> Entry Single(const char *name) {
    return Entry{name, &GetMetaClassDescription<SingleValue<T>>, &WriteSingle<T>};
}

// A track of three keys (the first stepped, then a knot and a smooth key, one not interpolating)
// of the populated values, its minimum and maximum the first two.
template <class T> int WriteKeyframed(MetaStream &stream, int i) {
    KeyframedValue<T> value;
    value.mName = Symbol(i == 0 ? "track" : "Bone_Head");
    value.mFlags = i == 0 ? 0u : 0x04000010u;
    value.mMinVal = Populated<T>::Make(0);
    value.mMaxVal = Populated<T>::Make(1);
    const int32_t modes[3] = {eTangentStepped, eTangentKnot, eTangentSmooth};
    for (int k = 0; k < 3 - i; ++k) {
        auto *sample = value.mSamples.Emplace();
        sample->mTime = 0.5f * float(k);
        sample->mbInterpolateToNextKey = k != 1;
        sample->mTangentMode = modes[k];
        sample->mValue = Populated<T>::Make(k & 1);
    }
    value.UpdateReciprocals();
    AnimationLoadContext context = ContextOf(stream);
    return value.Serialize(context, 0);
}

template <class T> Entry Keyframed(const char *name) {
    return Entry{name, &GetMetaClassDescription<KeyframedValue<T>>, &WriteKeyframed<T>};
}

inline const std::vector<Entry> &Types() {
    static const std::vector<Entry> types = {
        Entry{"SingleVector3Value", &GetMetaClassDescription<SingleVector3Value>, &WriteVector},
        Entry{"SingleQuaternionValue", &GetMetaClassDescription<SingleQuaternionValue>, &WriteRotation},
        Single<bool>("bool"),
        Single<int>("int"),
        Single<float>("float"),
        Single<Color>("Color"),
        Single<Vector3>("Vector3"),
        Single<Quaternion>("Quaternion"),
        Single<Transform>("Transform"),
        Single<String>("String"),
        Single<ScriptEnum>("ScriptEnum"),
        Single<PhonemeKey>("PhonemeKey"),
        Single<AnimOrChore>("AnimOrChore"),
        Single<Handle<D3DMesh>>("Handle_D3DMesh"),
        Single<Handle<PhonemeTable>>("Handle_PhonemeTable"),
        Single<Handle<SoundData>>("Handle_SoundData"),
        Single<Handle<K7Texture>>("Handle_K7Texture"),
        Single<K7PositionSample>("K7PositionSample"),
        Single<K7NormalSample>("K7NormalSample"),
        Keyframed<bool>("Keyframed_bool"),
        Keyframed<int>("Keyframed_int"),
        Keyframed<float>("Keyframed_float"),
        Keyframed<Color>("Keyframed_Color"),
        Keyframed<Vector3>("Keyframed_Vector3"),
        Keyframed<Quaternion>("Keyframed_Quaternion"),
        Keyframed<Transform>("Keyframed_Transform"),
        Keyframed<String>("Keyframed_String"),
        Keyframed<ScriptEnum>("Keyframed_ScriptEnum"),
        Keyframed<PhonemeKey>("Keyframed_PhonemeKey"),
        Keyframed<AnimOrChore>("Keyframed_AnimOrChore"),
        Keyframed<Handle<D3DMesh>>("Keyframed_Handle_D3DMesh"),
        Keyframed<Handle<PhonemeTable>>("Keyframed_Handle_PhonemeTable"),
        Keyframed<Handle<SoundData>>("Keyframed_Handle_SoundData"),
        Keyframed<Handle<K7Texture>>("Keyframed_Handle_K7Texture"),
        Keyframed<K7PositionSample>("Keyframed_K7PositionSample"),
        Keyframed<K7NormalSample>("Keyframed_K7NormalSample"),
        Keyframed<Handle<Chore>>("Keyframed_Handle_Chore"),
    };
    return types;
}

enum : uint8_t {
    eWholeFile = 0x01,    // the body is the whole file; no header is made
    eSecondObject = 0x04, // a second constant follows the first in the same stream
};
constexpr size_t kHeaderBytes = 4;

// The class table that lists every type a writer of the whole table adds, in its order: made
// once by writing each type's first value into a memory stream of the given file system.
inline const std::vector<metastream_test::GeneratedClass> &AllClasses(metastream_test::MemoryFileSystem &) {
    static const std::vector<metastream_test::GeneratedClass> classes = [] {
        std::vector<metastream_test::GeneratedClass> made;
        MetaStream out;
        if (!out.Open("M:\\animated_classes.bin", MetaStream::eMetaStream_Write))
            return made;
        for (const Entry &entry : Types())
            entry.mWrite(out, 1);
        for (int32_t i = 0; i < out.GetClassCount(); ++i) {
            const MetaStream::ClassEntry *e = out.GetClassEntry(i);
            if (MetaClassDescription *desc = MetaClassDescription::FindByHash(e->mTypeHash))
                made.push_back(metastream_test::ClassOf(desc, e->mVersionCrc));
        }
        out.SetScrambled(false);
        out.Close();
        return made;
    }();
    return classes;
}

// The file an input stands for.
inline std::string FileOf(metastream_test::MemoryFileSystem &fs, const uint8_t *data, size_t size) {
    if (size < kHeaderBytes)
        return std::string();
    std::string body(reinterpret_cast<const char *>(data) + kHeaderBytes, size - kHeaderBytes);
    if ((data[0] & eWholeFile) != 0)
        return body;
    const std::vector<metastream_test::MagicForm> &forms = metastream_test::AllMagicForms();
    return metastream_test::GenerateStream(forms[data[1] % forms.size()], AllClasses(fs), body);
}

} // namespace AnimatedValuesFuzz
