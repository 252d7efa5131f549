// texture-tool: makes a "d3dtx" texture file from a PNG image with the engine's own creation,
// compression and writer:
//
//   texture-tool [OPTIONS] IMAGE.png OUTPUT.d3dtx
//
//   --compress     DXT1 for an opaque image, DXT5 for one with alpha (the engine's Compress)
//   --mips         mip-mapped: the chain is made when the texture loads
//   --embed-mips   the mip levels are made now and stored in the file
//   --alpha        keep an alpha channel even when every pixel is opaque
//   --encrypt      the image's leading blocks go through the engine's cipher
//   --grid         store the pixels as the grid scripts query (colours and collisions)
//   --name NAME    the texture's name (default: the output file's name)
//
// The image has alpha when a pixel is not opaque (or with --alpha); its alpha mode is "no alpha",
// "alpha test" (every alpha 0 or 255) or "alpha blend". The texture is made on the graphics
// layer's recording device, which keeps every managed texture in memory, so no display or GL is
// needed. Exits non-zero (with a message) when the image cannot be read or the file written.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3DX/D3DXImageFile.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    bool compress = false;
    bool mips = false;
    bool embedMips = false;
    bool alpha = false;
    bool encrypt = false;
    bool grid = false;
    std::string name;
    std::string input;
    std::string output;
};

int Usage() {
    std::fprintf(stderr, "usage: texture-tool [--compress] [--mips] [--embed-mips] [--alpha] [--encrypt] [--grid] "
                         "[--name NAME] IMAGE.png OUTPUT.d3dtx\n");
    return 2;
}

bool ParseArguments(int argc, char **argv, Options &options) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compress")
            options.compress = true;
        else if (arg == "--mips")
            options.mips = true;
        else if (arg == "--embed-mips")
            options.mips = options.embedMips = true;
        else if (arg == "--alpha")
            options.alpha = true;
        else if (arg == "--encrypt")
            options.encrypt = true;
        else if (arg == "--grid")
            options.grid = true;
        else if (arg == "--name" && i + 1 < argc)
            options.name = argv[++i];
        else if (arg.rfind("--", 0) == 0)
            return false;
        else
            files.push_back(arg);
    }
    if (files.size() != 2)
        return false;
    options.input = files[0];
    options.output = files[1];
    if (options.name.empty())
        options.name = fs::path(options.output).filename().string();
    return true;
}

bool MakeTexture(const Options &options, const std::vector<uint8_t> &rgba, UINT width, UINT height, K7Texture &texture) {
    bool translucent = false, partial = false;
    for (size_t i = 3; i < rgba.size(); i += 4) {
        translucent = translucent || rgba[i] != 255;
        partial = partial || (rgba[i] != 0 && rgba[i] != 255);
    }
    const bool alpha = options.alpha || translucent;
    texture.Create(static_cast<int32_t>(width), static_cast<int32_t>(height), alpha, options.mips);
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
    if (bits == nullptr)
        return false;
    // The texture's format is A8R8G8B8 or X8R8G8B8: blue, green, red, alpha.
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const uint8_t *from = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            uint8_t *to = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x) * 4;
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = alpha ? from[3] : 255;
        }
    texture.Unlock(0);
    if (options.embedMips)
        texture.GenerateMipMaps();
    texture.mAlphaMode = !alpha ? K7Texture::eTxNoAlpha : partial ? K7Texture::eTxAlphaBlend : K7Texture::eTxAlphaTest;
    if (options.compress)
        texture.Compress();
    texture.mbEmbedMipMaps = options.embedMips;
    texture.mbEncrypted = options.encrypt;
    texture.mName = String(options.name.c_str());
    texture.mImportName = String(fs::path(options.input).filename().string().c_str());
    if (options.grid) {
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint32_t(rgba[i * 4 + 3]) << 24 | uint32_t(rgba[i * 4]) << 16 | uint32_t(rgba[i * 4 + 1]) << 8 |
                        rgba[i * 4 + 2];
        if (!texture.SetGrid(static_cast<int32_t>(width), static_cast<int32_t>(height), pixels.data()))
            return false;
        texture.mTextureDataFormats.mFlags |= K7Texture::eDataGrid;
    }
    return texture.GetD3DTexture() != nullptr;
}

int Run(int argc, char **argv) {
    Options options;
    if (!ParseArguments(argc, argv, options))
        return Usage();
    std::string file, error;
    if (!tool_files::ReadFile(options.input, file, error)) {
        std::fprintf(stderr, "texture-tool: cannot read %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> rgba;
    UINT width = 0, height = 0;
    if (!D3DXReadPng(file.data(), file.size(), rgba, width, height, error)) {
        std::fprintf(stderr, "texture-tool: %s is not a PNG image we read: %s\n", options.input.c_str(), error.c_str());
        return 1;
    }

    fs::path output;
    std::string problem;
    if (!tool_files::PrepareOutput(options.output, output, problem)) {
        std::fprintf(stderr, "texture-tool: %s\n", problem.c_str());
        return 1;
    }

    // The meta stream writes through the file system: the output's folder is mounted in it (the
    // engine's sweep of dead writers' leftovers off: the tool changes nothing there but its file).
    InitializeAllMetaClassDescriptions();
    FileSysBase fileSystem;
    std::error_code made;
    fs::create_directories(output.parent_path(), made);
    tool_temporaries::WatchWrite(output.string());
    auto *folder = new DirectoryWin32();
    folder->Initialize(String((output.parent_path().string() + "/").c_str()), false, FileSys_Directory::eFlagKeepLeftovers);
    fileSystem.AddDirectory(folder, true);

    bool ok = RenderDevice::CreateRecording();
    if (!ok)
        std::fprintf(stderr, "texture-tool: the recording device could not be made\n");
    {
        K7Texture texture;
        if (ok && !MakeTexture(options, rgba, width, height, texture)) {
            std::fprintf(stderr, "texture-tool: the texture of %s could not be made\n", options.input.c_str());
            ok = false;
        }
        if (ok) {
            MetaStream stream;
            ok = stream.Open(String(output.string().c_str()), MetaStream::eMetaStream_Write) &&
                 PerformMetaSerialize(&texture, &stream) == eMetaOpSucceed;
            ok = stream.Close() && ok;
            if (!ok)
                std::fprintf(stderr, "texture-tool: cannot write %s\n", options.output.c_str());
        }
    }
    RenderDevice::Shutdown();
    fileSystem.RemoveDirectoryA(folder);
    delete folder;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
