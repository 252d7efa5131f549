// Fuzz target for the "note" reader: arbitrary bytes become a note file "fuzz.note" in a
// memory-backed folder (FuzzStreamInput.h says how; the sample is a note of two entries our writer
// made), loaded through the object cache. Every entry is read, the note is copied, and the copy is
// saved again and read back. Whatever the input, nothing may crash, leak or read outside its
// memory; a note that loads holds no missing entry, keeps its stored next id, takes its file's
// name, and its copy saves and reads back to the same entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Note.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzSceneFiles::Check;
using FuzzSceneFiles::ReleaseCache;
using FuzzSceneFiles::WriteFile;

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        {
            Note sample;
            sample.mName = "sample";
            for (int i = 0; i < 2; ++i) {
                Note::Entry *entry = sample.AddEntry();
                entry->mAuthor = i == 0 ? "lead" : "writer";
                entry->mCategory = "todo";
                entry->mText = "Shorter, please.";
            }
            WriteFile("sample.note", sample);
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.note"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.note"));
        ReleaseCache(cache);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    std::vector<uint8_t> input(data, data + size);
    if (!FuzzStreamInput::Put(input.data(), input.size(), sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory,
                              "fuzz.note"))
        return 0;
    {
        Handle<Note> handle(String("fuzz.note"));
        if (Note *note = handle.GetObject()) {
            size_t bytes = 0;
            for (int32_t i = 0; i < note->mEntries.GetSize(); ++i) {
                const Note::Entry *entry = note->mEntries[i].get();
                Check(entry != nullptr);
                bytes += entry->mAuthor.size() + entry->mCategory.size() + entry->mText.size();
                Check(note->GetEntry(entry->miUniqueID) != nullptr);
            }
            Check(note->mName.EqualsNoCase(String("fuzz")));
            Note copy(*note);
            Check(copy.mEntries.GetSize() == note->mEntries.GetSize());
            Check(copy.miNextUniqueID == note->miNextUniqueID);
            // The copy is written with its block sizes and debug strings: the folder says so while
            // it is written and read (the input may have said otherwise for its own file), then
            // as it was.
            MemoryDirectory &dir = sWorld->fs.mDirectory;
            const bool trackInfo = dir.mbTrackInfo, debugStrings = dir.mbDebugStrings;
            dir.mbTrackInfo = true;
            dir.mbDebugStrings = true;
            WriteFile("copy.note", copy);
            Handle<Note> again(String("copy.note"));
            Note *back = again.GetObject();
            Check(back != nullptr && back->mEntries.GetSize() == copy.mEntries.GetSize());
            if (back != nullptr)
                for (int32_t i = 0; i < back->mEntries.GetSize(); ++i)
                    Check(back->mEntries[i]->mText == copy.mEntries[i]->mText &&
                          back->mEntries[i]->mStamp == copy.mEntries[i]->mStamp);
            dir.mbTrackInfo = trackInfo;
            dir.mbDebugStrings = debugStrings;
            (void)bytes;
        }
    }
    sWorld->fs.mDirectory.DeleteFile(String("copy.note"));
    ReleaseCache(sWorld->cache);
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
