// The script functions of the dictionary family: one word list for word games and typed answers,
// shared by every script, loaded from a plain file and asked whether a word is in it or which of
// its words is the longest piece of a typed text.
//
// The dictionary is 256 buckets of ordered word sets; a word's bucket is the top byte of its
// CRC-32. Stored words are upper-case (only 'a'..'z' change) and at most six bytes long. Before
// the first load there are no buckets at all, so nothing matches.
//
// The file is read with the C library from the home folder (archives are not searched): a 4-byte
// header, then records of one length byte and that many bytes up to the end of the file. A record
// of 3 to 6 bytes gives a word (its bytes up to the first zero byte); any other record is skipped.
// A record cut short by the end of the file is dropped, so only whole records give words and
// nothing past the end of the file is ever read.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Core/CRC.h"
#include "Core/Console.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Set.h"
#include "Core/File/FileStore.h"
#include "Core/String.h"
#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformFile.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "ScriptAPI/Engine/DictionaryScriptFunctions.h"
#include "Resource/FileSystem/FileSys_Directory.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

constexpr int kDictionaryBucketCount = 256;
// The longest record a word can come from; records of up to this many bytes are read into the
// record buffer, longer ones are skipped without reading them.
constexpr int kDictionaryRecordBuffer = 127;

struct DictionaryWords {
    DCArray<Set<String>> mBuckets;
    // The longest stored word: windows longer than it cannot match, so the search skips them.
    size_t mLongest = 0;
    // The candidate window, kept so that a search does not allocate per window.
    String mCandidate;
};

DictionaryWords &DictionaryState() {
    static DictionaryWords *sWords = new DictionaryWords(); // lives to the end of the process
    return *sWords;
}

int DictionaryBucketOf(const char *bytes, size_t count) {
    return static_cast<int>(CRC32(0, bytes, count) >> 24);
}

