// The actor-to-agent map: case-folded actor lookups over the map's own keys, action actors, the
// game-wide queries through the preference "Actor to Agent Map" with their warnings, the stored
// form (against bytes assembled from the layout and the generator's bodies) and copies.
#include <gtest/gtest.h>

#include <algorithm>

#include "Animation/Chores/ChoreAgent.h"
#include "tests/Acting/ActingTestSupport.h"

namespace {

using namespace acting_test;

// One key is stored in capitals and one in mixed case, and the game-wide queries reach the file
// through the preference that UseActorMap sets. Neither the stored spelling nor the asked one may
// matter: "bob" finds "BOB", and "ALICE" finds "Alice".
TEST_F(ActingFixture, ActorNamesAnswerAlikeInAnyLetterCase) {
    UseActorMap("demo.aam", {{"BOB", "bob_agent"}, {"Alice", "alice"}});
    for (const char *asked : {"bob", "Bob", "BOB"}) {
        EXPECT_EQ(ActorAgentMapper::GameActorToAgent(String(asked)), String("bob_agent")) << asked;
        EXPECT_TRUE(ActorAgentMapper::GameIsActor(String(asked))) << asked;
    }
    EXPECT_EQ(ActorAgentMapper::GameActorToAgent(String("ALICE")), String("alice"));
    EXPECT_TRUE(Lines().empty()) << "a loaded map with the actor says nothing";
}

TEST_F(ActingFixture, AKeyOnlyInAParentSetIsNoActor) {
    ActorAgentMapper map;
    map.SetActorAgent(String("BOB"), String("bob_agent"));
    Handle<PropertySet> parent = CreateRuntimePropertySet(String("inherited_actors.prop"));
    ASSERT_NE(parent.GetObject(), nullptr);
    parent->SetKeyValue<String>(Symbol("CAROL"), String("carol"));
    ASSERT_TRUE(map.mActorAgentMap.AddParent(parent, false));
    // With true as its second argument, ExistKey sees the inherited key, so the parent link is
    // known to work. The refusals below therefore come from the mapper looking at its own keys
    // alone.
    ASSERT_TRUE(map.mActorAgentMap.ExistKey(Symbol("CAROL"), true));

    EXPECT_FALSE(map.IsActor(String("CAROL")));
    EXPECT_EQ(map.ActorToAgent(String("CAROL")), String());
    // Exactly one line: ActorToAgent warns about the name it cannot resolve, while the IsActor
    // call before it adds none.
    EXPECT_EQ(Count(" warning: unable to find agent for actor: CAROL", 2), 1);
    EXPECT_TRUE(map.IsActor(String("bob")));
    // Drops the link while both sets still exist; parent is declared after map, so its handle is
    // destroyed first.
    map.mActorAgentMap.ClearParents();
}

TEST_F(ActingFixture, ActionActorsIgnoreLetterCase) {
    UseActorMap("demo.aam", {{"HERO", "hero"}}, {"Narrator"});
    EXPECT_TRUE(ActorAgentMapper::GameIsActionActor(String("NARRATOR")));
    EXPECT_TRUE(ActorAgentMapper::GameIsActionActor(String("narrator")));
    // HERO has an agent but was not added as an action actor. Being in one list says nothing about
    // the other.
    EXPECT_FALSE(ActorAgentMapper::GameIsActionActor(String("HERO")));
    ActorAgentMapper empty;
    for (const char *name : {"", "HERO", "Narrator"})
        EXPECT_FALSE(empty.IsActionActor(String(name))) << name;
}

TEST_F(ActingFixture, WithoutThePreferenceEveryQueryWarnsTwice) {
    EXPECT_EQ(ActorAgentMapper::GameActorToAgent(String("BOB")), String());
    EXPECT_FALSE(ActorAgentMapper::GameIsActor(String("BOB")));
    EXPECT_FALSE(ActorAgentMapper::GameIsActionActor(String("BOB")));
    // Three queries with two lines each give six. The second line of a pair ends after the colon
    // and space, as there is no file name to print. Comparing the whole vector also pins the
    // order.
    const std::vector<std::string> expected = {
        "warning: actor agent map not specified in prefs", "warning: unable to open actor agent map: ",
        "warning: actor agent map not specified in prefs", "warning: unable to open actor agent map: ",
        "warning: actor agent map not specified in prefs", "warning: unable to open actor agent map: "};
    EXPECT_EQ(Lines(), expected);
    for (const auto &line : mLog.Get()) {
        EXPECT_EQ(line.level, 0);
        EXPECT_TRUE(line.channel.empty());
    }
    EXPECT_TRUE(ActorAgentMapper::GetGameMap().IsNull());
}

TEST_F(ActingFixture, AMissingActorWarnsAtLevelTwoAndIsNoActorSilently) {
    UseActorMap("demo.aam", {{"HERO", "hero"}});
    EXPECT_EQ(ActorAgentMapper::GameActorToAgent(String("GHOST")), String());
    EXPECT_EQ(Count(" warning: unable to find agent for actor: GHOST", 2), 1);
    // Removes the warning just counted, so that the empty log below speaks for GameIsActor alone.
    mLog.Clear();
    EXPECT_FALSE(ActorAgentMapper::GameIsActor(String("GHOST")));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ActingFixture, AMapThatDoesNotLoadAnswersNothing) {
    SetPref("Actor to Agent Map", "missing.aam");
    EXPECT_EQ(ActorAgentMapper::GameActorToAgent(String("HERO")), String());
    EXPECT_EQ(Count("warning: unable to open actor agent map: missing.aam", 0), 1);
    // A file that is not a map fails its load the same way.
    mFs.mDirectory.Put("broken.aam", std::string("not a stream at all"));
    SetPref("Actor to Agent Map", "broken.aam");
    EXPECT_FALSE(ActorAgentMapper::GameIsActor(String("HERO")));
    EXPECT_EQ(Count("warning: unable to open actor agent map: broken.aam", 0), 1);
    // A failed load still yields an object rather than null, so a caller can go on to ask it about
    // actors, as the next line does.
    EXPECT_NE(ActorAgentMapper::GetGameMapObject(), nullptr) << "an empty map stands in";
    EXPECT_FALSE(ActorAgentMapper::GetGameMapObject()->IsActor(String("HERO")));
}

// The layout: a block with the actors' property set (version 1, flags 0x40, a block with no
// parents, a block with the keys grouped by type), then a block with the action actors.
std::string DemoMapBytes() {
    // One group of String keys; keys in ascending Symbol order.
    std::vector<std::pair<std::string, std::string>> actors = {{"HERO", "hero"}, {"KEEPER", "keeper"}};
    // The written keys follow Symbol order, not spelling, so the expected bytes must be sorted the
    // same way before they are joined.
    std::sort(actors.begin(), actors.end(),
              [](const auto &a, const auto &b) { return Symbol(a.first.c_str()) < Symbol(b.first.c_str()); });
    std::string keys = I32(1) + Sym("String") + I32(2);
    for (const auto &[actor, agent] : actors)
        keys += Sym(actor.c_str()) + Text(agent);
    // A block's length counts its own four bytes, so the empty parent list is a length of 8 and a
    // zero. The keys take 62 bytes: 20 for the counts and the type, 20 for HERO and 22 for KEEPER.
    // Their block is thus 66 bytes long and the set 82.
    const std::string set = I32(1) + U32(0x40) + Block(I32(0)) + Block(keys);
    // The set's block comes to 86 bytes and the action actors' to 20 (block length, count, text
    // length and eight letters), a body of 106 bytes.
    return Block(set) + Block(I32(1) + Text("NARRATOR"));
}

TEST_F(ActingFixture, StoredMapEqualsTheLayoutAndTheGenerator) {
    ActorAgentMapper map;
    map.SetActorAgent(String("HERO"), String("hero"));
    map.SetActorAgent(String("KEEPER"), String("keeper"));
    map.AddActionActor(String("NARRATOR"));
    // Three sources must agree: our writer, the bytes assembled by hand and the generator's file.
    // A missing generator file reads as an empty string, so it fails the comparison instead of
    // slipping through.
    const std::string body = WriteBody(map);
    EXPECT_EQ(body, DemoMapBytes());
    EXPECT_EQ(body, GeneratedBody("aam_demo"));

    ActorAgentMapper empty;
    // Without actors the group count is 0; there is no String group holding zero keys. The body is
    // 36 bytes.
    const std::string emptyBytes = Block(I32(1) + U32(0x40) + Block(I32(0)) + Block(I32(0))) + Block(I32(0));
    EXPECT_EQ(WriteBody(empty), emptyBytes);
    EXPECT_EQ(WriteBody(empty), GeneratedBody("aam_empty"));

    // Action actors in ascending byte order; a duplicate is kept once.
    ActorAgentMapper cased;
    cased.SetActorAgent(String("Bob"), String("bob_agent"));
    // Spellings that differ in case stay separate entries here, although lookups ignore case:
    // "Alpha", "alpha" and "zed" remain of the four names added.
    for (const char *name : {"zed", "alpha", "Alpha", "alpha"})
        cased.AddActionActor(String(name));
    EXPECT_EQ(WriteBody(cased), GeneratedBody("aam_case"));
}

TEST_F(ActingFixture, GeneratedMapsReadThroughTheCache) {
    ActorAgentMapper *map = Load<ActorAgentMapper>("gen.aam", GeneratedBody("aam_demo"));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->ActorToAgent(String("keeper")), String("keeper"));
    EXPECT_EQ(map->ActorToAgent(String("Hero")), String("hero"));
    EXPECT_TRUE(map->IsActionActor(String("narrator")));
    EXPECT_EQ(map->mActorAgentMap.mPropertyFlags.mFlags & 0x40u, 0x40u);
    ActorAgentMapper *cased = Load<ActorAgentMapper>("case.aam", GeneratedBody("aam_case"));
    ASSERT_NE(cased, nullptr);
    EXPECT_EQ(cased->mActionActors.GetSize(), 3);
    // Capitals come before small letters in byte order, so "Alpha" leads "alpha".
    EXPECT_EQ(*cased->mActionActors.begin(), String("Alpha"));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ActingFixture, ACopyKeepsTheActionActorsButNoActors) {
    ActorAgentMapper map;
    map.SetActorAgent(String("HERO"), String("hero"));
    map.AddActionActor(String("NARRATOR"));
    // The meta class makes an instance and deletes it again through the same description. The
    // checks below concern `copied`, which the copy constructor builds.
    auto *copy = static_cast<ActorAgentMapper *>(GetMetaClassDescription<ActorAgentMapper>()->New());
    ASSERT_NE(copy, nullptr);
    GetMetaClassDescription<ActorAgentMapper>()->Delete(copy);
    ActorAgentMapper copied(map);
    // The source map does hold HERO, so this shows that copying leaves the actors' keys behind,
    // while the flag 0x40 is still set on the new map's property set.
    EXPECT_FALSE(copied.IsActor(String("HERO")));
    EXPECT_TRUE(copied.IsActionActor(String("narrator")));
    EXPECT_EQ(copied.mActorAgentMap.mPropertyFlags.mFlags & 0x40u, 0x40u);
}

TEST(ActorAgentBindingTest, ANewAndAClearedBindingNameNothing) {
    ActorAgentBinding binding;
    EXPECT_EQ(binding.mActorName, Symbol());
    EXPECT_EQ(binding.mAgentName, Symbol());
    // Both names are filled first, so the checks after Clear cannot pass merely because the
    // binding was new.
    binding.mActorName = Symbol("HERO");
    binding.mAgentName = Symbol("hero");
    binding.Clear();
    EXPECT_EQ(binding.mActorName, Symbol(""));
    EXPECT_EQ(binding.mAgentName, Symbol(""));
}

} // namespace
