// Seeds of the acting targets: for aam_file, style_file and sgm_file, a sample our writer made (the
// whole file scrambled and plain, and its plain body behind the class table) and the bodies
// tools/generators/acting_resources.py writes from the layouts' tables (the tests' cases and the
// demo's recipes; as bodies and as whole plain files); for acting_text, the demo's line texts
// (demo/acting/lines.txt) and a few hand-made hostile lines, each behind the byte that picks the
// speaking actor; for style_moods, the demo's guides under a few moods.
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Acting/ActorAgentMapper.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "acting_resources_seeds.inc"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

// The first input byte of the resource targets: the input as a body (0) or as the whole file (1);
// the second the magic form of a body ("ERTM", plain).
constexpr char kBody = 0, kWholeFile = 1;
constexpr char kPlainForm = 1;

struct Target {
    const char *mName;
    std::vector<metastream_test::GeneratedClass> mClasses;
};

template <class T> void WrittenSeeds(Target &target, const char *file, T &sample) {
    for (bool scrambled : {true, false}) {
        const std::string whole = WriteStream(file, scrambled, [&sample](MetaStream &out) {
            return PerformMetaSerialize(&sample, &out);
        });
        Put(target.mName, std::string("written-") + (scrambled ? "scrambled" : "plain"), std::string{kWholeFile, 0} + whole);
        if (!scrambled) {
            std::string body;
            if (!metastream_test::SplitPlainFile(whole, target.mClasses, body))
                Fail(std::string("the written ") + file + " has no class table");
            Put(target.mName, "written-body", std::string{kBody, kPlainForm} + body);
        }
    }
}

} // namespace

void ActingSeeds(const std::string &root) {
    Target aam{"aam_file", {}}, style{"style_file", {}}, sgm{"sgm_file", {}};
    {
        ActorAgentMapper map;
        map.SetActorAgent(String("HERO"), String("hero"));
        map.SetActorAgent(String("KEEPER"), String("keeper"));
        map.AddActionActor(String("NARRATOR"));
        WrittenSeeds(aam, "seed.aam", map);
    }
    {
        StyleGuide guide;
        ActingPaletteClass *calm = guide.CreatePaletteClass(true);
        calm->mName = "calm";
        calm->mAlternateNames.Add(String("relaxed"));
        calm->SetFadeTime(0.5f);
        calm->GetGroup(0)->mIdle.SetByName(String("idle.chore"));
        calm->AddPaletteGroup(String("alert"))->mWeight = 3.0f;
        ActingPalette *palette = calm->CreatePalette();
        palette->AddResource(String("wave.anm"))->SetPriority(7);
        palette->AddResource(String("bow.chore"));
        guide.CreatePaletteClass(false)->mName = "angry";
        WrittenSeeds(style, "seed.style", guide);
    }
    {
        StyleGuideMapper map;
        map.mStyleGuideMap[Handle<StyleGuide>(String("hero.style"))] = Handle<StyleGuide>(String("alt.style"));
        // A key that differs from the first only in letter case is a key of its own.
        ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
        if (cache == nullptr)
            Fail("the style-guide map's seed needs the object cache");
        map.mStyleGuideMap[Handle<StyleGuide>(cache->RetrieveStoredName(String("Hero.style"), nullptr))] =
            Handle<StyleGuide>(String("hero.style"));
        WrittenSeeds(sgm, "seed.sgm", map);
    }
    for (const acting_resources::Seed &seed : acting_resources::Seeds()) {
        Target *target = std::string(seed.target) == aam.mName     ? &aam
                         : std::string(seed.target) == style.mName ? &style
                                                                   : &sgm;
        const std::string body(seed.body.begin(), seed.body.end());
        Put(target->mName, seed.name, std::string{kBody, kPlainForm} + body);
        const std::string file =
            metastream_test::GenerateStream(metastream_test::AllMagicForms()[kPlainForm], target->mClasses, body);
        Put(target->mName, std::string(seed.name) + "-file", std::string{kWholeFile, 0} + file);
    }

    // Moods: a test agent's mood keys (guide, idle, five user slots, the switches byte), a 0 byte,
    // then a guide: the demo's guides as bodies, each under a few moods.
    const std::string moods[] = {
        std::string("hero\ncalm\n\n\n\n\n\n\x05"),
        std::string("hero\ncalm(alert)\n\n\n\n\n\n\x05"),
        std::string("hero\nUser Idle 2\n\nrelaxed (alert)\n\n\n\n\x05"),
        std::string("hero\nhero_wave.ANM\n\n\n\n\n\n\x05"),
        std::string("hero\nnod(agreeable)\n\n\n\n\n\n\x07"),
        std::string("hero\n)calm(\n\n\n\n\n\n\x01"),
        std::string("keeper\ncalm\n\n\n\n\n\n\x04"),
    };
    for (const acting_resources::Seed &seed : acting_resources::Seeds()) {
        const std::string name(seed.name);
        if (std::string(seed.target) != style.mName || name.rfind("generated-demo-", 0) != 0)
            continue;
        const std::string body(seed.body.begin(), seed.body.end());
        for (size_t i = 0; i < std::size(moods); ++i)
            Put("style_moods", name.substr(10) + "-" + std::to_string(i + 1),
                moods[i] + std::string(1, '\0') + std::string{kBody, kPlainForm} + body);
    }

    // Line texts: the first byte picks the speaker (0 HERO, 1 NARRATOR, 2 none, 3 "hero").
    std::istringstream lines(ReadSource(root + "/demo/acting/lines.txt"));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t colon = line.find(':');
        const char speaker = line.compare(0, colon, "NARRATOR") == 0 ? 1 : 0;
        Put("acting_text", "demo-line-" + std::to_string(++n), std::string(1, speaker) + line.substr(colon + 2));
    }
    const char *const hostile[] = {
        "{look at HERO} {stop} {pause 0.00} {s 20} {Silent 20} {alias 12} {very nod} {look, at,, HERO}",
        "{a {b} c} d} {{{ }}} [x [y] z] {",
        "[id:1] [ID:2] {immediately} [id:abc] {big smile} {pause inf} {pause 0x10}",
        "Done.   {nod}   Next. {a}{b}{c} [aside]",
    };
    for (int i = 0; i < int(std::size(hostile)); ++i)
        Put("acting_text", "hand-" + std::to_string(i + 1), std::string(1, char(i % 4)) + hostile[i]);
}

} // namespace fuzz_seeds
