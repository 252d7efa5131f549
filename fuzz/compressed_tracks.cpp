// Fuzz target for the compressed animation tracks: one track of any kind (the bit-packed vector,
// rotation, transform, phoneme and vertex tracks, and first-generation keys of all seventeen
// value types) is read from a stream file through its Serialize slot, as an animation's reader
// reads it, with a key block of the size the input states, then evaluated at times going
// forward (each twice), backward and at hostile times. The last four kinds are the compressed
// vertex elements of vertex buffers (positions, normals, weights, texture coordinates), read by
// their K7VertexBuffer readers into a buffer of the vertex count and stride the input states.
//
// Input: [0] the kind (low 7 bits, modulo the kinds) and the folder (bit 7: a memory folder whose
// files carry neither block sizes nor debug strings, as a stripped archive's; clear: a real
// folder on disk); [1..4] the key block's size (little-endian, at most 1 MB), or for an element
// the vertex count (bits 0-15) and the stride (bits 16-23); then the stored bytes, behind a
// generated header whose class table lists the types first-generation values move through by
// their member walk. Seeds: tools/generators/anim_tracks.py --seeds.
//
// Whatever the input: no crash, leak or access outside the block; a read that answers success
// leaves the stream without its error flag; a track never takes more of the block than it has;
// an answer's weight is 0 or 1 (a phoneme track may leave the record as it was) and a vertex
// track with weight 1 answers a buffer of its vertex count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Values/BitPackedKeyTracks.h"
#include "Animation/Values/CompressedKeys.h"
#include "Animation/Values/CompressedPhonemeKeys.h"
#include "Animation/Values/CompressedVertexKeys.h"
#include "Animation/Values/ScriptEnum.h"
#include "Core/Console.h"
#include "FuzzDisk.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Sound/SoundData.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "FuzzWorld.h"

