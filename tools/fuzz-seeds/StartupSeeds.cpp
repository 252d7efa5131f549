// Seeds of the targets that read what a start of the engine finds on disk: game_folder (archives
// from the engine's builder, global archives and an archive that names one as its parent, zips
// from minizip's writer, files with and without the checksum trailer the file system appends),
// script_loader (the demo game's scripts as text, as enciphered twins and as precompiled chunks)
// and player_files (the demo's install values, key files from the registry's own writer,
// preference sets from the engine's meta stream, icon files from the tests' icon writer). Every
// seed is a flags byte and records (fuzz/FuzzRecords.h).

#include <minizip/zip.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Blowfish.h"
#include "Core/Math/Vector2.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lauxlib.h"
#include "fuzz/FuzzRecords.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Platform/Window/IconFileWriter.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

using FuzzRecords::MakeRecord;

// --- game_folder -------------------------------------------------------------------------------

// A zip of the entries (name, bytes, stored rather than deflated) written by minizip's writer
// with fixed times, so the bytes depend only on the entries.
std::string Zip(const std::vector<std::tuple<std::string, std::string, bool>> &entries) {
    TempFolder folder;
    const std::string path = folder.mPath + "/seed.zip";
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        Fail("minizip cannot make " + path);
    for (const auto &[name, bytes, stored] : entries) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                                stored ? 0 : 9) != ZIP_OK ||
            zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK)
            Fail("minizip cannot add " + name);
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        Fail("minizip cannot finish " + path);
    return ReadSource(path);
}

// The bytes followed by the checksum trailer, appended by the file system itself.
std::string WithTrailer(const std::string &bytes) {
    metastream_test::MemoryFileSystem &files = Files();
    files.mDirectory.Put("trailer.bin", bytes);
    if (!files.mFileSystem.AppendChecksum("trailer.bin"))
        Fail("the file system did not append a checksum trailer");
    const std::string out = files.mDirectory.Get("trailer.bin");
    files.mDirectory.DeleteFile("trailer.bin");
    return out;
}

std::string Text(const char *what, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += std::string(what) + " line " + std::to_string(i) + "\n";
    return text;
}

void GameFolderSeeds() {
    // Kinds as the target names them: 0 global.qvarch, 1 global_ep2.qvarch, 2 menu_ep2.qvarch,
    // 3 scenes.qvarch, 4 pack.zip, 5 sub/deep.qvarch, 6 sub/more.zip, 7 trailer.bin.
    const std::string global = BuildArchive({{"shared.txt", "", "from the global archive\n"}, {"both.txt", "", "global\n"}}, 1, 64, false);
    const std::string globalEp2 = BuildArchive({{"ep2.txt", "ep2\\", Text("episode", 20)}}, 2, 1, false);
    const std::string menu = BuildArchive({{"own.txt", "", "the menu's own\n"}, {"both.txt", "menu\\", "menu\n"}}, 1, 64, false);
    const std::string scenes = BuildArchive({{"scene.txt", "scenes\\", Text("scene", 300)}, {"own.txt", "", "scenes\n"}}, 2, 4, true);
    const std::string deep = BuildArchive({{"deep.txt", "", Text("deep", 100)}}, 2, 1, false);
    const std::string pack = Zip({{"zipped.txt", Text("zipped", 50), false}, {"folder/deep.txt", "in a zip folder\n", true}});
    const std::string more = Zip({{"more.txt", "stored\n", true}, {"MORE.TXT", Text("later", 10), false}});
    const std::string trailer = WithTrailer(Text("checked", 8));
    std::string badTrailer = trailer;
    badTrailer.back() = static_cast<char>(badTrailer.back() ^ 1);

    Put("game_folder", "globals-and-parent", '\1' + MakeRecord(0, global) + MakeRecord(1, globalEp2) + MakeRecord(2, menu));
    Put("game_folder", "parent-not-mounted", '\0' + MakeRecord(0, global) + MakeRecord(2, menu));
    Put("game_folder", "blocks-enciphered", '\x21' + MakeRecord(3, scenes) + MakeRecord(5, deep));
    Put("game_folder", "zips", '\x40' + MakeRecord(4, pack) + MakeRecord(6, more));
    Put("game_folder", "trailer", '\0' + MakeRecord(7, trailer));
    Put("game_folder", "trailer-damaged", '\0' + MakeRecord(7, badTrailer));
    Put("game_folder", "plain-file", '\0' + MakeRecord(7, Text("no trailer", 3)));
    Put("game_folder", "everything",
        '\x03' + MakeRecord(0, global) + MakeRecord(1, globalEp2) + MakeRecord(2, menu) + MakeRecord(3, scenes) +
            MakeRecord(4, pack) + MakeRecord(5, deep) + MakeRecord(6, more) + MakeRecord(7, trailer));
}

