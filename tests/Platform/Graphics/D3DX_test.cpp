// D3DX: DDS files written and read back, DXT through libsquish, format conversions, scaling,
// mip filtering with sRGB, texture creation fall-backs, and damaged files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <squish.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <random>

#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3DX/D3DXImageFile.h"
#include "Platform/D3DX/D3DXPixels.h"
#include "Platform/Graphics/GraphicsTestSupport.h"

using namespace graphics_test;

// Every OpenMP team libsquish starts goes through this entry of the OpenMP runtime: counted here,
// then passed on to the runtime's own.
namespace {
// Process-wide count, raised by GOMP_parallel below and read by the DXT block test before and
// after its calls. It is atomic because a team may be started from whichever thread the library
// happens to run on.
std::atomic<int> gOpenMpTeams{0};
}
// C linkage outside the unnamed namespace gives the function the plain symbol name the OpenMP
// runtime exports, so calls that would reach the runtime bind here first. The parameters must
// match the runtime's own, since they are handed on unchanged; a mangled or internal name would
// leave the count at zero.
extern "C" void GOMP_parallel(void (*body)(void *), void *data, unsigned threads, unsigned flags) {
    // Counted before the call is passed on, so the team is already in the count when the parallel
    // region returns to its caller.
    gOpenMpTeams.fetch_add(1);
    using Entry = void (*)(void (*)(void *), void *, unsigned, unsigned);
    // RTLD_NEXT looks for the next definition after this one in the search order. Calling
    // GOMP_parallel by name instead would come straight back here and recurse without end. The
    // static makes the lookup happen once, and C++ makes its first initialisation thread-safe. The
    // runtime has to be a shared library for the lookup to find it.
    static const auto sRuntime = reinterpret_cast<Entry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    sRuntime(body, data, threads, flags);
}

namespace {

// Options for a device on the Recorder backend, used where a test looks at bytes, formats and
// result codes. They are returned by value so that a test can change the profile's format list
// before it constructs the DeviceHolder; tests that need GL textures or a rendered back buffer use
// a default DeviceHolder instead.
DeviceOptions Recording() {
    DeviceOptions options;
    options.backend = D3D9BackendKind::Recorder;
    return options;
}

// Reads a level back through the device, so the same helper serves block-compressed and plain
// formats. Rows come without padding: a 6 x 3 L8 level gives 18 bytes. A failed read is reported
// with EXPECT because gtest's ASSERT can't be used in a function that returns a value; the test
// then goes on with whatever the vector holds.
std::vector<uint8_t> LevelBytes(IDirect3DTexture9 *texture, UINT level) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(texture->Device()->ReadSurfaceBytes(texture->LevelSurface(level), bytes), D3D_OK);
    return bytes;
}

// The counterpart of LevelBytes: bytes must hold the whole level, packed the same way. The ASSERT
// leaves this function alone, so after a failed write the calling test is marked failed but still
// runs on.
void FillLevel(IDirect3DTexture9 *texture, UINT level, const std::vector<uint8_t> &bytes) {
    IDirect3DSurface9 *surface = texture->LevelSurface(level);
    ASSERT_EQ(texture->Device()->WriteSurfaceBytes(surface, bytes.data(), bytes.size()), D3D_OK);
}

// For each format the test fills a full mip chain, saves it, checks the header, loads the file
// into a second texture, and compares the levels and then a second save of the loaded texture.
TEST(D3DXFiles, DdsWrittenByTheLayerReadsBackIdentically) {
    DeviceOptions options = Recording();
    options.profile.textureFormats.push_back(D3DFMT_R8G8B8);
    DeviceHolder device(options);
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                 D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_A8, D3DFMT_A8B8G8R8,
                                 D3DFMT_X8B8G8R8, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_V8U8, D3DFMT_L6V5U5,
                                 D3DFMT_X8L8V8U8, D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_DXT1, D3DFMT_DXT3,
                                 D3DFMT_DXT5};
    // A fixed seed gives the same byte sequence on each run, since the standard defines the output
    // of mt19937, so a failure can be repeated.
    std::mt19937 random(19);
    for (D3DFORMAT format : formats) {
        IDirect3DTexture9 *texture = nullptr;
        // Level count 0 asks for the full chain: 12 x 8, 6 x 4, 3 x 2 and 1 x 1, the 4 levels the
        // file's header must report below. The small levels also cover DXT sizes that are not
        // whole blocks.
        ASSERT_EQ(device->CreateTexture(12, 8, 0, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK)
            << D3D9GetFormatInfo(format)->name;
        for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
            // The size is taken from reading the level, so no per-format arithmetic is needed. A 6
            // x 4 DXT1 level, for example, is 2 x 1 blocks of 8 bytes, so 16 bytes.
            std::vector<uint8_t> bytes(LevelBytes(texture, level).size());
            for (uint8_t &b : bytes) {
                // The cast keeps the low 8 bits of each 32-bit random value. Random bytes make DXT
                // blocks and float bit patterns that a decode and encode would be likely to
                // change, so the comparison below holds the save and the load to moving the bytes
                // as they are.
                b = static_cast<uint8_t>(random());
            }
            FillLevel(texture, level, bytes);
        }
        ID3DXBuffer *file = nullptr;
        ASSERT_EQ(D3DXSaveTextureToFileInMemory(&file, D3DXIFF_DDS, texture, nullptr), D3D_OK);
        D3DXIMAGE_INFO info;
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file->GetBufferPointer(), file->GetBufferSize(), &info), D3D_OK);
        EXPECT_EQ(info.Width, 12u);
        EXPECT_EQ(info.Height, 8u);
        EXPECT_EQ(info.Format, format);
        EXPECT_EQ(info.MipLevels, 4u);
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
        IDirect3DTexture9 *loaded = nullptr;
        // The size is passed as 12 x 8 because D3DX_DEFAULT stands for a power-of-two size in
        // D3DX, which would make the width 16 and bring in scaling. D3DX_FROM_FILE and
        // D3DFMT_FROM_FILE likewise keep the file's level count and format, so nothing has to be
        // filtered or converted.
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device.Get(), file->GetBufferPointer(), file->GetBufferSize(), 12,
                                                      8, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_MANAGED,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &loaded),
                  D3D_OK);
        ASSERT_EQ(loaded->Format(), format);
        // Fatal, because the loop below reads the levels of the loaded texture by the count of the
        // first one.
        ASSERT_EQ(loaded->GetLevelCount(), texture->GetLevelCount());
        for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
            EXPECT_EQ(LevelBytes(loaded, level), LevelBytes(texture, level))
                << D3D9GetFormatInfo(format)->name << " level " << level;
        }
        // Saving the loaded texture gives the same file.
        ID3DXBuffer *again = nullptr;
        ASSERT_EQ(D3DXSaveTextureToFileInMemory(&again, D3DXIFF_DDS, loaded, nullptr), D3D_OK);
        // The equal size must be established first: memcmp reads that many bytes from both buffers
        // and would run past the end of a shorter one.
        ASSERT_EQ(again->GetBufferSize(), file->GetBufferSize());
        EXPECT_EQ(std::memcmp(again->GetBufferPointer(), file->GetBufferPointer(), file->GetBufferSize()), 0);
        // A surface saved alone is one level.
        ID3DXBuffer *surfaceFile = nullptr;
        // Level 1 of the 12 x 8 texture is 6 x 4, which is where the width of 6 below comes from.
        // The info structure is reused and filled anew by the call after this one.
        ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&surfaceFile, D3DXIFF_DDS, texture->LevelSurface(1), nullptr, nullptr),
                  D3D_OK);
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(surfaceFile->GetBufferPointer(), surfaceFile->GetBufferSize(), &info),
                  D3D_OK);
        EXPECT_EQ(info.Width, 6u);
        EXPECT_EQ(info.MipLevels, 1u);
        for (ID3DXBuffer *b : {file, again, surfaceFile}) {
            b->Release();
        }
        loaded->Release();
        texture->Release();
    }
}

