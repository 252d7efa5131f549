// Seeds of the langdb_file target: language databases written by the engine's writer (three lines
// with every field and flag used, a line kept under a key unlike its id and one of a negative id,
// silent lines whose braced command states a length or is never closed, a long line, none at all),
// each as a whole scrambled and plain file and as a body; the generator's case bodies
// (tools/generators/language_resources.py cases) and the bodies it makes of the demo's recipes
// (langdb-demo), which the build writes into folders this tool reads; and the note_file target's
// seeds, the generator's note bodies from the same cases folder; and the lanreg_file target's
// registers written by the engine's writer.
//
// The target's first byte chooses how its input becomes a file (fuzz/FuzzStreamInput.h): 1, the
// whole file as it is; 0, the body behind the target's own class table in the magic form of the
// second byte.
#include <filesystem>
#include <map>
#include <string>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageResource.h"
#include "tools/ToolFiles.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

void PutDatabase(const std::string &name, LanguageDatabase &database, int form) {
    auto write = [&database](bool scrambled) {
        return WriteStream("seed.langdb", scrambled,
                           [&database](MetaStream &stream) { return PerformMetaSerialize(&database, &stream); });
    };
    Put("langdb_file", "writer-" + name + "-scrambled", std::string("\1\0", 2) + write(true));
    const std::string plain = write(false);
    Put("langdb_file", "writer-" + name + "-plain", std::string("\1\0", 2) + plain);
    Put("langdb_file", "writer-" + name + "-body", std::string(1, '\0') + static_cast<char>(form % 5) + PlainBody(plain));
}

LanguageResource &Line(LanguageDatabase &database, int32_t key, int32_t id, const char *prefix, const std::string &text,
                       uint32_t flags) {
    LanguageResource &line = database.mLanguageResources[key];
    line.SetId(id);
    line.SetPrefix(String(prefix));
    line.SetText(String(text.c_str(), text.size()));
    line.SetFlags(Flags(flags));
    return line;
}

// The bodies the generator wrote into a folder, by their names without `suffix`.
std::map<std::string, std::string> Bodies(const std::string &folder, const std::string &suffix) {
    std::map<std::string, std::string> bodies;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return bodies;
    std::vector<tool_files::Entry> entries;
    std::string problem;
    if (!tool_files::ListFolder(folder, false, entries, problem))
        Fail("cannot read " + problem);
    for (const tool_files::Entry &entry : entries) {
        const std::string &name = entry.path;
        if (!entry.folder && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            bodies[name.substr(0, name.size() - suffix.size())] = ReadSource(folder + "/" + name);
    }
    return bodies;
}

} // namespace

void LanguageSeeds(const std::string &generatedCases, const std::string &demoBodies) {
    // The lanreg_file target's registers: a new one, one part way and one at the wrap, each as a
    // whole scrambled and plain file and as a body.
    for (int32_t next : {1, 7, UID::Generator::kWrapID - 1}) {
        LanguageRegister reg;
        reg.miNextUniqueID = next;
        auto write = [&reg](bool scrambled) {
            return WriteStream("seed.lanreg", scrambled, [&reg](MetaStream &stream) { return PerformMetaSerialize(&reg, &stream); });
        };
        const std::string name = "writer-" + std::to_string(next);
        Put("lanreg_file", name + "-scrambled", std::string("\1\0", 2) + write(true));
        const std::string plain = write(false);
        Put("lanreg_file", name + "-plain", std::string("\1\0", 2) + plain);
        Put("lanreg_file", name + "-body", std::string("\0\1", 2) + PlainBody(plain));
    }
    {
        LanguageDatabase database;
        LanguageResource &title = Line(database, 1, 1, "", "The Courtyard", LanguageResource::eSynthesized);
        title.SetAnimation(Handle<Animation>(String("title.anm")));
        title.SetShared(true);
        LanguageResource &hush = Line(database, 2, 2, "HERO", "{silent 2.5} [aside] Hush.",
                                      LanguageResource::eIsSilent | LanguageResource::eHideSubtitles);
        hush.SetVoiceData(Handle<SoundData>(String("hush.wav")));
        hush.SetAllowSharing(false);
        LanguageResource &greeting = Line(database, 7, 7, "HERO", "Gr\xfc\xdf dich, Besucher!",
                                          LanguageResource::eIsVoiced | LanguageResource::eLipsyncIgnoreText);
        greeting.SetNoAnim(true);
        greeting.SetVoiceData(Handle<SoundData>(String("greeting.wav")));
        PutDatabase("three", database, 0);
    }
    {
        LanguageDatabase database;
        Line(database, 9, 7, "KEEPER", "Found by key nine.", LanguageResource::eIsVoiced);
        Line(database, -4, -4, "", "A negative id.", 0);
        Line(database, 3, 3, "", "{silent 0.5", LanguageResource::eIsSilent);
        Line(database, 5, 5, "", "{silent} silent, no length stated", LanguageResource::eIsSilent);
        PutDatabase("keys-and-silence", database, 1);
    }
    {
        LanguageDatabase database;
        std::string words;
        while (words.size() < 4096)
            words += "a long line of words ";
        Line(database, 1, 1, "NARRATOR", words, LanguageResource::eIsVoiced);
        PutDatabase("long-line", database, 2);
        LanguageDatabase empty;
        PutDatabase("empty", empty, 3);
    }
    // The generator's bodies, behind the target's own class table.
    const std::map<std::string, std::string> cases = Bodies(generatedCases, ".langdb.body");
    if (cases.empty())
        Fail("the generated language database cases");
    for (const auto &[name, body] : cases)
        Put("langdb_file", "generated-" + name, std::string("\0\1", 2) + body);
    // The note_file target's seeds: the generator's notes, behind the target's own class table.
    const std::map<std::string, std::string> notes = Bodies(generatedCases, ".note.body");
    if (notes.empty())
        Fail("the generated notes");
    for (const auto &[name, body] : notes)
        Put("note_file", "generated-" + name, std::string("\0\1", 2) + body);
    const std::map<std::string, std::string> demo = Bodies(demoBodies, ".langdb.body");
    if (demo.empty())
        Fail("the demo's generated language databases");
    for (const auto &[name, body] : demo)
        Put("langdb_file", "generated-demo_" + name, std::string("\0\1", 2) + body);
}

} // namespace fuzz_seeds