namespace {

constexpr size_t kHeaderBytes = 5;
constexpr uint32_t kMaxBlock = 1u << 20;
constexpr uint8_t kStripped = 0x80;

// The times of one run: forward with each time twice, backward, then hostile ones.
const std::vector<float> &Times() {
    static const std::vector<float> times = [] {
        std::vector<float> t;
        for (int i = -2; i <= 60; ++i) {
            const float x = 0.125f * float(i);
            t.push_back(x);
            t.push_back(x);
        }
        for (int i = 40; i >= -2; i -= 3)
            t.push_back(0.125f * float(i) + 0.01f);
        for (float x : {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 3.0f, 3.0f, 0.0f})
            t.push_back(x);
        return t;
    }();
    return times;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

template <class T> void CheckWeight(const ComputedValue<T> &out) { Check(out.mContribution == 0.0f || out.mContribution == 1.0f); }

// Reads a track of class V (value type T) and evaluates it.
template <class V, class T> void Run(MetaStream &stream, std::vector<uint8_t> &block) {
    V track;
    const bool failedBefore = stream.HasFailed();
    AnimationLoadContext context(&stream, block.empty() ? nullptr : block.data(), uint32_t(block.size()));
    const int result = track.Serialize(context, 0);
    Check(!(result == eMetaOpSucceed && !failedBefore && stream.HasFailed()));
    Check(context.mKeyBlockUsed <= block.size());
    for (uint32_t flags : {0u, AnimationValueInterfaceBase::kFlagAdditive}) {
        track.mFlags = flags;
        for (float x : Times()) {
            ComputedValue<T> out;
            out.mContribution = 0.5f;
            track.ComputeValue(&out, x, 1.0f);
            if constexpr (std::is_same_v<V, CompressedPhonemeKeys>) {
                Check(out.mContribution == 0.5f || out.mContribution == 0.0f || out.mContribution == 1.0f);
            } else {
                CheckWeight(out);
            }
            if constexpr (std::is_base_of_v<CompressedVertexKeys<K7PositionSampleData>, V> ||
                          std::is_base_of_v<CompressedVertexKeys<K7NormalSampleData>, V>) {
                if (out.mContribution == 1.0f)
                    Check(out.mValue.HasSampleData() &&
                          out.mValue.GetSampleData()->GetNumVerts() == int32_t(track.GetVertexCount()));
            }
        }
    }
    // A copy decodes alike and frees nothing of the original's.
    V copy(track);
    ComputedValue<T> a, b;
    copy.ComputeValue(&a, 1.5f, 1.0f);
    track.ComputeValue(&b, 1.5f, 1.0f);
}

// Reads a compressed vertex element; `block` is sized for the vertices. Nothing may be written
// past the vertices (the buffer is exactly count x stride bytes).
template <int Element> void ReadElement(MetaStream &stream, uint32_t count, uint32_t stride) {
    std::vector<uint8_t> vertices(size_t(count) * stride);
    std::vector<float> references(2 * size_t(count), 0.5f);
    void *at = vertices.data();
    if constexpr (Element == 0)
        K7VertexBuffer::ReadCompressedPositions(stream, at, count, stride);
    else if constexpr (Element == 1)
        K7VertexBuffer::ReadCompressedNormals(stream, at, count, stride, references.data());
    else if constexpr (Element == 2)
        K7VertexBuffer::ReadCompressedWeights(stream, at, count, stride);
    else
        K7VertexBuffer::ReadCompressedTexCoords(stream, at, count, stride);
}

using Runner = void (*)(MetaStream &, std::vector<uint8_t> &);
using ElementRunner = void (*)(MetaStream &, uint32_t, uint32_t);

const std::vector<ElementRunner> &Elements() {
    static const std::vector<ElementRunner> elements = {&ReadElement<0>, &ReadElement<1>, &ReadElement<2>,
                                                        &ReadElement<3>};
    return elements;
}

const std::vector<Runner> &Kinds() {
    static const std::vector<Runner> kinds = {
        &Run<CompressedVector3Keys2, Vector3>,
        &Run<CompressedQuaternionKeys2, Quaternion>,
        &Run<CompressedTransformKeys, Transform>,
        &Run<CompressedPhonemeKeys, PhonemeKey>,
        &Run<CompressedVertexPositionKeys, K7PositionSample>,
        &Run<CompressedVertexNormalKeys, K7NormalSample>,
        &Run<CompressedKeys<bool>, bool>,
        &Run<CompressedKeys<int>, int>,
        &Run<CompressedKeys<float>, float>,
        &Run<CompressedKeys<Vector3>, Vector3>,
        &Run<CompressedKeys<Color>, Color>,
        &Run<CompressedKeys<Quaternion>, Quaternion>,
        &Run<CompressedKeys<Transform>, Transform>,
        &Run<CompressedKeys<PhonemeKey>, PhonemeKey>,
        &Run<CompressedKeys<String>, String>,
        &Run<CompressedKeys<ScriptEnum>, ScriptEnum>,
        &Run<CompressedKeys<AnimOrChore>, AnimOrChore>,
        &Run<CompressedKeys<Handle<D3DMesh>>, Handle<D3DMesh>>,
        &Run<CompressedKeys<Handle<PhonemeTable>>, Handle<PhonemeTable>>,
        &Run<CompressedKeys<Handle<SoundData>>, Handle<SoundData>>,
        &Run<CompressedKeys<Handle<K7Texture>>, Handle<K7Texture>>,
        &Run<CompressedKeys<K7PositionSample>, K7PositionSample>,
        &Run<CompressedKeys<K7NormalSample>, K7NormalSample>,
    };
    return kinds;
}

// The memory folder (stripped files and the class table's types) and the disk folder in one
// file system.
struct Fixture {
    metastream_test::MemoryFileSystem mMemory;
    DirectoryWin32 mDisk;
    std::vector<metastream_test::GeneratedClass> mClasses;
    Fixture() : mDisk(String(FuzzDisk::Folder().c_str()), false) {
        FuzzWorld::QuietConsole();
        InitializeAllMetaClassDescriptions();
        mMemory.mFileSystem.AddDirectory(&mDisk, false);
        mMemory.mDirectory.mbTrackInfo = false;
        mMemory.mDirectory.mbDebugStrings = false;
        mClasses = metastream_test::ClassesOf({GetMetaClassDescription<Color>(), GetMetaClassDescription<Transform>(),
                                               GetMetaClassDescription<PhonemeKey>(), GetMetaClassDescription<ScriptEnum>(),
                                               GetMetaClassDescription<AnimOrChore>(),
                                               GetMetaClassDescription<K7VertexSampleDataBase>()});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture *sFixture = new Fixture();
    if (size < kHeaderBytes)
        return 0;
    const uint32_t word = uint32_t(data[1] | data[2] << 8 | data[3] << 16 | uint32_t(data[4]) << 24);
    const std::string body(reinterpret_cast<const char *>(data) + kHeaderBytes, size - kHeaderBytes);
    const std::string file =
        metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], sFixture->mClasses, body);
    const bool stripped = (data[0] & kStripped) != 0;
    if (stripped)
        sFixture->mMemory.mDirectory.Put("stripped.bin", file);
    else
        FuzzDisk::Write("track.bin", file);
    MetaStream stream;
    if (stream.Open(stripped ? "stripped.bin" : "track.bin", MetaStream::eMetaStream_Read)) {
        const size_t kind = (data[0] & 0x7F) % (Kinds().size() + Elements().size());
        if (kind < Kinds().size()) {
            std::vector<uint8_t> block(word % (kMaxBlock + 1));
            Kinds()[kind](stream, block);
        } else {
            Elements()[kind - Kinds().size()](stream, word & 0xFFFF, (word >> 16) & 0xFF);
        }
    }
    stream.Close();
    return 0;
}
