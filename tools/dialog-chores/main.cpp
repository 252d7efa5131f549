// dialog-chores: generates the chores of classic dialog exchanges from their lines, with the
// engine's own generation, in a folder of game data (the demo's staging folder when it is packed).
//
//   dialog-chores FOLDER --language NAME.langdb --actors NAME.aam [--add CHORE=EXTRA]... DIALOG.dlg...
//
// FOLDER is the game data: the dialogs, the language database that holds their lines, the
// actor-to-agent map, the style guides and the voices are found there, and each generated chore
// is written there under the name its exchange gives (a chore that does not exist yet starts
// empty). Exchanges without a chore name are left alone. Each --add then copies the resources
// and agents of the chore EXTRA (one of the folder's, such as a mood track for a listener) into
// the generated chore CHORE, after its lines: an agent CHORE already has plays the copied
// resources too, and the chore lasts at least as long as they do. The engine's console lines go
// to standard error; the exit status is 1 when a dialog does not load, a chore fails or an
// --add names a chore that does not load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreResource.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/ExchangeChoreGeneration.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Platform/Audio/Fmod.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Sound/SoundSystem.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: dialog-chores FOLDER --language NAME.langdb --actors NAME.aam [--add CHORE=EXTRA]... DIALOG.dlg...\n");
    return 2;
}

// The engine's name of a folder: its absolute path followed by '\\'.
String EngineFolder(const fs::path &folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    std::string text = (error ? folder : absolute).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return String((text + "\\").c_str());
}

// Writes an empty chore of that name into the folder, so that the generation has one to fill.
bool WriteEmptyChore(const String &folder, const String &name) {
    Chore chore;
    chore.mName = name;
    MetaStream stream;
    if (!stream.Open(folder + name, MetaStream::eMetaStream_Write))
        return false;
    if (PerformMetaSerialize(&chore, &stream) != eMetaOpSucceed)
        stream.SetFailed();
    return stream.Close();
}

// Copies every resource and agent of `extra` into `target` (see the file comment).
bool AddChoreContents(Chore &target, const Chore &extra) {
    const int base = target.GetNumResources();
    for (int i = 0; i < extra.GetNumResources(); ++i) {
        auto *copy = new (std::nothrow) ChoreResource(*extra.GetResource(i));
        if (copy == nullptr || !target.AddResource(copy))
            return false;
    }
    for (int a = 0; a < extra.GetNumAgents(); ++a) {
        const ChoreAgent *from = extra.GetChoreAgent(a);
        ChoreAgent *into = nullptr;
        const int found = target.FindAgent(from->GetAgentName());
        if (found >= 0) {
            into = target.GetChoreAgent(found);
        } else {
            auto *copy = new (std::nothrow) ChoreAgent(*from);
            if (copy == nullptr)
                return false;
            copy->mResources.Clear();
            if (!target.AddAgent(copy))
                return false;
            into = copy;
        }
        for (int r = 0; r < from->GetNumResources(); ++r)
            into->AddResourceIndex(base + from->GetResourceIndex(r));
    }
    if (extra.mLength > target.mLength)
        target.SetLength(extra.mLength);
    return true;
}

