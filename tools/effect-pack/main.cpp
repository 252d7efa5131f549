// effect-pack: makes effect binaries ("k7fxb") from text manifests, with the engine's own writer:
//
//   effect-pack SOURCE... OUTPUT_FOLDER
//
// A SOURCE is a manifest file or a folder whose "*.effects.txt" files are all read (EffectPack.h
// describes the manifest and its shader sources, which MojoShader's assembler turns into
// bytecode). Every effect of every manifest is written into OUTPUT_FOLDER as its variant's file
// name ("Simple.k7fxb", "NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb"), stamped with the
// effect state CRC of this build. Exits non-zero (with a message naming the file and line) on
// any manifest it cannot read or convert, and when two effects would write the same file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "EffectPack.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The manifests a SOURCE names; false (with a message) when it is a folder that cannot be read.
bool ManifestsOf(const fs::path &source, std::vector<fs::path> &manifests) {
    manifests.clear();
    std::error_code error;
    if (!fs::is_directory(source, error)) {
        manifests.push_back(source);
        return true;
    }
    std::vector<tool_files::Entry> entries;
    std::string problem;
    if (!tool_files::ListFolder(source.string(), false, entries, problem)) {
        std::fprintf(stderr, "effect-pack: cannot read %s\n", problem.c_str());
        return false;
    }
    for (const tool_files::Entry &entry : entries)
        if (!entry.folder && EndsWith(entry.path, ".effects.txt"))
            manifests.push_back(source / entry.path);
    return true;
}

int Run(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: effect-pack SOURCE... OUTPUT_FOLDER\n");
        return 2;
    }
    // The effects are written through the engine's file layer, which must name by the folder's
    // path the folder the system names.
    fs::path output;
    std::string unusable;
    if (!tool_files::EnginePath(argv[argc - 1], true, output, unusable)) {
        std::fprintf(stderr, "effect-pack: %s\n", unusable.c_str());
        return 1;
    }
    std::error_code error;
    fs::create_directories(output, error);
    if (error) {
        std::fprintf(stderr, "effect-pack: cannot make %s\n", output.c_str());
        return 1;
    }
    // A write stopped halfway leaves no temporary in the folder.
    tool_temporaries::WatchWrites(output.string());
    InitializeAllMetaClassDescriptions();
    FileSysBase fileSystem;
    K7EffectManager::Create();

    bool ok = true;
    std::set<std::string> written;
    for (int i = 1; i < argc - 1; ++i) {
        std::vector<fs::path> manifests;
        if (!ManifestsOf(argv[i], manifests))
            ok = false;
        for (const fs::path &manifest : manifests) {
            std::string text, problem;
            if (!tool_files::ReadFile(manifest.string(), text, problem)) {
                std::fprintf(stderr, "effect-pack: cannot read %s\n", problem.c_str());
                ok = false;
                continue;
            }
            std::vector<std::unique_ptr<K7EffectBinary>> binaries;
            std::string message;
            if (!effect_pack::ParseManifest(text, manifest.parent_path(), binaries, message)) {
                std::fprintf(stderr, "effect-pack: %s: %s\n", manifest.c_str(), message.c_str());
                ok = false;
                continue;
            }
            for (const std::unique_ptr<K7EffectBinary> &binary : binaries) {
                const std::string name = K7EffectManager::GetVariantFileName(
                                             binary->mEffectType, binary->mEffectFeatures, binary->mEffectVariance)
                                             .c_str();
                if (!written.insert(name).second) {
                    std::fprintf(stderr, "effect-pack: %s: a second effect writes %s\n", manifest.c_str(), name.c_str());
                    ok = false;
                    continue;
                }
                if (!tool_files::IsReplaceableOutput((output / name).string(), problem)) {
                    std::fprintf(stderr, "effect-pack: %s\n", problem.c_str());
                    ok = false;
                    continue;
                }
                if (effect_pack::WriteBinary(*binary, output).empty()) {
                    std::fprintf(stderr, "effect-pack: cannot write %s\n", (output / name).c_str());
                    ok = false;
                }
            }
        }
    }
    K7EffectManager::Shutdown();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