// A DDS file of one level of 16-bit pixels, laid out by hand as the DDS header documents it
// (magic, 124-byte header with the pixel format at offset 72 of it, then the pixels).
std::vector<uint8_t> SixteenBitDds(UINT width, UINT height, uint32_t pixelFlags, const uint32_t masks[4],
                                   const std::vector<uint16_t> &pixels) {
    // Magic, header and pixels in one zero-filled buffer: a 2 x 2 image takes 4 + 124 + 8 = 136
    // bytes. Fields that are not put below, such as the mip count and the four-character code,
    // therefore stay 0. The caller must supply width x height pixels, as the vector's length and
    // not the sides sets the file size.
    std::vector<uint8_t> file(4 + 124 + pixels.size() * 2, 0);
    // Writes the value lowest byte first, as DDS stores it, whatever the byte order of the host:
    // 124 becomes 7C 00 00 00.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    put(0, 0x20534444);                 // "DDS "
    put(4, 124);                        // header size
    // The flag for a mip count is left out, in keeping with that field being 0: the file holds one
    // level.
    put(8, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
    put(12, height);
    put(16, width);
    put(20, width * 2);                 // pitch
    // Offsets written as 4 + n are n bytes into the header, after the 4-byte magic. The pixel
    // format takes 32 bytes from 76 to 107, so the caps field at 4 + 104 = 108 follows it
    // directly.
    put(4 + 72, 32);                    // pixel format size
    put(4 + 76, pixelFlags);
    put(4 + 84, 16);                    // bits per pixel
    // The four masks land at 92, 96, 100 and 104 in the order red, green, blue, alpha, so the
    // caller's array has to keep that order.
    for (int i = 0; i < 4; ++i) {
        put(4 + 88 + 4 * i, masks[i]);
    }
    put(4 + 104, 0x1000);               // caps: texture
    // Pixels start at 128, right after the header, low byte first: 0xF800 is stored as 00 F8. Rows
    // follow each other without padding, which agrees with the pitch of width x 2.
    for (size_t i = 0; i < pixels.size(); ++i) {
        file[128 + i * 2] = static_cast<uint8_t>(pixels[i]);
        file[128 + i * 2 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    }
    return file;
}

// 16-bit DDS files load as textures of their own format, and convert to A8R8G8B8 with every
// channel widened as c x 255 / (2^bits - 1), rounded; missing alpha reads as opaque.
TEST(D3DXFiles, SixteenBitDdsFilesLoad) {
    // The second flag says that the alpha mask is meant. X1R5G5B5 and A1R5G5B5 have equal colour
    // masks, so this flag and the alpha mask are what tell the two apart in the file.
    constexpr uint32_t kRgb = 0x40, kAlphaPixels = 0x1;
    // One file and what it must decode to. The pixels are the 2 x 2 image row by row, and each
    // expected colour belongs to the pixel at the same index.
    struct Case {
        const char *name;
        D3DFORMAT format;
        uint32_t flags;
        uint32_t masks[4];  // r, g, b, a
        uint16_t pixels[4];
        D3DCOLOR expected[4];
    };
    // The pixels include set bits that must be ignored and alpha that must be kept. 0x83E0 has its
    // top bit set, yet is plain opaque green in X1R5G5B5; 0x7C00 has it clear and so has alpha 0
    // in A1R5G5B5. Four-bit channels widen by 17: 0x1234 gives alpha 17 and 34, 51, 68 in
    // A4R4G4B4, but alpha 255 in X4R4G4B4.
    const Case cases[] = {
        {"R5G6B5", D3DFMT_R5G6B5, kRgb, {0xF800, 0x07E0, 0x001F, 0}, {0xF800, 0x07E0, 0x001F, 0x8410},
         // 16 / 31 x 255 = 131.6, 32 / 63 x 255 = 129.5
         {D3DCOLOR_ARGB(255, 255, 0, 0), D3DCOLOR_ARGB(255, 0, 255, 0), D3DCOLOR_ARGB(255, 0, 0, 255),
          D3DCOLOR_ARGB(255, 132, 130, 132)}},
        {"X1R5G5B5", D3DFMT_X1R5G5B5, kRgb, {0x7C00, 0x03E0, 0x001F, 0}, {0x7C00, 0x83E0, 0x001F, 0x4210},
         {D3DCOLOR_ARGB(255, 255, 0, 0), D3DCOLOR_ARGB(255, 0, 255, 0), D3DCOLOR_ARGB(255, 0, 0, 255),
          D3DCOLOR_ARGB(255, 132, 132, 132)}},
        {"A1R5G5B5", D3DFMT_A1R5G5B5, kRgb | kAlphaPixels, {0x7C00, 0x03E0, 0x001F, 0x8000},
         {0x7C00, 0x83E0, 0x801F, 0xC210},
         {D3DCOLOR_ARGB(0, 255, 0, 0), D3DCOLOR_ARGB(255, 0, 255, 0), D3DCOLOR_ARGB(255, 0, 0, 255),
          D3DCOLOR_ARGB(255, 132, 132, 132)}},
        {"A4R4G4B4", D3DFMT_A4R4G4B4, kRgb | kAlphaPixels, {0x0F00, 0x00F0, 0x000F, 0xF000},
         {0xF800, 0x1234, 0xF0F0, 0x0F0F},
         {D3DCOLOR_ARGB(255, 136, 0, 0), D3DCOLOR_ARGB(17, 34, 51, 68), D3DCOLOR_ARGB(255, 0, 255, 0),
          D3DCOLOR_ARGB(0, 255, 0, 255)}},
        {"X4R4G4B4", D3DFMT_X4R4G4B4, kRgb, {0x0F00, 0x00F0, 0x000F, 0}, {0x0F00, 0xF0F0, 0x000F, 0x1234},
         {D3DCOLOR_ARGB(255, 255, 0, 0), D3DCOLOR_ARGB(255, 0, 255, 0), D3DCOLOR_ARGB(255, 0, 0, 255),
          D3DCOLOR_ARGB(255, 34, 51, 68)}},
    };
    DeviceHolder device;  // the GL backend: every level reaches a GL texture
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file =
            SixteenBitDds(2, 2, c.flags, c.masks, std::vector<uint16_t>(c.pixels, c.pixels + 4));
        D3DXIMAGE_INFO info;
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
        EXPECT_EQ(info.Format, c.format);
        IDirect3DTexture9 *own = nullptr, *argb = nullptr;
        // First load: the file's own format and one level, so neither conversion nor mip filtering
        // comes in. The sides of 2 are already powers of two, which lets D3DX_DEFAULT keep them.
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device.Get(), file.data(), static_cast<UINT>(file.size()),
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_FROM_FILE,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                      &own),
                  D3D_OK);
        EXPECT_EQ(own->Format(), c.format);
        // Everything after the 128 header bytes must arrive unchanged, including the unused top
        // bits that the X formats ignore.
        EXPECT_EQ(LevelBytes(own, 0), std::vector<uint8_t>(file.begin() + 128, file.end()));
        // Second load of the same bytes, now asking for A8R8G8B8, which makes the loader widen
        // each channel.
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device.Get(), file.data(), static_cast<UINT>(file.size()),
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                      &argb),
                  D3D_OK);
        std::vector<uint8_t> expected(16);
        // A D3DCOLOR is a 32-bit value with alpha on top, so on a little-endian host its bytes lie
        // as blue, green, red, alpha, the same order as an A8R8G8B8 pixel. That allows the four
        // colours to be copied as 16 bytes and compared directly.
        std::memcpy(expected.data(), c.expected, 16);
        EXPECT_EQ(LevelBytes(argb, 0), expected);
        own->Release();
        argb->Release();
    }
}