int Run(int argc, char **argv) {
    if (argc < 3)
        return Usage();
    fs::path folder;
    std::string language, actors;
    std::vector<std::string> dialogs;
    std::vector<std::pair<std::string, std::string>> additions;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc)
            language = argv[++i];
        else if (std::strcmp(argv[i], "--actors") == 0 && i + 1 < argc)
            actors = argv[++i];
        else if (std::strcmp(argv[i], "--add") == 0 && i + 1 < argc) {
            const std::string pair = argv[++i];
            const size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size())
                return Usage();
            additions.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        }
        else if (argv[i][0] == '-')
            return Usage();
        else
            dialogs.push_back(argv[i]);
    }
    if (language.empty() || actors.empty() || dialogs.empty())
        return Usage();
    // The game data and the tool's own folder are mounted in the engine's file layer, which must
    // name by their paths the folders the system names.
    std::string problem, toolPath;
    fs::path mountedTool;
    if (!tool_files::EnginePath(argv[1], true, folder, problem) || !tool_files::IsReadableFolder(folder, problem) ||
        !tool_temporaries::MakeFolder(tool_temporaries::TemporaryFolder(), "dialog-chores", toolPath, problem) ||
        !tool_files::EnginePath(toolPath, true, mountedTool, problem)) {
        std::fprintf(stderr, "dialog-chores: %s\n", problem.c_str());
        return 1;
    }
    toolPath = mountedTool.string();
    // The chores are written into the folder: a write stopped halfway leaves no temporary there.
    tool_temporaries::WatchWrites(folder.string());

    // The engine's errors and warnings reach the output.
    ConsoleOut().SetThreshold(0);
    int status = 0;
    {
        // The tool changes nothing in the folders it mounts but what it writes: the engine's
        // sweep of dead writers' leftovers is off.
        FileSysBase fileSystem;
        DirectoryWin32 tool;
        tool.Initialize(EngineFolder(toolPath), false, FileSys_Directory::eFlagKeepLeftovers);
        fileSystem.SetRootDirectory(FileSysBase::eRootTool, &tool);
        DirectoryWin32 data;
        data.Initialize(EngineFolder(folder), true, FileSys_Directory::eFlagKeepLeftovers);
        fileSystem.SetRootDirectory(FileSysBase::eRootGameData, &data);
        fileSystem.AddDirectory(&data, false);

        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        std::unique_ptr<ObjCacheMgr> cache(new ObjCacheMgr());
        // Voice lengths are read through the sound system, on its loopback device (no output).
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        const bool sound = SoundSystem::Initialize();
        GameEngine::CreateLivePreferences();
        if (PropertySet *prefs = GameEngine::GetPrefsSet()) {
            prefs->SetKeyValue<String>(Symbol("Actor to Agent Map"), String(actors.c_str()));
            // Look commands consult the style-guide override map; a game without one names none,
            // so the parse does not warn once per look command.
            String overrideMap;
            if (!prefs->GetKeyValue<String>(Symbol("Style Guide Override Map"), overrideMap, 1))
                prefs->SetKeyValue<String>(Symbol("Style Guide Override Map"), String());
        }
        LanguageDatabase::SetCurrent(String(language.c_str()));
        if (LanguageDatabase::GetCurrent() == nullptr) {
            std::fprintf(stderr, "dialog-chores: the language database %s does not load\n", language.c_str());
            status = 1;
        }

        for (size_t d = 0; d < dialogs.size() && status == 0; ++d) {
            Handle<DialogResource> handle{String(dialogs[d].c_str())};
            DialogResource *resource = handle.GetObject();
            if (resource == nullptr) {
                std::fprintf(stderr, "dialog-chores: %s does not load\n", dialogs[d].c_str());
                status = 1;
                continue;
            }
            for (auto &entry : resource->mResExchanges) {
                const String &name = entry.second->mhChore.GetObjectName();
                if (!name.empty() && !fileSystem.ExistFile(name) && !WriteEmptyChore(data.GetName(), name)) {
                    std::fprintf(stderr, "dialog-chores: cannot write %s\n", name.c_str());
                    status = 1;
                }
            }
            int generated = 0;
            const int failed = ExchangeChoreGeneration::GenerateAll(*resource, &generated);
            std::printf("dialog-chores: %s: %d chores generated, %d failed\n", dialogs[d].c_str(), generated, failed);
            if (failed > 0)
                status = 1;
        }

        for (size_t a = 0; a < additions.size() && status == 0; ++a) {
            Handle<Chore> target{String(additions[a].first.c_str())};
            Handle<Chore> extra{String(additions[a].second.c_str())};
            Chore *into = target.GetObject();
            const Chore *from = extra.GetObject();
            const char *failure = into == nullptr                   ? "the chore does not load"
                                  : from == nullptr                 ? "the added chore does not load"
                                  : !AddChoreContents(*into, *from) ? "no room"
                                  : !target.QuickSave()             ? "the chore cannot be saved"
                                                                    : nullptr;
            if (failure != nullptr) {
                std::fprintf(stderr, "dialog-chores: cannot add %s to %s: %s\n", additions[a].second.c_str(),
                             additions[a].first.c_str(), failure);
                status = 1;
                continue;
            }
            std::printf("dialog-chores: %s added to %s\n", additions[a].second.c_str(), additions[a].first.c_str());
        }

        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        cache->FlushAll();
        cache.reset();
        if (sound)
            SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        fileSystem.RemoveDirectoryA(&data);
        fileSystem.ClearRoots();
    }
    PlatformFolder::RemoveTree(toolPath.c_str());
    return status;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
