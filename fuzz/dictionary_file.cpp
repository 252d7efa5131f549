// Fuzz target for the dictionary reader: the input's bytes become a dictionary file in a folder on
// disk (FuzzDisk.h) that the file system holds as its home folder, loaded by the script function
// DictionaryLoad and then matched with DictionaryMatch and DictionaryMatchSubString, as a script
// calls them. Seeds: tools/generators/word_dictionary.py seeds fuzz/corpus/dictionary_file.
//
// Input: the file's bytes, then optionally the marker "\nTEXT" and the texts to match, one a line,
// each behind one byte that is its minimum length (read as a signed byte). Whatever the input,
// nothing may crash, leak or read outside its memory, and the loaded words are exactly those of
// the whole records of 3 to 6 bytes that a plain reading of the format gives (checked word by
// word and by count); a piece found in a text is a dictionary word found in the upper-cased text,
// not starting with a space, and no longer window of the text is one.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/Engine/DictionaryScriptFunctions.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

#include "FuzzDisk.h"
#include "FuzzWorld.h"

namespace {

using FuzzWorld::Check;

struct World {
    metastream_test::MemoryFileSystem fs;
    DirectoryWin32 home;

    World() {
        FuzzWorld::QuietConsole();
        InitializeAllMetaClassDescriptions();
        home.Initialize(String(FuzzDisk::Folder().c_str()), false, 0);
        fs.mFileSystem.SetRootDirectory(FileStore::eRootGameData, &home);
        ScriptManager::AddFunctionList(&GetDictionaryScriptFunctions());
        ScriptManager::Initialize();
        Check(ScriptManager::GetState() != nullptr);
    }
};

// The words a plain reading of the format gives: whole records of 3 to 6 bytes, cut at their
// first zero byte, 'a'..'z' upper-cased.
std::set<std::string> ExpectedWords(const std::string &file) {
    std::set<std::string> words;
    if (file.size() < 4)
        return words;
    size_t at = 4;
    while (at < file.size()) {
        const size_t length = static_cast<unsigned char>(file[at++]);
        if (file.size() - at < length)
            break;
        if (length >= 3 && length <= 6) {
            std::string word = file.substr(at, length);
            word = word.substr(0, word.find('\0'));
            for (char &c : word)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            words.insert(word);
        }
        at += length;
    }
    return words;
}

// Whether the word stands in the text at a position that is no space (the empty word stands at the
// text's end, before its terminator).
bool OccursAsCandidate(const std::string &text, const std::string &word) {
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1))
        if (p == text.size() || text[p] != ' ')
            return true;
    return false;
}

bool CallMatch(lua_State *L, const std::string &word) {
    lua_getglobal(L, "DictionaryMatch");
    lua_pushlstring(L, word.data(), word.size());
    Check(lua_pcall(L, 1, 1, 0) == 0);
    const bool found = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Made once, for what its constructor sets up; never read.
    [[maybe_unused]] static World *sWorld = new World();
    lua_State *L = ScriptManager::GetState();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t marker = input.find("\nTEXT");
    const std::string file = input.substr(0, marker);
    std::vector<std::pair<int, std::string>> texts;
    if (marker != std::string::npos) {
        size_t at = marker + 5;
        while (at < input.size()) {
            const int minimum = static_cast<int8_t>(input[at++]);
            const size_t end = std::min(input.find('\n', at), input.size());
            texts.emplace_back(minimum, input.substr(at, end - at));
            at = end + 1;
        }
    }
    FuzzDisk::Write("fuzz.dic", file);

    lua_settop(L, 0);
    lua_getglobal(L, "DictionaryLoad");
    lua_pushstring(L, "fuzz.dic");
    Check(lua_pcall(L, 1, 0, 0) == 0);

    const std::set<std::string> expected = ExpectedWords(file);
    int32_t stored = 0;
    for (int bucket = 0; bucket < 256; ++bucket) {
        const int32_t count = GetDictionaryBucketSize(bucket);
        Check(count >= 0);
        stored += count;
    }
    Check(stored == static_cast<int32_t>(expected.size()));
    for (const std::string &word : expected)
        Check(CallMatch(L, word));

    for (const auto &[minimum, text] : texts) {
        lua_getglobal(L, "DictionaryMatchSubString");
        lua_pushlstring(L, text.data(), text.size());
        lua_pushnumber(L, minimum);
        Check(lua_pcall(L, 2, 1, 0) == 0);
        std::string upper = text;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        const int64_t count = static_cast<int64_t>(upper.size());
        const int64_t least = minimum < 0 ? 1 : minimum;
        if (lua_isstring(L, -1)) {
            size_t length = 0;
            const char *found = lua_tolstring(L, -1, &length);
            const std::string piece(found, length);
            Check(expected.count(piece) == 1);
            Check(OccursAsCandidate(upper, piece));
            Check(static_cast<int64_t>(length) == count || static_cast<int64_t>(length) >= least);
            // Every longer window was tried first, so no longer word is a candidate.
            for (const std::string &word : expected)
                Check(word.size() <= length || !OccursAsCandidate(upper, word));
        } else {
            Check(lua_isnil(L, -1));
            for (const std::string &word : expected) {
                const int64_t w = static_cast<int64_t>(word.size());
                if (w == count || (w >= least && w <= count))
                    Check(!OccursAsCandidate(upper, word));
            }
        }
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    return 0;
}