// Every format the DDS reader takes becomes a texture on the device: its own format where the
// device takes it, the nearest one it takes otherwise.
TEST(D3DXFiles, EveryReadableFormatLoads) {
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,   D3DFMT_A8B8G8R8,
                                 D3DFMT_X8B8G8R8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                 D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_A8,       D3DFMT_L8,
                                 D3DFMT_A8L8,     D3DFMT_V8U8,     D3DFMT_L6V5U5,   D3DFMT_X8L8V8U8,
                                 D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_DXT1,   D3DFMT_DXT2,
                                 D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
    DeviceHolder device;
    for (D3DFORMAT format : formats) {
        SCOPED_TRACE(D3D9GetFormatInfo(format)->name);
        D3DXImageFileData image;
        // The image is put together in memory and written by D3DXWriteDds, not saved from a
        // texture, so a format the device itself can't create still gets a file.
        image.format = format;
        image.width = 8;
        image.height = 4;
        // Builds the level as a vector of D3D9LevelSize bytes, each 0x5A. For 8 x 4 that is 128
        // bytes in A8R8G8B8 and 16 in DXT1, which has two blocks of 8.
        image.levels.emplace_back(D3D9LevelSize(format, 8, 4), 0x5A);
        std::vector<uint8_t> file;
        ASSERT_TRUE(D3DXWriteDds(image, file));
        IDirect3DTexture9 *texture = nullptr;
        D3DXIMAGE_INFO info;
        // The file holds one level, but D3DX_DEFAULT asks for a full chain, so the loader has to
        // make 4 x 2, 2 x 1 and 1 x 1 itself. That takes the load through decoding, filtering and
        // encoding for the format as well as through the upload.
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device.Get(), file.data(), static_cast<UINT>(file.size()),
                                                      D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_FROM_FILE,
                                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr,
                                                      &texture),
                  D3D_OK);
        // The info describes the file, so it names the file's format even when the texture had to
        // take another one.
        EXPECT_EQ(info.Format, format);
        EXPECT_EQ(texture->GetLevelCount(), 4u);
        // Where the profile lacks the format, the substitute is left open here and the test asks
        // just for a texture with all 4 levels.
        if (device->Profile().SupportsTextureFormat(format)) {
            EXPECT_EQ(texture->Format(), format);
        }
        texture->Release();
    }
}