// Only 'a'..'z' change; bytes from 0x80 up stay as they are.
void DictionaryUpperCase(String &text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

bool DictionaryHolds(DictionaryWords &words, const char *bytes, size_t count) {
    if (words.mBuckets.GetSize() != kDictionaryBucketCount)
        return false;
    const Set<String> &bucket = words.mBuckets[DictionaryBucketOf(bytes, count)];
    if (bucket.IsEmpty())
        return false;
    words.mCandidate.assign(bytes, count);
    const auto found = bucket.LowerBound(words.mCandidate);
    return found != bucket.end() && *found == words.mCandidate;
}

// The file's path on disk: a relative name is taken from the home folder when that folder is one
// on disk (a memory or archive folder has no disk path, so the name stays as given and the open
// fails); backslashes separate folders as they do for the game.
String DictionaryPath(const String &name) {
    String path = name;
    for (char &c : path)
        if (c == '\\')
            c = '/';
    FileSysBase *files = FileSysBase::GetInstance();
    if (files == nullptr)
        return path;
    // Without a home folder the name stays as given (relative to the process's working folder).
    FileSys_Directory *home =
        files->SetCurrentRootDirectory(FileStore::eRootGameData) ? files->GetCurrentDirectory() : nullptr;
    if (home == nullptr || path.empty() || path[0] == '/')
        return path;
    String folder = home->GetName();
    for (char &c : folder)
        if (c == '\\')
            c = '/';
    if (folder.empty() || folder[0] != '/')
        return path;
    if (folder.back() != '/')
        folder += '/';
    return String(folder + path);
}

void DictionaryReadFile(DictionaryWords &words, std::FILE *file) {
    unsigned char header[4];
    if (std::fread(header, 1, sizeof(header), file) != sizeof(header))
        return;
    char record[kDictionaryRecordBuffer + 1];
    for (;;) {
        const int length = std::fgetc(file);
        if (length == EOF)
            return;
        if (length > kDictionaryRecordBuffer) {
            // Never a word, and more than the buffer holds: passed over unread.
            if (std::fseek(file, length, SEEK_CUR) != 0)
                return;
            continue;
        }
        if (std::fread(record, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
            return; // cut short by the end of the file
        if (length < 3 || length > 6)
            continue;
        record[length] = '\0';
        String word(record, std::strlen(record));
        DictionaryUpperCase(word);
        if (word.size() > words.mLongest)
            words.mLongest = word.size();
        words.mBuckets[DictionaryBucketOf(word.data(), word.size())].Insert(std::move(word));
    }
}

// DictionaryLoad(file): replaces the dictionary by the file's words; a file that cannot be
// opened leaves 256 empty buckets.
int DictionaryLoadFunction(lua_State *L) {
    script_args::Begin(L);
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    DictionaryWords &words = DictionaryState();
    words.mBuckets.Resize(0);
    words.mLongest = 0;
    for (int i = 0; i < kDictionaryBucketCount; ++i)
        words.mBuckets.Add(Set<String>());
    const String path = DictionaryPath(name);
    std::FILE *file = path.empty() ? nullptr : PlatformFile::OpenStream(path.c_str());
    if (file == nullptr) {
        // A FIFO or a device under the name is refused before anything waits on it.
        if (!path.empty() && PlatformError::GetLast() == PlatformError::kNotRegularFile)
            ConsoleOut(0) << "DictionaryLoad: \"" << path << "\" is not a regular file; the dictionary is empty.\n";
        return 0;
    }
    DictionaryReadFile(words, file);
    std::fclose(file);
    return 0;
}

// DictionaryMatch(word): whether the word, unchanged, is in the dictionary.
int DictionaryMatchFunction(lua_State *L) {
    script_args::Begin(L);
    const String word = script_args::Text(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, DictionaryHolds(DictionaryState(), word.data(), word.size()) ? 1 : 0);
    return 1;
}

// DictionaryMatchSubString(text, minimum): the longest upper-cased piece of the text that is a
// word, the leftmost among equals; windows never start with a space. The whole text is always
// tried first, whatever the minimum; a minimum below zero counts as 1 (it would let the window
// length run below zero).
int DictionaryMatchSubStringFunction(lua_State *L) {
    script_args::Begin(L);
    String text = script_args::Text(L, 1);
    int32_t minimum = script_args::TruncatedInt(L, 2);
    lua_settop(L, 0);
    if (minimum < 0)
        minimum = 1;
    DictionaryUpperCase(text);
    DictionaryWords &words = DictionaryState();
    const int64_t count = static_cast<int64_t>(text.size());
    for (int64_t width = count;; --width) {
        // A window longer than every stored word cannot be one.
        if (width == 0 || static_cast<uint64_t>(width) <= words.mLongest) {
            for (int64_t start = 0; start <= count - width; ++start) {
                // The empty window at the end looks at the text's terminator, which is no space.
                if (text.c_str()[start] == ' ')
                    continue;
                if (DictionaryHolds(words, text.data() + start, static_cast<size_t>(width))) {
                    lua_pushlstring(L, text.data() + start, static_cast<size_t>(width));
                    return 1;
                }
            }
        }
        if (width - 1 < minimum)
            break;
    }
    lua_pushnil(L);
    return 1;
}

const ScriptFunctionRecord kDictionaryFunctions[] = {
    {"DictionaryLoad", &DictionaryLoadFunction},
    {"DictionaryMatch", &DictionaryMatchFunction},
    {"DictionaryMatchSubString", &DictionaryMatchSubStringFunction},
};

} // namespace

int GetDictionaryBucket(std::string_view word) { return DictionaryBucketOf(word.data(), word.size()); }

int32_t GetDictionaryBucketSize(int bucket) {
    DictionaryWords &words = DictionaryState();
    if (words.mBuckets.GetSize() != kDictionaryBucketCount || bucket < 0 || bucket >= kDictionaryBucketCount)
        return -1;
    return words.mBuckets[bucket].GetSize();
}

const ScriptFunctionList &GetDictionaryScriptFunctions() {
    static const ScriptFunctionList sList = {kDictionaryFunctions,
                                             static_cast<int32_t>(std::size(kDictionaryFunctions))};
    return sList;
}
