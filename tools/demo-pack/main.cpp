// demo-pack: makes the demo game's data files from its plain sources, with the engine's own
// writers, into a staging folder that archive-tool then packs:
//
//   demo-pack DEMO_FOLDER STAGING_FOLDER
//
// - DEMO_FOLDER/scripts/NAME.lua becomes NAME.lenc, the enciphered twin the engine's script
//   loader reads: the engine's data cipher over the whole 8-byte blocks, the last 1 to 7 bytes
//   left plain.
// - DEMO_FOLDER/props/NAME.prop.txt becomes NAME.prop, a property set written by the engine's
//   meta stream. Each line is "Key Name = type: value" with the types bool (true/false), int,
//   float, String and Vector2 ("x, y"); '#' starts a comment line.
// - Every file of DEMO_FOLDER/rules/ is copied as it is.
// Exits non-zero (with a message) on any source it cannot read or convert.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Blowfish.h"
#include "Core/Math/Vector2.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Types/TypeRegistration.h"

namespace fs = std::filesystem;

namespace {

bool ReadFile(const fs::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

bool WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string Trim(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool EncipherScript(const fs::path &source, const fs::path &target) {
    std::string bytes;
    if (!ReadFile(source, bytes)) {
        std::fprintf(stderr, "demo-pack: cannot read %s\n", source.c_str());
        return false;
    }
    Blowfish cipher;
    cipher.Init();
    cipher.EncryptBuffer(bytes.data(), Blowfish::WholeBlockBytes(bytes.size()));
    return WriteFile(target, bytes);
}

// One "Key = type: value" line into the set.
bool AddKey(PropertySet &set, const std::string &line, std::string &error) {
    size_t equals = line.find('=');
    size_t colon = equals == std::string::npos ? std::string::npos : line.find(':', equals);
    if (colon == std::string::npos) {
        error = "expected \"Key = type: value\"";
        return false;
    }
    Symbol key(Trim(line.substr(0, equals)).c_str());
    std::string type = Trim(line.substr(equals + 1, colon - equals - 1));
    std::string value = Trim(line.substr(colon + 1));
    char *end = nullptr;
    if (type == "bool") {
        if (value != "true" && value != "false") {
            error = "a bool is true or false";
            return false;
        }
        set.SetKeyValue<bool>(key, value == "true");
    } else if (type == "int") {
        long number = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0') {
            error = "not an int: " + value;
            return false;
        }
        set.SetKeyValue<int32_t>(key, static_cast<int32_t>(number));
    } else if (type == "float") {
        float number = std::strtof(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0') {
            error = "not a float: " + value;
            return false;
        }
        set.SetKeyValue<float>(key, number);
    } else if (type == "String") {
        set.SetKeyValue<String>(key, String(value.c_str()));
    } else if (type == "Vector2") {
        float x = std::strtof(value.c_str(), &end);
        if (end == value.c_str() || *end != ',') {
            error = "a Vector2 is \"x, y\"";
            return false;
        }
        const char *second = end + 1;
        float y = std::strtof(second, &end);
        if (end == second || *end != '\0') {
            error = "a Vector2 is \"x, y\"";
            return false;
        }
        set.SetKeyValue<Vector2>(key, Vector2(x, y));
    } else {
        error = "unknown type " + type;
        return false;
    }
    return true;
}

bool WriteProp(const fs::path &source, const fs::path &target) {
    std::string text;
    if (!ReadFile(source, text)) {
        std::fprintf(stderr, "demo-pack: cannot read %s\n", source.c_str());
        return false;
    }
    PropertySet set;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::string error;
        if (!AddKey(set, line, error)) {
            std::fprintf(stderr, "demo-pack: %s:%d: %s\n", source.c_str(), number, error.c_str());
            return false;
        }
    }
    MetaStream stream;
    if (!stream.Open(String(fs::absolute(target).string().c_str()), MetaStream::eMetaStream_Write) ||
        PerformMetaSerialize(&set, &stream) != eMetaOpSucceed || !stream.Close()) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", target.c_str());
        return false;
    }
    return true;
}

std::vector<fs::path> FilesOf(const fs::path &folder) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return files;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo-pack DEMO_FOLDER STAGING_FOLDER\n");
        return 2;
    }
    fs::path demo(argv[1]);
    fs::path staging(argv[2]);
    std::error_code error;
    fs::remove_all(staging, error);
    fs::create_directories(staging, error);
    if (error) {
        std::fprintf(stderr, "demo-pack: cannot make %s\n", staging.c_str());
        return 1;
    }
    // The meta stream writes through the file system: the staging folder is mounted in it.
    InitializeAllMetaClassDescriptions();
    FileSysBase fileSystem;
    std::unique_ptr<DirectoryWin32> folder(new DirectoryWin32());
    folder->Initialize(String((fs::absolute(staging).string() + "/").c_str()), false, 0);
    fileSystem.AddDirectory(folder.get(), true);

    bool ok = true;
    for (const fs::path &file : FilesOf(demo / "scripts")) {
        if (file.extension() != ".lua")
            continue;
        ok = EncipherScript(file, staging / (file.stem().string() + ".lenc")) && ok;
    }
    for (const fs::path &file : FilesOf(demo / "props")) {
        std::string name = file.filename().string();
        if (!EndsWith(name, ".prop.txt"))
            continue;
        ok = WriteProp(file, staging / name.substr(0, name.size() - 4)) && ok;
    }
    for (const fs::path &file : FilesOf(demo / "rules"))
        fs::copy_file(file, staging / file.filename(), fs::copy_options::overwrite_existing, error);
    fileSystem.RemoveDirectoryA(folder.get());
    return ok ? 0 : 1;
}