// Takes one good DXT5 file and spoils it in two ways: cut off at each possible length, then with
// one header field replaced at a time.
TEST(D3DXFiles, DamagedFilesAreRefused) {
    DeviceHolder device(Recording());
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ID3DXBuffer *file = nullptr;
    ASSERT_EQ(D3DXSaveTextureToFileInMemory(&file, D3DXIFF_DDS, texture, nullptr), D3D_OK);
    // The bytes are copied out, since the buffer that owns them is released on the next statement.
    std::vector<uint8_t> good(static_cast<uint8_t *>(file->GetBufferPointer()),
                              static_cast<uint8_t *>(file->GetBufferPointer()) + file->GetBufferSize());
    file->Release();
    IDirect3DTexture9 *loaded = nullptr;
    D3DXIMAGE_INFO info;
    // Every truncation is refused, never read past.
    for (size_t length = 0; length < good.size(); ++length) {
        // Each cut is a copy of its own, so the bytes beyond it are not simply the rest of the
        // good file. The full 8 x 8 chain is 64 + 16 + 16 + 16 = 112 bytes of blocks, and asking
        // for the file's own levels makes even the last of them necessary.
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
        HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device.Get(), cut.data(), static_cast<UINT>(cut.size()),
                                                         D3DX_DEFAULT, D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE,
                                                         D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                         nullptr, &loaded);
        // Two codes are accepted because the cut of length 0 hands over an empty vector, whose
        // data pointer may be null; a null source is an invalid call, as the end of this test
        // checks.
        EXPECT_TRUE(hr == D3DXERR_INVALIDDATA || hr == D3DERR_INVALIDCALL) << length;
        // The pointer starts as null and is shared by all rounds, so this also shows that no
        // refused load left a texture behind.
        EXPECT_EQ(loaded, nullptr);
    }
    // Replaces 4 bytes in a fresh copy of the good file, so changes don't add up from one call to
    // the next. Only the header is then queried and no texture is made. The memcpy writes the
    // value in host order, which matches the file's order on a little-endian machine.
    auto with = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[offset], &value, 4);
        return D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info);
    };
    EXPECT_EQ(with(4, 123), D3DXERR_INVALIDDATA);               // header size
    EXPECT_EQ(with(4 + 12, 100000), D3DXERR_INVALIDDATA);        // width beyond 16384
    EXPECT_EQ(with(4 + 8, 0), D3DXERR_INVALIDDATA);              // height 0
    // An 8 x 8 image has at most 4 levels: 8, 4, 2 and 1.
    EXPECT_EQ(with(4 + 24, 40), D3DXERR_INVALIDDATA);            // 40 mip levels of 8 x 8
    EXPECT_EQ(with(4 + 80, MakeFourCC('A', 'T', 'I', '2')), D3DXERR_INVALIDDATA);  // unknown four-character code
    EXPECT_EQ(with(4 + 108, 0x200), D3DXERR_INVALIDDATA);        // cube map
    EXPECT_EQ(with(0, 0x12345678), D3DXERR_INVALIDDATA);         // not an image at all
    // The counter-check: this writes the code that a DXT5 file already has, so the file stays
    // good. It shows that the refusals above come from the values and not from the patching.
    EXPECT_EQ(with(4 + 80, MakeFourCC('D', 'X', 'T', '5')), D3D_OK);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(nullptr, 0, &info), D3DERR_INVALIDCALL);
    texture->Release();
}

// PNG stores red first and the texture blue first, so saving and loading must each swap, and the
// two swaps must cancel out.
TEST(D3DXFiles, PngSavedAndLoaded) {
    DeviceHolder device(Recording());
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(device->CreateTexture(3, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    // All 24 values differ, so a swapped channel, pixel or row would show in the comparison. The
    // alpha values below 255 also show whether colours come back unscaled by alpha.
    const uint8_t bgra[24] = {1, 2, 3, 4, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170,
                              180, 190, 200};
    FillLevel(texture, 0, std::vector<uint8_t>(bgra, bgra + 24));
    ID3DXBuffer *png = nullptr;
    ASSERT_EQ(D3DXSaveTextureToFileInMemory(&png, D3DXIFF_PNG, texture, nullptr), D3D_OK);
    IDirect3DTexture9 *loaded = nullptr;
    // D3DX_DEFAULT_NONPOW2 keeps the 3 x 2 size; rounding up to a power of two would make the
    // width 4 and spoil the byte comparison. D3DFMT_UNKNOWN leaves the format to be chosen from
    // the file.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device.Get(), png->GetBufferPointer(), png->GetBufferSize(),
                                                  D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                  &loaded),
              D3D_OK);
    EXPECT_EQ(loaded->Format(), D3DFMT_A8R8G8B8);
    EXPECT_EQ(LevelBytes(loaded, 0), std::vector<uint8_t>(bgra, bgra + 24));
    png->Release();
    loaded->Release();
    texture->Release();
}

