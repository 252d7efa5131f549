// mesh-tool: makes a "d3dmesh" file from a text source (MeshSource.h) with the engine's own
// buffers and writer, on the graphics layer's recording device (no display or GL needed):
//
//   mesh-tool SOURCE.mesh.txt OUTPUT.d3dmesh
//
// The mesh's name is the output file's name unless the source names it. Exits non-zero (with a
// message) when the source cannot be read or built, or the file cannot be written.
#include <cstdio>
#include <filesystem>
#include <string>

#include "Render/Device/D3DMesh.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"
#include "tools/mesh-tool/MeshSource.h"

namespace fs = std::filesystem;

namespace {

int Run(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mesh-tool SOURCE.mesh.txt OUTPUT.d3dmesh\n");
        return 2;
    }
    std::string source, problem;
    if (!tool_files::ReadFile(argv[1], source, problem)) {
        std::fprintf(stderr, "mesh-tool: cannot read %s\n", problem.c_str());
        return 1;
    }
    fs::path output;
    if (!tool_files::PrepareOutput(argv[2], output, problem)) {
        std::fprintf(stderr, "mesh-tool: %s\n", problem.c_str());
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
        std::fprintf(stderr, "mesh-tool: the recording device could not be made\n");
    if (ok) {
        // The triangle sets' texture handles are named through the object cache: without one
        // they stay null and the file would name no texture.
        ObjCacheMgr cache;
        D3DMesh mesh;
        std::string error;
        if (!mesh_tool::BuildMesh(source, output.filename().string(), mesh, error)) {
            std::fprintf(stderr, "mesh-tool: %s: %s\n", argv[1], error.c_str());
            ok = false;
        } else if (!mesh_tool::WriteMesh(mesh, output)) {
            std::fprintf(stderr, "mesh-tool: cannot write %s\n", argv[2]);
            ok = false;
        }
    }
    RenderDevice::Shutdown();
    fileSystem.RemoveDirectoryA(folder);
    delete folder;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