// --- script_loader -----------------------------------------------------------------------------

int AppendChunk(lua_State *, const void *p, size_t n, void *ud) {
    static_cast<std::string *>(ud)->append(static_cast<const char *>(p), n);
    return 0;
}

std::string Enciphered(std::string bytes) {
    Blowfish cipher;
    cipher.Init();
    cipher.EncryptBuffer(bytes.data(), Blowfish::WholeBlockBytes(bytes.size()));
    return bytes;
}

void ScriptLoaderSeeds(const std::string &root) {
    // Kinds: 0 _boot.lua, 1 _boot.lenc, 2 demo_world.lua, 3 demo_world.lenc, 4 demo_story (the
    // module's plain file), 5 demo_story.lenc. Flag bit 0: the target enciphers the ".lenc"
    // records itself.
    const std::string boot = ReadSource(root + "/demo/scripts/_boot.lua");
    const std::string world = ReadSource(root + "/demo/scripts/demo_world.lua");
    const std::string story = ReadSource(root + "/demo/scripts/demo_story.lua");
    Put("script_loader", "demo-twins", '\1' + MakeRecord(1, boot) + MakeRecord(3, world) + MakeRecord(5, story));
    Put("script_loader", "demo-twins-stored", '\0' + MakeRecord(1, Enciphered(boot)) + MakeRecord(3, Enciphered(world)) +
                                                  MakeRecord(5, Enciphered(story)));
    Put("script_loader", "demo-plain", '\0' + MakeRecord(0, boot) + MakeRecord(2, world) + MakeRecord(4, story));
    Put("script_loader", "demo-mixed", '\1' + MakeRecord(0, "print('the plain file is not read')") + MakeRecord(1, boot) +
                                           MakeRecord(2, world) + MakeRecord(5, story));
    // Precompiled chunks, as the engine's own interpreter dumps them.
    lua_State *L = luaL_newstate();
    std::string worldChunk, storyChunk;
    if (luaL_loadbuffer(L, world.data(), world.size(), "=demo_world") != 0 || lua_dump(L, AppendChunk, &worldChunk) != 0)
        Fail("demo_world.lua does not compile");
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, story.data(), story.size(), "=demo_story") != 0 || lua_dump(L, AppendChunk, &storyChunk) != 0)
        Fail("demo_story.lua does not compile");
    lua_close(L);
    Put("script_loader", "demo-chunks", '\1' + MakeRecord(0, boot) + MakeRecord(3, worldChunk) + MakeRecord(4, storyChunk));
    // A module that does not compile, one that is missing, and a loader called with other names.
    Put("script_loader", "broken-module", '\0' + MakeRecord(0, boot) + MakeRecord(2, world) + MakeRecord(4, "return {Tell = "));
    Put("script_loader", "missing-module", '\1' + MakeRecord(1, boot) + MakeRecord(3, world));
    Put("script_loader", "loaders",
        '\1' + MakeRecord(1, "local f = loadfile('demo_world.lua') f() print(pcall(dofile, 'none.lua')) "
                             "print(pcall(require, '../escape')) return require('demo_story'), require('demo_story')") +
            MakeRecord(2, world) + MakeRecord(5, "return {Tell = function() end}"));
}

// --- player_files ------------------------------------------------------------------------------

// A property set's file as the engine writes it.
std::string PropFile(PropertySet &set) {
    return WriteStream("seed.prop", true, [&set](MetaStream &out) { return PerformMetaSerialize(&set, &out); });
}