// A PNG file laid out by hand as the PNG format documents it: signature, IHDR, one IDAT holding
// `rows` deflated by zlib, IEND; every chunk with its CRC-32 from zlib.
std::vector<uint8_t> HandMadePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                                 const std::vector<uint8_t> &rows) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG numbers are big-endian, highest byte first, the opposite of the DDS writer above: 13
    // becomes 00 00 00 0D.
    auto big = [](std::vector<uint8_t> &out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    };
    // Appends one chunk. The length counts the data alone, while the CRC covers the type and the
    // data but not the length, which is why those two are joined in one vector first. An empty
    // chunk such as IEND still gets a CRC over its 4 type bytes.
    auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        big(file, static_cast<uint32_t>(data.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        file.insert(file.end(), typed.begin(), typed.end());
        big(file, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    std::vector<uint8_t> header;
    big(header, width);
    big(header, height);
    // After depth and colour type come compression, filter method and interlacing, all 0, which
    // makes the header's 13 bytes. The sides are written as given and not checked against rows, so
    // a caller can make a header that disagrees with the data.
    header.insert(header.end(), {depth, colorType, 0, 0, 0});
    chunk("IHDR", header);
    // compressBound gives the most that compress could write; compress then sets packed to the
    // length it used. Without the resize after it, the chunk would carry the unused rest of the
    // buffer as data.
    uLongf packed = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> idat(packed);
    EXPECT_EQ(compress(idat.data(), &packed, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
    idat.resize(packed);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return file;
}

// The pixels of a PNG are made before its rows are inflated: a header that promises more rows
// than the file's bytes could inflate to (deflate gives at most 1032 bytes per stored byte) is
// refused before anything of its size is made. A file whose rows are all there loads.
TEST(D3DXFiles, APngHeaderPromisingMoreThanItsDataHoldsIsRefused) {
    // 4 x 2 RGBA, 8 bits: two rows of a filter byte and 16 bytes.
    std::vector<uint8_t> rows(2 * 17, 0);
    // Row 0 has its filter byte at 0 and its pixels at 1 to 16; row 1 has its filter byte at 17
    // and its pixels at 18 to 33. Both filter bytes stay 0, meaning no filter, so the stored bytes
    // are the pixel values.
    for (size_t i = 0; i < 16; ++i) {
        rows[1 + i] = static_cast<uint8_t>(i * 9);
        rows[18 + i] = static_cast<uint8_t>(255 - i);
    }
    D3DXImageFileData image;
    std::string error;
    const std::vector<uint8_t> good = HandMadePng(4, 2, 8, 6, rows);
    ASSERT_TRUE(D3DXReadImageFile(good.data(), good.size(), image, error, false)) << error;
    ASSERT_EQ(image.levels.size(), 1u);
    // The expected level is the two rows without their filter bytes, 32 bytes in the file's own
    // channel order.
    std::vector<uint8_t> pixels(rows.begin() + 1, rows.begin() + 17);
    pixels.insert(pixels.end(), rows.begin() + 18, rows.end());
    EXPECT_EQ(image.levels[0], pixels);
    const struct {
        const char *what;
        uint32_t width, height;
        uint8_t depth, colorType;
    } claims[] = {
        {"16384 x 16384 RGBA, 8 bits", 16384, 16384, 8, 6},
        {"16384 x 16384 grey, 1 bit", 16384, 16384, 1, 0},
        {"16384 x 64 grey and alpha, 16 bits", 16384, 64, 16, 4},
    };
    // The same 34 bytes of rows go under each header. The smallest claim, 16384 x 64 with 4 bytes
    // per pixel, needs 64 x 65537 = 4,194,368 bytes, while even 100 stored bytes could inflate to
    // no more than 103,200.
    for (const auto &claim : claims) {
        const std::vector<uint8_t> bad = HandMadePng(claim.width, claim.height, claim.depth, claim.colorType, rows);
        // The claims all expect the same text, so a message left from the round before would
        // otherwise satisfy the check below.
        error.clear();
        EXPECT_FALSE(D3DXReadImageFile(bad.data(), bad.size(), image, error, false)) << claim.what;
        // The exact text is compared so that a refusal for another reason, such as a failed
        // inflate, does not count.
        EXPECT_EQ(error, "PNG size larger than its data holds") << claim.what;
    }
}

// --- Conversions ----------------------------------------------------------------------------

// Converts one A8R8G8B8 pixel into `format` through D3DXLoadSurfaceFromSurface and back.
std::vector<uint8_t> Convert(IDirect3DDevice9 *device, D3DCOLOR argb, D3DFORMAT format) {
    // Two 1 x 1 textures, so that a conversion is seen with no scaling in it. The result is the
    // raw bytes of the target format, as many as one pixel takes: 3 for R8G8B8, 8 for
    // A16B16G16R16F.
    IDirect3DTexture9 *from = nullptr, *to = nullptr;
    EXPECT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &from, nullptr), D3D_OK);
    EXPECT_EQ(device->CreateTexture(1, 1, 1, 0, format, D3DPOOL_MANAGED, &to, nullptr), D3D_OK);
    std::vector<uint8_t> pixel(4);
    std::memcpy(pixel.data(), &argb, 4);
    FillLevel(from, 0, pixel);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(to->LevelSurface(0), nullptr, nullptr, from->LevelSurface(0), nullptr, nullptr,
                                         D3DX_FILTER_NONE, 0),
              D3D_OK);
    std::vector<uint8_t> bytes = LevelBytes(to, 0);
    from->Release();
    to->Release();
    return bytes;
}

// One colour with a different value in each channel goes to many formats, so a channel in the
// wrong place changes the bytes. Half-way values such as alpha 0x80 also fix the rounding.
TEST(D3DXConvert, FormatConversionsGiveTheExpectedPixels) {
    DeviceOptions options = Recording();
    options.profile.textureFormats.push_back(D3DFMT_R8G8B8);
    DeviceHolder device(options);
    const D3DCOLOR c = D3DCOLOR_ARGB(0x80, 0xFF, 0x40, 0x00);  // a, r, g, b
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_X8R8G8B8), (Bytes{0x00, 0x40, 0xFF, 0xFF}));
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_R8G8B8), (Bytes{0x00, 0x40, 0xFF}));
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_A8B8G8R8), (Bytes{0xFF, 0x40, 0x00, 0x80}));
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_A8), (Bytes{0x80}));
    // 16-bit words, little-endian: red 31 (or 15), green 64/255 x 63 = 15.8 -> 16 (x 31 = 7.8 -> 8,
    // x 15 = 3.8 -> 4), alpha 128/255 -> 1 bit set, x 15 = 7.5 -> 8; unused bits set.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_R5G6B5), (Bytes{0x00, 0xFA}));
    // Alpha bit 0x8000, red 31 x 1024 = 0x7C00 and green 8 x 32 = 0x0100 add up to 0xFD00.
    // X1R5G5B5 gives the same word because its unused bit is set.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_A1R5G5B5), (Bytes{0x00, 0xFD}));
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_X1R5G5B5), (Bytes{0x00, 0xFD}));
    // The nibbles are alpha 8, red 15, green 4 and blue 0, so the word is 0x8F40; with the unused
    // nibble set it becomes 0xFF40.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_A4R4G4B4), (Bytes{0x40, 0x8F}));
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_X4R4G4B4), (Bytes{0x40, 0xFF}));
    // Luminance 0.2125 x 255 + 0.7154 x 64 = 99.97 -> 100.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_L8), (Bytes{100}));
    // Luminance is the low byte and alpha the high one.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_A8L8), (Bytes{100, 0x80}));
    // Signed channels: red 1.0 -> 127, green 0.25 -> 32.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_V8U8), (Bytes{127, 32}));
    // Red goes to u and green to v, as in V8U8. The third byte is 0 and not the luminance of 100
    // that L8 gets, and the unused fourth byte is 0 as well, unlike that of X8R8G8B8, which is
    // 0xFF.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_X8L8V8U8), (Bytes{127, 32, 0, 0}));
    // u = 15, v = 4 (0.25 x 15 = 3.75), l = 0.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_L6V5U5), (Bytes{0x8F, 0x00}));
    // Half floats: 1.0 = 0x3C00, 64/255 = 0x3404 (0.25098), 0 = 0, 128/255 = 0x3804.
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_A16B16G16R16F), (Bytes{0x00, 0x3C, 0x04, 0x34, 0x00, 0x00, 0x04, 0x38}));
    // The expected bytes are taken from a float 1.0, since R32F keeps red alone.
    float red = 1.0f;
    Bytes r32(4);
    std::memcpy(r32.data(), &red, 4);
    EXPECT_EQ(Convert(device.Get(), c, D3DFMT_R32F), r32);

    // Reading formats back: what each lacks reads as Direct3D defines it.
    IDirect3DTexture9 *l8 = nullptr, *argb = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &l8, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &argb, nullptr), D3D_OK);
    // Each luminance must come back in blue, green and red alike, with the missing alpha read as
    // 255.
    FillLevel(l8, 0, {0x33, 0xCC});
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(argb->LevelSurface(0), nullptr, nullptr, l8->LevelSurface(0), nullptr, nullptr,
                                         D3DX_FILTER_NONE, 0),
              D3D_OK);
    EXPECT_EQ(LevelBytes(argb, 0), (Bytes{0x33, 0x33, 0x33, 0xFF, 0xCC, 0xCC, 0xCC, 0xFF}));
    l8->Release();
    argb->Release();
}

