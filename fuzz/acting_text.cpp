// Fuzz target for the line-text markup and the acting-command parser: the input is one line of
// dialog text (its first byte picks the speaking actor). The commands between braces are collected
// with their ranges and each is parsed for the speaker with an actor-to-agent map and a style guide
// in the object cache; the text is stripped for display and exactly, its hidden id is read, and
// the spans of other delimiters are found. Whatever the input, nothing may crash, leak or read
// outside its memory; ranges are ascending, inside the text and apart; stripping never lengthens
// the text; the parse of a command is the same the second time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Acting/ActingCommands.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"

#include "FuzzActing.h"

namespace {

using FuzzActing::Check;

void CheckRanges(const DCArray<Range> &ranges, size_t length) {
    int32_t end = -1;
    for (const Range &r : ranges) {
        Check(r.min > end && r.min <= r.max && size_t(r.max) < length);
        end = r.max;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzActing::World *sWorld = [] {
        auto *world = new FuzzActing::World();
        world->Prefs();
        {
            ActorAgentMapper map;
            map.SetActorAgent(String("HERO"), String("hero"));
            map.AddActionActor(String("NARRATOR"));
            FuzzSceneFiles::WriteFile("demo.aam", map);
            StyleGuide guide;
            guide.CreatePaletteClass(true)->mName = "nod";
            guide.GetPaletteClass(0)->mAlternateNames.Add(String("big smile"));
            FuzzSceneFiles::WriteFile("hero.style", guide);
            StyleGuideMapper none;
            FuzzSceneFiles::WriteFile("none.sgm", none);
        }
        world->Release();
        return world;
    }();
    if (size == 0)
        return 0;
    static const char *const kActors[] = {"HERO", "NARRATOR", "", "hero"};
    const String actor(kActors[data[0] % 4]);
    const String text(reinterpret_cast<const char *>(data) + 1, size - 1);
    PropertySet &prefs = sWorld->Prefs();
    prefs.SetKeyValue<String>(Symbol("Actor to Agent Map"), String("demo.aam"));
    if ((data[0] & 4) == 0)
        prefs.SetKeyValue<String>(Symbol("Style Guide Override Map"), String("none.sgm"));

    DCArray<String> commands;
    DCArray<Range> ranges;
    GetDelimitedStrings(text, commands, "{", "}", &ranges);
    const size_t length = std::string(text.c_str()).size();
    Check(commands.GetSize() == ranges.GetSize());
    CheckRanges(ranges, length);
    ActingCommandSequence sequence;
    for (int32_t i = 0; i < commands.GetSize() && i < 16; ++i) {
        String command = commands[i];
        command.Trim();
        ActingCommandSequence::Context *context = sequence.mContexts.Emplace();
        const bool valid = context->Parse(command, actor);
        ActingCommandSequence::Context again(command, actor);
        Check(again.mbValid == valid && again.mMode == context->mMode && again.mTargetKind == context->mTargetKind);
        float f;
        int32_t n;
        uint32_t u;
        context->GetFloat(String("pausetime"), f);
        context->GetInt(String("aliasid"), n);
        context->GetUInt(String("linelength"), u);
    }
    sequence.ResolveStopTargets();
    Check(ActingCommandSequence::StripText(text, ranges).size() <= text.size());

    String shown(text);
    StripTextMarkup(shown);
    Check(shown.size() <= text.size());
    String bracket(text), brace(text);
    StripBracketMarkup(bracket);
    StripBraceMarkup(brace);
    Check(StripDelimitedText(text, "[", "]").size() <= text.size());
    GetHiddenLineID(text, String("id"), "[", "]");
    String key, value;
    SplitKeyValue(text, key, value);
    DCArray<Range> other;
    FindDelimitedRanges(text.c_str(), other, "<<", ">>");
    CheckRanges(other, length);

    sWorld->Release();
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
