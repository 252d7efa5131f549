// The demo's voice line and ambience, loaded by name from the packed demo archive: the greeting's
// samples as the layer reads them equal libspeex decoding the archived packets (taken apart here
// from the stored form's table, the enciphered ones deciphered here), and the ambience played by
// the layer equals ov_read of the archived Ogg part.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "Resource/Archive/QVArchive.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/AudioData.h"
#include "Sound/SoundData.h"
#include "Sound/VoiceData.h"
#include "tests/Sound/SoundTestSupport.h"
#include "tests/Sound/VoxReference.h"

namespace {

using namespace sound_test;
using vox_reference::At;

// Mounts the packed demo archive on top of the sound fixture, so a Handle to an archived name can
// resolve through the file system. Each test then reads the same entry twice, once as raw bytes
// through Entry for a reference decode and once through the sound layer, and compares the two.
class DemoSoundsTest : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        mArchive = std::make_unique<QVArchive>();
        mArchive->ReadHeader(String(DEMO_ARCHIVE_DIR "\\demo.qvarch"));
        ASSERT_TRUE(mArchive->IsValid()) << DEMO_ARCHIVE_DIR;
        mFiles.mFileSystem.AddDirectory(mArchive.get(), true);
    }
    void TearDown() override {
        // The cache is flushed while the archive is still mounted. The archive is then
        // unregistered before the reset destroys it, because the file system was given a raw
        // pointer and would otherwise keep a dangling one.
        mCache.FlushAll();
        mFiles.mFileSystem.RemoveDirectoryA(mArchive.get());
        mArchive.reset();
        SoundFixture::TearDown();
    }

    // Reads straight from the archive, past the file system and the object cache, so the reference
    // does not depend on the layer under test. A missing entry gives an empty string, which fails
    // the callers' size checks.
    std::string Entry(const char *name) {
        FileInterface *file = mArchive->OpenFile(String(name), FileInterface::eModeRead);
        if (file == nullptr)
            return std::string();
        std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
        file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        mArchive->CloseFile(file);
        return bytes;
    }

    std::unique_ptr<QVArchive> mArchive;
};

TEST_F(DemoSoundsTest, TheGreetingDecodesAsLibspeexDecodesTheArchivedPackets) {
    const std::string file = Entry("hero_greet.vox");
    ASSERT_GT(file.size(), 8u);
    const vox_reference::Decoded line = vox_reference::Decode(file);
    ASSERT_TRUE(line.magic);
    ASSERT_TRUE(line.wholeTable);
    EXPECT_EQ(line.encrypted, '1');
    EXPECT_FLOAT_EQ(line.length, 2.0f);
    EXPECT_EQ(line.rate, 16000);
    EXPECT_EQ(line.mode, 1);
    // The header values agree with one another: 2.0 s at 16000 Hz is 32000 samples, so each of the
    // 100 packets carries 320 samples, or 20 ms.
    ASSERT_EQ(line.count, 100);
    const std::vector<int16_t> &want = line.samples;

    Handle<SoundData> greeting{String("hero_greet.vox")};
    ASSERT_NE(greeting.GetObject(), nullptr);
    greeting.GetObject()->CreateImpl();
    auto *impl = dynamic_cast<SoundDataVoxImpl *>(greeting.GetObject()->GetImpl());
    ASSERT_NE(impl, nullptr);
    ASSERT_NE(impl->GetSound(), nullptr);
    EXPECT_TRUE(impl->IsStreamed());
    EXPECT_FLOAT_EQ(greeting.GetObject()->GetLength(), 2.0f);
    // Read as the layer reads it, in 512-byte reads from the start.
    unsigned int size = 0;
    void *handle = nullptr;
    ASSERT_EQ(SoundDataVoxImpl::FileOpen("hero_greet.vox", &size, &handle, impl), FMOD_OK);
    // 32000 samples of 2 bytes each.
    EXPECT_EQ(size, 64000u);
    ASSERT_EQ(SoundDataVoxImpl::FileSeek(handle, 0, impl), FMOD_OK);
    std::vector<int16_t> got(32000);
    // The offset counts bytes although got holds 16-bit samples, hence the cast before adding it.
    // 64000 / 512 is exactly 125, so the last read is a full one too and ends at the end of the
    // vector.
    for (unsigned int offset = 0; offset < size; offset += 512) {
        unsigned int read = 0;
        ASSERT_EQ(SoundDataVoxImpl::FileRead(handle, reinterpret_cast<uint8_t *>(got.data()) + offset, 512, &read, impl),
                  FMOD_OK);
        EXPECT_EQ(read, 512u);
    }
    // Comparing the vectors as a whole gives one short message on failure instead of a dump of
    // 32000 values.
    EXPECT_TRUE(got == want) << "samples differ";
    // The greeting is not silence where its vowels are.
    int peak = 0;
    // Samples 3000 to 3399 at 16 kHz run from 0.1875 s to 0.2125 s. Without this check, two
    // decoders that both gave silence would still compare equal.
    for (size_t i = 3000; i < 3400; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(got[i])));
    EXPECT_GT(peak, 1000) << "the AA at 0.2 s";
}