TEST(D3DXConvert, ScalingFilters) {
    DeviceHolder device(Recording());
    IDirect3DTexture9 *big = nullptr, *small = nullptr, *larger = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 2, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &big, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &small, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(6, 3, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &larger, nullptr), D3D_OK);
    // Row 0 is 0, 100, 200, 40 and row 1 is 20, 60, 80, 0. The results below are worked out from
    // these two rows.
    FillLevel(big, 0, {0, 100, 200, 40, 20, 60, 80, 0});
    // Box: the average of each 2 x 2 block.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(small->LevelSurface(0), nullptr, nullptr, big->LevelSurface(0), nullptr,
                                         nullptr, D3DX_FILTER_BOX, 0),
              D3D_OK);
    // Left block: (0 + 100 + 20 + 60) / 4 = 45. Right block: (200 + 40 + 80 + 0) / 4 = 80.
    EXPECT_EQ(LevelBytes(small, 0), (std::vector<uint8_t>{45, 80}));
    // Point: the pixel under each destination centre.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(small->LevelSurface(0), nullptr, nullptr, big->LevelSurface(0), nullptr,
                                         nullptr, D3DX_FILTER_POINT, 0),
              D3D_OK);
    // Both axes shrink by 2, so the destination centre (0.5, 0.5) falls on source (1, 1), which is
    // 60, and (1.5, 0.5) falls on (3, 1), which is 0.
    EXPECT_EQ(LevelBytes(small, 0), (std::vector<uint8_t>{60, 0}));
    // None: copied without scaling; what the source does not cover is transparent black.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(larger->LevelSurface(0), nullptr, nullptr, big->LevelSurface(0), nullptr,
                                         nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    EXPECT_EQ(LevelBytes(larger, 0),
              (std::vector<uint8_t>{0, 100, 200, 40, 0, 0, 20, 60, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A destination rectangle changes only its pixels.
    RECT right = {1, 0, 2, 1};
    // Both pixels get a known value first, so the left one can be seen to stay 7.
    FillLevel(small, 0, {7, 7});
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(small->LevelSurface(0), nullptr, &right, big->LevelSurface(0), nullptr,
                                         nullptr, D3DX_FILTER_BOX, 0),
              D3D_OK);
    // The whole 4 x 2 source goes into the one pixel of the rectangle: 500 / 8 = 62.5, rounded up
    // to 63.
    EXPECT_EQ(LevelBytes(small, 0), (std::vector<uint8_t>{7, 63}));
    // The right edge of 5 lies beyond the source's width of 4; the call must refuse this and not
    // clamp it.
    RECT outside = {0, 0, 5, 1};
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(small->LevelSurface(0), nullptr, nullptr, big->LevelSurface(0), nullptr,
                                         &outside, D3DX_FILTER_BOX, 0),
              D3DERR_INVALIDCALL);
    for (IDirect3DTexture9 *t : {big, small, larger}) {
        t->Release();
    }
}