// The registry's key file of the engine's key after the given writes, made by its own writer.
std::string KeyFile(const std::vector<std::pair<std::string, std::string>> &values) {
    TempFolder folder;
    const std::string previous = PlatformRegistry::GetLocation(PlatformRegistry::Root::eCurrentUser);
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, folder.mPath);
    for (const auto &[name, value] : values)
        if (PlatformRegistry::WriteString(PlatformRegistry::Root::eCurrentUser, "Software\\Quorvel Games\\krv\\", name, value) !=
            PlatformRegistry::Result::eOk)
            Fail("the registry did not write " + name);
    const std::string file = ReadSource(PlatformRegistry::GetKeyFilePath("Software\\Quorvel Games\\krv\\"));
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, previous);
    return file;
}

void PlayerFileSeeds(const std::string &root) {
    // Kinds: 0 install.reg, 1 the user's key file, 2 prefs.prop, 3 prefs.prop.bak, 4 GameApp.ico,
    // 5 prefs_gamewindow.prop. Flag bit 0: a safe start.
    using namespace icon_writer;
    const std::string install = ReadSource(root + "/demo/install.reg");
    const std::string german = "[Software\\Quorvel Games\\krv]\nLanguage=german\nSaveGameFolderName=Saved \\= Games\n";
    const std::string unfinished = KeyFile({{"initializationInProgress", "true"}});
    const std::string finished = KeyFile({{"initializationInProgress", "false"}, {"Other\nValue", "line one\nline two"}});
    PropertySet player;
    player.SetKeyValue<bool>(Symbol("Windowed"), true);
    player.SetKeyValue<bool>(Symbol("Enable Subtitles"), false);
    player.SetKeyValue<float>(Symbol("Volume Music"), 0.5f);
    player.SetKeyValue<String>(Symbol("Game Language"), String("english"));
    const std::string prefs = PropFile(player);
    PropertySet older;
    older.SetKeyValue<String>(Symbol("Favourite"), String("kept"));
    const std::string backup = PropFile(older);
    PropertySet window;
    window.SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(800.0f, 450.0f));
    window.SetKeyValue<String>(Symbol("Game Window Name"), String("Quorvel Engine Demo"));
    const std::string windowPrefs = PropFile(window);
    const std::string icon = IconFile({{2, Bitmap(2, 2, 32, {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0}, {false, false, true, false})},
                                       {16, Png(16, 16, 0xFF336699)}});
    const std::string paletteIcon = IconFile({{4, Bitmap(4, 1, 8, {0, 1, 2, 1}, {false, true, false, false}, {0x00FF0000, 0x0000FF00, 0x000000FF})}});

    Put("player_files", "demo", '\0' + MakeRecord(0, install) + MakeRecord(1, finished) + MakeRecord(2, prefs) +
                                    MakeRecord(4, icon) + MakeRecord(5, windowPrefs));
    Put("player_files", "first-start", '\0' + MakeRecord(0, install) + MakeRecord(5, windowPrefs));
    Put("player_files", "safe-start-keeps-backup", '\1' + MakeRecord(0, german) + MakeRecord(2, prefs) + MakeRecord(3, backup));
    Put("player_files", "unfinished-start", '\0' + MakeRecord(0, install) + MakeRecord(1, unfinished) + MakeRecord(2, prefs) +
                                                MakeRecord(4, paletteIcon));
    // A folder name longer than any folder's: the user folder cannot be made.
    Put("player_files", "unmade-user-folder", '\0' + MakeRecord(0, "[Software\\Quorvel Games\\krv]\nSaveGameFolderName=" +
                                                                   std::string(300, 'n') + "\n") +
                                                  MakeRecord(2, prefs));
    Put("player_files", "damaged-prefs", '\0' + MakeRecord(0, install) + MakeRecord(2, prefs.substr(0, prefs.size() / 2)) +
                                             MakeRecord(3, backup));
}

} // namespace

void StartupFileSeeds(const std::string &root) {
    GameFolderSeeds();
    ScriptLoaderSeeds(root);
    PlayerFileSeeds(root);
}

} // namespace fuzz_seeds