// A read position over a borrowed string, which has to outlive the OggVorbis_File opened on it.
struct DemoSoundsOggMemory {
    const std::string *bytes;
    size_t position = 0;
};
// Follows fread: the copy is cut to the bytes left and the answer counts items, so it is 0 at the
// end. The subtraction cannot wrap because position stays within the string.
size_t DemoSoundsOggRead(void *target, size_t size, size_t count, void *source) {
    auto &in = *static_cast<DemoSoundsOggMemory *>(source);
    const size_t n = std::min(size * count, in.bytes->size() - in.position);
    std::memcpy(target, in.bytes->data() + in.position, n);
    in.position += n;
    return size == 0 ? 0 : n / size;
}
int DemoSoundsOggSeek(void *source, ogg_int64_t offset, int whence) {
    auto &in = *static_cast<DemoSoundsOggMemory *>(source);
    const ogg_int64_t base = whence == SEEK_CUR   ? static_cast<ogg_int64_t>(in.position)
                             : whence == SEEK_END ? static_cast<ogg_int64_t>(in.bytes->size())
                                                  : 0;
    // The end itself is a valid position, since vorbisfile seeks there to find the stream's
    // length. A refused seek leaves the position as it was.
    if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(in.bytes->size()))
        return -1;
    in.position = static_cast<size_t>(base + offset);
    return 0;
}
long DemoSoundsOggTell(void *source) { return static_cast<long>(static_cast<DemoSoundsOggMemory *>(source)->position); }

TEST_F(DemoSoundsTest, TheAmbiencePlaysAsOvReadDecodesTheArchivedOgg) {
    const std::string file = Entry("courtyard_ambience.aud");
    ASSERT_GT(file.size(), 8u);
    ASSERT_EQ(file.substr(0, 4), "ERTM");
    size_t at = 4;
    const uint32_t classes = At<uint32_t>(file, at);
    // Each class entry takes 12 bytes. With three classes, for example, the walk goes on at 4 + 4
    // + 36 = 44.
    at += 12 * static_cast<size_t>(classes);
    At<uint32_t>(file, at); // mFilename's block
    const uint32_t nameLength = At<uint32_t>(file, at);
    EXPECT_EQ(file.substr(at, nameLength), "courtyard_ambience.ogg");
    at += nameLength;
    const float length = At<float>(file, at);
    // Steps over 24 bytes of fixed fields to the embedded Ogg stream. The "OggS" check below
    // catches a walk that ended at the wrong offset.
    at += 2 + 2 + 4 + 4 + 2 + 2 + 4 + 4;
    const std::string ogg = file.substr(at);
    ASSERT_EQ(ogg.substr(0, 4), "OggS");

    DemoSoundsOggMemory memory{&ogg, 0};
    OggVorbis_File vorbis;
    // The close callback is null because the memory source has nothing to close.
    ASSERT_EQ(ov_open_callbacks(&memory, &vorbis, nullptr, 0, ov_callbacks{&DemoSoundsOggRead, &DemoSoundsOggSeek, nullptr, &DemoSoundsOggTell}), 0);
    EXPECT_NEAR(ov_time_total(&vorbis, -1), 6.0, 1e-3);
    EXPECT_NEAR(length, 6.0f, 1e-3f);
    std::vector<int16_t> want;
    char buffer[4096];
    int section = 0;
    while (want.size() < 48000) {
        const long got = ov_read(&vorbis, buffer, sizeof buffer, 0, 2, 1, &section);
        if (got <= 0)
            break;
        // ov_read answers in bytes, so the count is halved for 16-bit samples. A full buffer is
        // 2048 samples, so want can run past 48000.
        const size_t old = want.size();
        want.resize(old + static_cast<size_t>(got) / 2);
        std::memcpy(want.data() + old, buffer, static_cast<size_t>(got));
    }
    // Cleared before the size assertion, which would leave the test early and leak the decoder's
    // state.
    ov_clear(&vorbis);
    ASSERT_GE(want.size(), 48000u);

    Handle<SoundData> ambience{String("courtyard_ambience.aud")};
    ASSERT_NE(ambience.GetObject(), nullptr);
    FMOD::Sound *sound = ambience.GetObject()->GetFmodSound();
    ASSERT_NE(sound, nullptr);
    EXPECT_NE(dynamic_cast<SoundDataAudImpl *>(ambience.GetObject()->GetImpl()), nullptr);
    EXPECT_NEAR(ambience.GetObject()->GetLength(), 6.0f, 1e-3f);
    int loops = 0;
    sound->getLoopCount(&loops);
    // In FMOD a loop count of -1 repeats without end.
    EXPECT_EQ(loops, -1) << "a loop";
    FMOD::Channel *channel = nullptr;
    ASSERT_EQ(SoundSystem::GetSystem()->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
    ExpectScaled(Render(48000), want, 0, 0, 1.0f, "the first second of the ambience");
    channel->stop();
}

} // namespace
