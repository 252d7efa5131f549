// The pieces of the fuzz-seeds tool: each writes the seeds of a few targets through Put. All of
// them write their files with the engine's own writers into the one memory file system of the
// process (MetaFuzz::Files(), with the game data and Tool roots on its memory directory "M:\\").
// Invariant: no clock and no randomness but fixed seeds, so the output depends only on the sources.
#pragma once

#include <functional>
#include <string>
#include <vector>

class MetaStream;
namespace metastream_test {
struct MemoryFileSystem;
}

namespace fuzz_seeds {

// Writes one seed file, fuzz/corpus/TARGET/NAME.
void Put(const std::string &target, const std::string &name, const std::string &bytes);

// Fails the tool: a seed that cannot be made is a broken writer or a changed input layout.
void Fail(const std::string &what);

// A folder of the tool's own in TMPDIR, removed when it goes, and when the tool ends however it
// ends (tools/ToolTemporaries.h); fails the tool when it cannot be made.
struct TempFolder {
    std::string mPath;
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
};

// The whole file at `path` (a source of the repository or a file a generator wrote); fails the
// tool, naming the file and why, when it cannot be read.
std::string ReadSource(const std::string &path);

// The one file system of the process.
metastream_test::MemoryFileSystem &Files();

// The body of a meta stream file in the plain form (after magic and class table).
std::string PlainBody(const std::string &file);

// A memory file "M:\\NAME" written by `write` through a meta stream, scrambled or plain; answers
// the whole file.
std::string WriteStream(const std::string &name, bool scrambled, const std::function<int(MetaStream &)> &write);

// An archive of the files made by the engine's builder (data mode 1 or 2, enciphered or not).
struct ArchivedFile {
    std::string mName;
    std::string mFolder; // below the game data root, "" or ending in '\\'
    std::string mBytes;
};
std::string BuildArchive(const std::vector<ArchivedFile> &files, int mode, int blockKB, bool encrypted);

// The pieces, in the order main runs them. RegisteredTypeSeeds runs first: the target lists the
// registered types in the order the start-up registration leaves them, before anything else is
// described.
void RegisteredTypeSeeds();
void ArchiveSeeds();
void GraphicsSeeds();
void ResourceFileSeeds();
// The game folder, the script loader and the player's files (REPOSITORY_ROOT for the demo's
// sources).
void StartupFileSeeds(const std::string &root);
void AnimationSeeds();
// The skeleton reader's seeds, from the generator's sample skeletons (SkeletonSeeds.cpp).
void SkeletonSeeds();
// The effect binaries the packer makes of the demo's effects (REPOSITORY_ROOT for its sources).
void EffectSeeds(const std::string &root);
// The walk-box reader's seeds, from the generator's test meshes in the folder its "cases" command
// wrote (WalkBoxSeeds.cpp).
void WalkBoxSeeds(const std::string &generatedCases);
// The script-library target's encoded calls (ScriptLibrarySeeds.cpp).
void ScriptLibrarySeeds();
// The manifest target's manifests, written by the resource script functions (ScriptLibrarySeeds.cpp).
void ManifestSeeds();
// "d3dtx" files made on a recording device (TextureSeeds.cpp).
void TextureSeeds();
// "font" files made on a recording device, the generator's box font and font-tool's fonts
// (FontSeeds.cpp).
void FontSeeds(const std::string &generatedCases, const std::string &fontTool);
// "langdb" files made by the engine's writer, and the generator's case bodies and demo databases
// from the folders its "cases" and "langdb-demo" commands wrote (LanguageSeeds.cpp).
void LanguageSeeds(const std::string &generatedCases, const std::string &demoBodies);
// "d3dmesh" files made on a recording device from mesh-tool sources, some with streams the test
// encoder compressed (MeshSeeds.cpp; REPOSITORY_ROOT for the demo's crate).
void MeshSeeds(const std::string &root);
// The actor-map, style-guide and style-map files (our writer's and the generator's bodies of
// tools/generators/acting_resources.py) and the demo's line texts (ActingSeeds.cpp; REPOSITORY_ROOT
// for the demo's sources).
void ActingSeeds(const std::string &root);
// Short sounds of every kind the sound layer decodes, from the sound tool (SoundSeeds.cpp).
void SoundSeeds();
void MovieSeeds();
// The launcher's page texts (the demo's pages, REPOSITORY_ROOT) and download addresses
// (LauncherSeeds.cpp).
void LauncherSeeds(const std::string &root);
// Graph dialogs and dialog-system settings our writer makes (DialogSeeds.cpp).
void DialogSeeds();

} // namespace fuzz_seeds
