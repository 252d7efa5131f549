// Test devices, the assembler, read-back and golden images.
#include "Platform/Graphics/GraphicsTestSupport.h"

#include <mojoshader.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/D3DX/D3DXImageFile.h"

namespace graphics_test {

namespace {

// Supports the graphics tests: it assembles shader text into tokens, creates Direct3D 9 devices,
// reads surfaces back as RGBA images and compares those with stored PNGs. Both assembler entry
// points end in one helper, which differs only in the symbols it is given. A test usually builds a
// DeviceHolder, draws through it, reads the back buffer while the holder is alive and hands the
// image to MatchesGolden. Assembler, device and read-back errors are recorded as non-fatal gtest
// failures, so the caller still gets a result, possibly an empty one, and runs on.
std::vector<DWORD> AssembleSymbols(const std::string &source, const MOJOSHADER_symbol *symbols, unsigned count) {
    const MOJOSHADER_parseData *data =
        MOJOSHADER_assemble(nullptr, source.data(), static_cast<unsigned>(source.size()), nullptr, 0, symbols, count,
                            nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<DWORD> tokens;
    if (data->error_count > 0) {
        ADD_FAILURE() << "assembler: " << (data->errors[0].error ? data->errors[0].error : "?") << "\n" << source;
    } else if (data->output && data->output_len > 0) {
        // The length is in bytes and a token takes four, so 20 bytes of output become 5 tokens.
        tokens.resize(static_cast<size_t>(data->output_len) / 4);
        std::memcpy(tokens.data(), data->output, tokens.size() * 4);
    }
    // The tokens and the error text belong to the parse data, so both must be copied or streamed
    // before this call.
    MOJOSHADER_freeParseData(data);
    return tokens;
}

}  // namespace

std::vector<DWORD> Assemble(const std::string &source) { return AssembleSymbols(source, nullptr, 0); }

std::vector<DWORD> AssembleWithArray(const std::string &source, const char *name, UINT firstRegister, UINT registers) {
    MOJOSHADER_symbol symbol;
    // Zeroing first leaves the fields not set below, such as the default value, null for the
    // assembler.
    std::memset(&symbol, 0, sizeof(symbol));
    symbol.name = name;
    symbol.register_set = MOJOSHADER_SYMREGSET_FLOAT4;
    symbol.register_index = firstRegister;
    symbol.register_count = registers;
    symbol.info.parameter_class = MOJOSHADER_SYMCLASS_VECTOR;
    symbol.info.parameter_type = MOJOSHADER_SYMTYPE_FLOAT;
    symbol.info.rows = 1;
    symbol.info.columns = 4;
    // The array is described as one four-float row per element, so elements and registers are
    // equal in number: a first register of 10 with 4 registers covers c10 to c13.
    symbol.info.elements = registers;
    return AssembleSymbols(source, &symbol, 1);
}

DeviceHolder::DeviceHolder(const DeviceOptions &options) {
    D3D9Configuration configuration;
    configuration.backend = options.backend;
    configuration.profile = options.profile;
    configuration.recorder = options.recorder;
    configuration.windowX = options.windowX;
    configuration.windowY = options.windowY;
    mpD3D = D3D9Create(configuration);
    mParameters.BackBufferWidth = options.width;
    mParameters.BackBufferHeight = options.height;
    mParameters.BackBufferFormat = D3DFMT_A8R8G8B8;
    mParameters.BackBufferCount = 1;
    mParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    mParameters.Windowed = TRUE;
    mParameters.EnableAutoDepthStencil = options.depth ? TRUE : FALSE;
    mParameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    mParameters.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
    // Present does not wait for the vertical retrace, so tests that draw many frames are not held
    // to the display's rate.
    mParameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    HRESULT hr = mpD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
                                     &mParameters, &mpDevice);
    // A failure here does not stop the constructor, so the device pointer can stay null; tests
    // check Get() and the destructor tests the pointer for that reason.
    EXPECT_EQ(hr, D3D_OK);
}

DeviceHolder::~DeviceHolder() {
    if (mpDevice) {
        // Release returns the references that remain. A test must therefore release its surfaces,
        // textures and queries before the holder goes out of scope.
        EXPECT_EQ(mpDevice->Release(), 0u) << "a test left an object alive";
    }
    mpD3D->Release();
}

Image ReadSurface(IDirect3DDevice9 *device, IDirect3DSurface9 *surface) {
    Image image;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(device->ReadSurfaceBytes(surface, bytes), D3D_OK);
    const D3DSURFACE_DESC &d = surface->Desc();
    EXPECT_TRUE(d.Format == D3DFMT_A8R8G8B8 || d.Format == D3DFMT_X8R8G8B8);
    image.width = d.Width;
    image.height = d.Height;
    // The new bytes are zero, so a failed read still yields an image of the right size, black and
    // transparent for A8R8G8B8.
    image.rgba.resize(static_cast<size_t>(d.Width) * d.Height * 4);
    // Both bounds are checked, so a short read leaves the rest of the image at zero. Pixels lie in
    // memory as B, G, R, A: the colour ARGB(255, 0, 0, 64) is stored as 64, 0, 0, 255 and comes
    // out as 0, 0, 64, 255.
    for (size_t i = 0; i + 3 < bytes.size() && i < image.rgba.size(); i += 4) {
        image.rgba[i + 0] = bytes[i + 2];
        image.rgba[i + 1] = bytes[i + 1];
        image.rgba[i + 2] = bytes[i + 0];
        // The X byte carries no meaning, so it is replaced by opaque alpha to keep the comparison
        // with a golden stable.
        image.rgba[i + 3] = d.Format == D3DFMT_X8R8G8B8 ? 0xFF : bytes[i + 3];
    }
    return image;
}

Image ReadBackBuffer(IDirect3DDevice9 *device) {
    IDirect3DSurface9 *back = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    Image image = ReadSurface(device, back);
    // GetBackBuffer added a reference, which would otherwise trip the count check in the holder's
    // destructor.
    back->Release();
    return image;
}

std::string DataPath(const std::string &relative) { return std::string(ENGINE_SOURCE_DIR) + "/tests/data/" + relative; }

bool SavePng(const Image &image, const std::string &path) {
    std::vector<uint8_t> file;
    if (!D3DXWritePng(image.rgba.data(), image.width, image.height, file)) {
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

bool LoadPng(const std::string &path, Image &image) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    std::string error;
    return D3DXReadPng(bytes.data(), bytes.size(), image.rgba, image.width, image.height, error);
}

::testing::AssertionResult MatchesGolden(const Image &image, const std::string &name) {
    std::string golden = DataPath("graphics/" + name + ".png");
    const char *update = std::getenv("ENGINE_UPDATE_GOLDENS");
    // Only the exact value "1" rewrites. In that mode nothing is compared, and the result depends
    // on the write alone.
    if (update && std::string(update) == "1") {
        if (!SavePng(image, golden)) {
            return ::testing::AssertionFailure() << "cannot write " << golden;
        }
        return ::testing::AssertionSuccess();
    }
    Image expected;
    if (!LoadPng(golden, expected)) {
        SavePng(image, name + ".actual.png");
        return ::testing::AssertionFailure() << "no golden image " << golden << " (frame saved as " << name
                                             << ".actual.png)";
    }
    // The loop below uses one index for both images, so equal sizes must be settled first.
    if (expected.width != image.width || expected.height != image.height) {
        return ::testing::AssertionFailure() << name << ": size " << image.width << "x" << image.height << " vs golden "
                                             << expected.width << "x" << expected.height;
    }
    size_t outliers = 0, pixels = static_cast<size_t>(image.width) * image.height;
    int worst = 0;
    for (size_t i = 0; i < pixels; ++i) {
        int difference = 0;
        for (int c = 0; c < 4; ++c) {
            // The bytes are promoted to int, so the difference may go negative before abs. The
            // worst of the four channels stands for the pixel.
            difference = std::max(difference, std::abs(image.rgba[i * 4 + c] - expected.rgba[i * 4 + c]));
        }
        worst = std::max(worst, difference);
        outliers += difference > kGoldenTolerance ? 1 : 0;
    }
    // The cast rounds the allowance down: a 64x64 frame has 4096 pixels, 0.2 percent is 8.192, so
    // 8 outliers pass and 9 fail. Frames under 500 pixels are allowed none.
    if (outliers > static_cast<size_t>(kGoldenOutliers * static_cast<double>(pixels))) {
        SavePng(image, name + ".actual.png");
        return ::testing::AssertionFailure() << name << ": " << outliers << " pixels differ by more than "
                                             << kGoldenTolerance << " (worst " << worst << "); frame saved as "
                                             << name << ".actual.png";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace graphics_test