// DXT through libsquish: the round trip error is exactly libsquish's own for the same pixels.
TEST(D3DXConvert, DxtRoundTripsWithinLibsquishError) {
    DeviceHolder device(Recording());
    const UINT size = 32;
    // The same picture in two channel orders: red first for libsquish, blue first for the A8R8G8B8
    // texture. Both are written together so the errors are measured against equal pixels.
    std::vector<uint8_t> rgba(size * size * 4), bgra(size * size * 4);
    std::mt19937 random(7);
    for (UINT y = 0; y < size; ++y) {
        for (UINT x = 0; x < size; ++x) {
            uint8_t *p = &rgba[(y * size + x) * 4];
            // Smooth ramps in red and green with a little noise in blue are colours that blocks
            // can follow closely. Alpha is 255 in the left half and x x y modulo 256 in the right,
            // so row 0 is fully transparent from x = 16 on.
            p[0] = static_cast<uint8_t>(x * 8);
            p[1] = static_cast<uint8_t>(y * 8);
            p[2] = static_cast<uint8_t>(128 + random() % 32);
            p[3] = static_cast<uint8_t>(x < 16 ? 255 : (x * y) % 256);
            uint8_t *q = &bgra[(y * size + x) * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        }
    }
    IDirect3DTexture9 *source = nullptr, *back = nullptr;
    ASSERT_EQ(device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &back, nullptr), D3D_OK);
    FillLevel(source, 0, bgra);
    for (auto [format, flags] : {std::pair<D3DFORMAT, int>{D3DFMT_DXT1, squish::kDxt1},
                                 {D3DFMT_DXT3, squish::kDxt3},
                                 {D3DFMT_DXT5, squish::kDxt5}}) {
        IDirect3DTexture9 *compressed = nullptr;
        ASSERT_EQ(device->CreateTexture(size, size, 1, 0, format, D3DPOOL_MANAGED, &compressed, nullptr), D3D_OK);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(compressed->LevelSurface(0), nullptr, nullptr, source->LevelSurface(0),
                                             nullptr, nullptr, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        std::vector<uint8_t> blocks = LevelBytes(compressed, 0);
        ASSERT_EQ(blocks.size(), D3D9LevelSize(format, size, size));
        double colourError = 0, alphaError = 0;
        // libsquish decodes the layer's blocks itself and compares them with the source. As the
        // layer's own decoder is measured on the same blocks below, a difference between the two
        // figures points to decoding and not to encoding.
        squish::ComputeMSE(rgba.data(), size, size, blocks.data(), flags | squish::kColourClusterFit, colourError,
                           alphaError);
        // Decompress through the layer and measure the same error.
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(back->LevelSurface(0), nullptr, nullptr, compressed->LevelSurface(0),
                                             nullptr, nullptr, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        std::vector<uint8_t> decoded = LevelBytes(back, 0);
        double ourColour = 0, ourAlpha = 0;
        for (size_t i = 0; i < size * size; ++i) {
            for (int c = 0; c < 3; ++c) {
                // The decoded pixels are blue first and the source red first, so channel c is
                // found at 2 - c: red, c = 0, is byte 2.
                double d = static_cast<double>(decoded[i * 4 + 2 - c]) - rgba[i * 4 + c];
                ourColour += d * d;
            }
            double a = static_cast<double>(decoded[i * 4 + 3]) - rgba[i * 4 + 3];
            ourAlpha += a * a;
        }
        ourColour /= size * size;
        ourAlpha /= size * size;
        // The sum over three channels is divided by 3 to match the per-channel mean that libsquish
        // reports. The margin is half a unit plus 5 percent: an error of 20 allows 1.5 either way.
        EXPECT_NEAR(ourColour / 3.0, colourError, 0.5 + colourError * 0.05) << D3D9GetFormatInfo(format)->name;
        if (format != D3DFMT_DXT1) {
            // DXT1 makes pixels below half alpha transparent black, so only the others keep
            // their colour closely.
            EXPECT_NEAR(ourAlpha, alphaError, 0.5 + alphaError * 0.05);
            // The comparisons above would also hold for badly made blocks, since both sides
            // measure the same ones. This bound tests the encoder: a mean square below 100 is a
            // typical deviation of under 10 steps out of 255.
            EXPECT_LT(colourError, 100.0);
        } else {
            EXPECT_EQ(decoded[(0 * size + 20) * 4 + 3], 0);    // alpha 0 at (20, 0): transparent
            EXPECT_EQ(decoded[(31 * size + 4) * 4 + 3], 255);  // opaque stays opaque
        }
        compressed->Release();
    }
    source->Release();
    back->Release();
}

// DXT blocks made and read on the calling thread alone: libsquish's whole-image calls (whose
// OpenMP team spins on every core after each call) make the reference bytes, and the layer gives
// exactly those, for images whose sides are and are not whole blocks, without starting a team.
TEST(D3DXConvert, DxtBlocksMatchLibsquishWithoutAnOpenMpTeam) {
    struct Size {
        UINT width, height;
    };
    // 3 x 5 needs 1 x 2 blocks and 13 x 7 needs 4 x 2, so blocks at the right and bottom edges are
    // partly outside the image and must be filled as libsquish fills them.
    for (Size size : {Size{1, 1}, Size{4, 4}, Size{3, 5}, Size{13, 7}, Size{64, 32}}) {
        std::vector<uint8_t> rgba(size_t(size.width) * size.height * 4);
        // The seed depends on the size, 13 x 131 + 7 = 1710 for 13 x 7, so each size has its own
        // repeatable pixels, shared by its three formats.
        std::mt19937 random(size.width * 131 + size.height);
        // About a third of the alpha values are forced to 255 and the rest are random, which mixes
        // opaque, partly transparent and nearly clear pixels within blocks.
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? (random() % 3 == 0 ? 255 : random() % 256) : random() % 256);
        for (auto [format, flags] : {std::pair<D3DFORMAT, int>{D3DFMT_DXT1, squish::kDxt1},
                                     {D3DFMT_DXT3, squish::kDxt3},
                                     {D3DFMT_DXT5, squish::kDxt5}}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                         D3D9GetFormatInfo(format)->name);
            // The counter covers the whole process and other tests may have raised it already, so
            // the checks compare against its value here and not against zero.
            const int teamsBefore = gOpenMpTeams.load();
            std::vector<uint8_t> ours;
            ASSERT_TRUE(D3DXCompressBlocks(rgba.data(), size.width, size.height, format, ours));
            D3DXFloatImage decoded;
            const RECT whole = {0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
            // The pitch is that of a row of blocks, as the input is still compressed; the
            // rectangle asks for the whole image in pixels.
            ASSERT_TRUE(D3DXDecodePixels(format, ours.data(), D3D9RowPitch(format, size.width), size.width,
                                         size.height, whole, decoded));
            // This has to stand before the libsquish calls below, which start teams of their own.
            EXPECT_EQ(gOpenMpTeams.load(), teamsBefore) << "no OpenMP team started";

            // libsquish rounds the sides up to whole blocks: 13 x 7 takes 8 blocks, so 64 bytes in
            // DXT1 and 128 in DXT3 or DXT5.
            std::vector<uint8_t> reference(static_cast<size_t>(
                squish::GetStorageRequirements(int(size.width), int(size.height), flags)));
            squish::CompressImage(rgba.data(), int(size.width), int(size.height), reference.data(),
                                  flags | squish::kColourClusterFit);
            // Without this counter-check, an entry point that was never called would leave the
            // count still and let the check above pass for nothing.
            EXPECT_GT(gOpenMpTeams.load(), teamsBefore) << "the count sees libsquish's own teams";
            EXPECT_EQ(ours, reference);
            std::vector<uint8_t> pixels(rgba.size());
            squish::DecompressImage(pixels.data(), int(size.width), int(size.height), reference.data(), flags);
            ASSERT_EQ(decoded.rgba.size(), pixels.size());
            // The floats are compared exactly: the layer must turn each 8-bit channel into the
            // same quotient by 255. ASSERT stops at the first wrong channel, as a 64 x 32 image
            // would otherwise report up to 8192 of them.
            for (size_t i = 0; i < pixels.size(); ++i)
                ASSERT_EQ(decoded.rgba[i], pixels[i] / 255.0f) << "channel " << i;
        }
    }
}

// A load from a whole surface (or file) into a whole surface of the same format and size moves
// the bytes as they are: DXT blocks no encoder would make come through bit for bit. A scaled or
// converted load decodes and encodes.
TEST(D3DXConvert, LoadsOfOneFormatAndSizeCopyTheBytes) {
    DeviceHolder device(Recording());
    IDirect3DTexture9 *from = nullptr, *to = nullptr, *wide = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &from), D3D_OK);
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &to), D3D_OK);
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 16, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &wide), D3D_OK);
    // Blocks whose endpoints are in the "wrong" order with unused index patterns.
    std::vector<uint8_t> blocks(32);
    // The cast wraps the values at 256. The first block starts with 11, 48, 85, 122, so its
    // endpoints are 0x300B and 0x7A55; the first being the smaller selects DXT1's three-colour
    // mode. The 32 bytes are the four blocks of an 8 x 8 level.
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<uint8_t>(i * 37 + 11);
    FillLevel(from, 0, blocks);
    // The default filter is asked for here, yet equal sizes and formats must still lead to a plain
    // copy.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(to->LevelSurface(0), nullptr, nullptr, from->LevelSurface(0), nullptr, nullptr,
                                         D3DX_DEFAULT, 0),
              D3D_OK);
    EXPECT_EQ(LevelBytes(to, 0), blocks);
    ID3DXBuffer *file = nullptr;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&file, D3DXIFF_DDS, from->LevelSurface(0), nullptr, nullptr), D3D_OK);
    // Cleared first, or the blocks left by the surface copy would make the file load look right
    // even if it wrote nothing.
    FillLevel(to, 0, std::vector<uint8_t>(32, 0));
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(to->LevelSurface(0), nullptr, nullptr, file->GetBufferPointer(),
                                              file->GetBufferSize(), nullptr, D3DX_FILTER_NONE, 0, nullptr),
              D3D_OK);
    EXPECT_EQ(LevelBytes(to, 0), blocks);
    file->Release();
    // Scaled into a wider surface: decoded, stretched, encoded again.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(wide->LevelSurface(0), nullptr, nullptr, from->LevelSurface(0), nullptr, nullptr,
                                         D3DX_DEFAULT, 0),
              D3D_OK);
    EXPECT_NE(LevelBytes(wide, 0).size(), blocks.size());
    from->Release();
    to->Release();
    wide->Release();
}

TEST(D3DXFilter, BoxMipsWithAndWithoutSrgb) {
    DeviceHolder device(Recording());
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(texture->GetLevelCount(), 2u);
    // Black and white on the diagonals: each row and column averages to the same grey. The mean of
    // 127.5 rounds up to 128 in level 1, and alpha stays 255.
    FillLevel(texture, 0, {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255});
    ASSERT_EQ(D3DXFilterTexture(texture, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
    EXPECT_EQ(LevelBytes(texture, 1), (std::vector<uint8_t>{128, 128, 128, 255}));
    // In linear light the average of black and white is 0.5, which sRGB encodes as 188.
    ASSERT_EQ(D3DXFilterTexture(texture, nullptr, 0, D3DX_FILTER_BOX | D3DX_FILTER_SRGB), D3D_OK);
    // 0.5 encodes to 1.055 x 0.5^(1/2.4) - 0.055 = 0.7354, and times 255 that is 187.5, rounded to
    // 188. Alpha is 255 in all four pixels and must come out so. The call starts from level 0
    // again and overwrites the 128 of the first pass.
    EXPECT_EQ(LevelBytes(texture, 1), (std::vector<uint8_t>{188, 188, 188, 255}));
    // Levels are 0 and 1, so source level 2 does not exist.
    EXPECT_EQ(D3DXFilterTexture(texture, nullptr, 2, D3DX_FILTER_BOX), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXFilterTexture(texture, nullptr, 0, 9), D3DERR_INVALIDCALL);
    texture->Release();
}

TEST(D3DXCreate, TextureFallsBackToAFormatTheDeviceTakes) {
    DeviceOptions options = Recording();
    // The list is replaced, not extended: with two formats left, each request below has to fall
    // back to one of them.
    options.profile.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
    DeviceHolder device(options);
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 64, 32, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    // R8G8B8 has no alpha, so it goes to X8R8G8B8 and not to the format that has alpha; DXT5 below
    // needs alpha and goes to A8R8G8B8.
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    texture->Release();
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 64, 32, D3DX_DEFAULT, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &texture), D3D_OK);
    EXPECT_EQ(texture->Format(), D3DFMT_A8R8G8B8);
    // The longer side decides the chain: 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(texture->GetLevelCount(), 7u);
    texture->Release();
    // Sides of 0 are not an error here; they give the default side of 256. L8 has no alpha either
    // and falls back like R8G8B8.
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 0, 0, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &texture), D3D_OK);
    EXPECT_EQ(texture->Width(), 256u);
    EXPECT_EQ(texture->Format(), D3DFMT_X8R8G8B8);
    texture->Release();
    // DXT sizes round up to whole blocks.
    DeviceHolder full(Recording());
    // This second device keeps the unchanged profile, so DXT1 is created as asked and 5 x 6 rounds
    // up to 8 x 8, two blocks each way.
    ASSERT_EQ(D3DXCreateTexture(full.Get(), 5, 6, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture), D3D_OK);
    EXPECT_EQ(texture->Width(), 8u);
    EXPECT_EQ(texture->Height(), 8u);
    texture->Release();
    ASSERT_EQ(D3DXCreateTexture(full.Get(), 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &texture),
              D3D_OK);
    EXPECT_EQ(texture->Format(), D3DFMT_R32F);
    texture->Release();
    EXPECT_EQ(D3DXCreateTexture(nullptr, 16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3DERR_INVALIDCALL);
}

// A render target (the back buffer) is read and written by D3DX through the device: the
// capture path of the save-game thumbnail and the copy of a texture onto the back buffer.
TEST(D3DXConvert, RenderTargetsAreReadAndWritten) {
    DeviceHolder device;
    // One solid colour makes the scaled result independent of how the filter weighs its samples,
    // so exact values can be expected below.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 10, 200, 30), 1.0f, 0), D3D_OK);
    IDirect3DSurface9 *back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    IDirect3DTexture9 *thumbnail = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &thumbnail), D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(thumbnail->LevelSurface(0), nullptr, nullptr, back, nullptr, nullptr,
                                         D3DX_FILTER_LINEAR, 0),
              D3D_OK);
    // The pixels are blue first, so the cleared red 10, green 200, blue 30 read as 30, 200, 10.
    std::vector<uint8_t> pixels = LevelBytes(thumbnail, 0);
    EXPECT_EQ(pixels[0], 30);
    EXPECT_EQ(pixels[1], 200);
    EXPECT_EQ(pixels[2], 10);
    // And back: a texture drawn into the back buffer's top-left corner.
    IDirect3DTexture9 *tile = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tile, nullptr), D3D_OK);
    FillLevel(tile, 0, std::vector<uint8_t>(16, 0xEE));
    RECT corner = {0, 0, 2, 2};
    // Here the back buffer is the destination, and the rectangle limits the write to 2 x 2 pixels.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(back, nullptr, &corner, tile->LevelSurface(0), nullptr, nullptr,
                                         D3DX_FILTER_NONE, 0),
              D3D_OK);
    Image frame = ReadBackBuffer(device.Get());
    // (1, 1) is the last pixel inside the rectangle and must have the tile's value; (2, 2) is the
    // first one diagonally outside and must still have the cleared green.
    EXPECT_EQ(frame.At(1, 1)[0], 0xEE);
    EXPECT_EQ(frame.At(2, 2)[1], 200);
    // GetBackBuffer handed out a reference of its own, which is given back here, before the
    // DeviceHolder goes out of scope.
    back->Release();
    thumbnail->Release();
    tile->Release();
}

}  // namespace
