// The scene file: a written scene against bytes assembled by hand from the stored form (the member
// walk without the runtime members, then the entries in one block), what a round trip keeps and
// drops, references by name, entries from referenced scenes, and bad files: cut at every byte,
// hostile counts, bools other than '0' and '1', an empty reference.
#include "tests/Scene/SceneTestSupport.h"

#include <cstring>

#include "Core/Reflection/MetaOperations.h"

using namespace scene_test;
using metastream_test::AppendU32;

namespace {

void AppendByte(std::string &out, char c) { out.push_back(c); }
// The four bytes are copied unchanged, so a float is compared by its exact bit pattern: 1.0f goes
// out as the word 0x3F800000, in the same byte order as the counts and sizes.
void AppendFloat(std::string &out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    AppendU32(out, bits);
}
// A String member: its block (size word counting itself), then length and characters.
void AppendStringBlock(std::string &out, const std::string &text) {
    // The 8 covers the size word itself and the length word after it. "guard" gives a size of 13,
    // a length of 5 and then five characters, 13 bytes in all, with no terminator.
    AppendU32(out, static_cast<uint32_t>(8 + text.size()));
    AppendU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}
// The body of a property set without keys or parents: version 1, flags, the parent list block
// (no parents) and the key block (no groups).
std::string EmptyPropBody(uint32_t flags) {
    std::string body;
    AppendU32(body, 1);
    AppendU32(body, flags);
    // An empty list still takes a whole block: the size word 8 counts itself and the zero count
    // behind it. The whole body is therefore six words, 24 bytes, a number the sizes further up
    // depend on.
    AppendU32(body, 8);
    AppendU32(body, 0);
    AppendU32(body, 8);
    AppendU32(body, 0);
    return body;
}
// The member walk part of a scene with default screen settings.
std::string DefaultMembers(char hidden, const std::string &name, const std::vector<std::string> &references) {
    // Nothing in the bytes names or tags a member, so the appends below must stay in the stored
    // order; one member too few or too many shifts all that follow. The result ends before the
    // entry block, and a body without that block does not load, so callers add EntryBlock
    // themselves.
    std::string out;
    AppendByte(out, hidden);
    AppendStringBlock(out, name);
    // The list is built apart because its size word stands in front of it and is known only once
    // the references have been added.
    std::string list;
    AppendU32(list, static_cast<uint32_t>(references.size()));
    for (const std::string &reference : references) {
        // A reference is a bare length and its characters, without the block size that mName has.
        // For "cast.scene" the list is 4 + 4 + 10 = 18 bytes and the size word written is 22; an
        // empty reference adds just a zero length.
        AppendU32(list, static_cast<uint32_t>(reference.size()));
        list += reference;
    }
    AppendU32(out, static_cast<uint32_t>(4 + list.size()));
    out += list;
    AppendByte(out, '0');
    // The glow clear colour defaults to opaque black, the same value a fresh scene has. From the
    // after-effect bool before it to the last levels float the part is always 72 bytes long.
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f})
        AppendFloat(out, f);
    AppendByte(out, '0');
    for (int i = 0; i < 5; ++i)
        AppendFloat(out, 0.0f);
    AppendByte(out, '0');
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f})
        AppendFloat(out, f);
    AppendFloat(out, 0.0f);
    AppendByte(out, '0');
    for (int i = 0; i < 3; ++i)
        AppendFloat(out, 0.0f);
    return out;
}
// The entry block with entries of the given names and no keys.
std::string EntryBlock(const std::vector<std::string> &names, int32_t count) {
    // The count is a parameter of its own and not names.size(), so that a test can claim more
    // entries than are there, or a negative number. With honest input the two agree.
    std::string entries;
    AppendU32(entries, static_cast<uint32_t>(count));
    for (const std::string &name : names) {
        AppendStringBlock(entries, name);
        const std::string props = EmptyPropBody(0);
        // The properties sit in a block of their own: 4 + 24 = 28 bytes. An entry called "a" thus
        // takes 9 + 28 = 37 bytes.
        AppendU32(entries, static_cast<uint32_t>(4 + props.size()));
        entries += props;
    }
    std::string block;
    // The block size is taken from the bytes really present, even when the count lies, so in the
    // bad-count cases the count is the one thing that does not fit. Without entries the block is 8
    // bytes.
    AppendU32(block, static_cast<uint32_t>(4 + entries.size()));
    return block + entries;
}

class SceneFile : public SceneFixture {
protected:
    // Writing a scene also leaves the complete file in the fixture's directory as "body.bin";
    // PutFile relies on that to get at the class table.
    std::string Body(Scene &scene) { return metastream_test::PlainBody(mFs, scene); }
    // A plain file with the class table of a genuine scene file (one with a reference and an
    // entry holding the start keys, so every type a body here uses is named).
    void PutFile(const std::string &name, const std::string &body) {
        // The table is built on the first call and kept for the rest of the test. The body is
        // stored just as given, without any check, which lets the tests pass cut or contradictory
        // bytes.
        if (mClasses.empty()) {
            Scene sample;
            sample.mName = "sample.scene";
            sample.AddAgent(String("a"), Handle<PropertySet>())->mAgentSceneProps.SetKeyValue<int>(Symbol("n"), 1);
            sample.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("sample.scene")));
            // The returned body is not needed here. The call is made for the file it leaves
            // behind, which the next lines split into class table and body, so it has to come
            // first.
            Body(sample);
            std::string sampleBody;
            EXPECT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("body.bin"), mClasses, sampleBody));
        }
        mFs.mDirectory.Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], mClasses, body));
    }
    std::vector<metastream_test::GeneratedClass> mClasses;
};

// Nearly every stored value is set to something other than its default and the floats within a
// group differ, so two members written in the wrong order or one left out changes the bytes.
TEST_F(SceneFile, AWrittenSceneIsTheStoredFormByteForByte) {
    Scene scene;
    scene.mName = "yard.scene";
    scene.mTimeScale = 3.0f; // runtime state: not stored
    scene.mbHidden = true;
    scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("cast.scene")));
    scene.mbAfterEffectEnabled = true;
    scene.mGlowClearColor = Color(0.1f, 0.2f, 0.3f, 0.4f);
    scene.m2DShadowSize = 1.5f;
    scene.m2DShadowCIntensity = 2.5f;
    scene.m2DShadowBIntensity = 3.5f;
    scene.m2DShadowZMin = 4.5f;
    scene.m2DShadowZMax = 5.5f;
    scene.mFXColorActive = true;
    scene.mFXColor = Color(1.0f, 0.0f, 0.5f, 1.0f);
    scene.mFXColorOpacity = 0.25f;
    scene.mFXLevelsBlack = 0.125f;
    scene.mFXLevelsWhite = 0.875f;
    scene.mFXLevelsIntensity = 2.0f;
    // The entry is added to the list by hand because AddAgent would give it the start keys, and
    // its properties would then no longer match the body without keys expected below.
    auto *entry = new Scene::AgentInfo();
    entry->SetName(String("guard"));
    scene.mAgentList.AddTail(entry);

    std::string expected;
    AppendByte(expected, '1');                           // 1 mbHidden
    AppendStringBlock(expected, "yard.scene");           // 2 mName
    AppendU32(expected, 4 + 4 + 4 + 10);                 // 3 mReferencedScenes: block,
    AppendU32(expected, 1);                              //   count,
    AppendU32(expected, 10);                             //   each scene's name
    expected += "cast.scene";
    AppendByte(expected, '1');                           // 4 mbAfterEffectEnabled
    for (float f : {0.1f, 0.2f, 0.3f, 0.4f})             // 5 mGlowClearColor
        AppendFloat(expected, f);
    AppendByte(expected, '0');                           // 6 mb2DShadowEnabled
    // The contour intensity (2.5) is stored before the background intensity (3.5). This follows
    // the order of the members in the class description, not that of the scene's keys, where the
    // background comes first.
    for (float f : {1.5f, 2.5f, 3.5f, 4.5f, 5.5f})       // 7-11 size, contour, background, z min, z max
        AppendFloat(expected, f);
    AppendByte(expected, '1');                           // 12 mFXColorActive
    for (float f : {1.0f, 0.0f, 0.5f, 1.0f})             // 13 mFXColor
        AppendFloat(expected, f);
    AppendFloat(expected, 0.25f);                        // 14 mFXColorOpacity
    AppendByte(expected, '0');                           // 15 mFXLevelsActive
    for (float f : {0.125f, 0.875f, 2.0f})               // 16-18 black, white, intensity
        AppendFloat(expected, f);
    const std::string props = EmptyPropBody(0);          // 19 the entries, one block:
    // In order: this size word, the count, the name block of "guard" (8 + 5 = 13), the size word
    // of the properties and their 24 bytes, together 49.
    AppendU32(expected, 4 + 4 + 13 + 4 + static_cast<uint32_t>(props.size()));
    AppendU32(expected, 1);                              //   count,
    AppendStringBlock(expected, "guard");                //   mAgentName (no mpAgent),
    AppendU32(expected, 4 + static_cast<uint32_t>(props.size())); // mAgentSceneProps
    expected += props;

    EXPECT_EQ(Body(scene), expected);
    // The flag word compared above is 0, yet the entry carries ePropsFromFile after the write: the
    // mark lives in memory and is not part of the stored bytes.
    EXPECT_NE(entry->mAgentSceneProps.mPropertyFlags.mFlags & Scene::ePropsFromFile, 0u)
        << "a stored entry's scene properties are marked";
}

TEST_F(SceneFile, ARoundTripKeepsTheEntriesButNotTheTransientOnesOrTheRuntimeState) {
    // The referenced scene is put in place first, so that the reference has a file to resolve to
    // when yard.scene is read.
    WriteScene("cast.scene", [](Scene &) {});
    {
        // The written scene lives in an inner scope and is gone before the file is loaded. Its own
        // HandleLock goes with it, so the lock counted at the end can only be that of the scene
        // that was read.
        Scene scene;
        scene.mName = "yard.scene";
        scene.mTimeScale = 0.5f;
        scene.mbHidden = true;
        scene.AddAgent(String("alpha"), Handle<PropertySet>());
        // The last argument makes the entry transient. It is placed between two lasting ones to
        // show that dropping it disturbs neither neighbour.
        scene.AddAgentInfo(String("passing"), Handle<PropertySet>(), Vector3(1, 1, 1), Quaternion::Identity(), true);
        scene.AddAgent(String("beta"), Handle<PropertySet>())->mAgentSceneProps.SetKeyValue<int>(Symbol("Coins"), 7);
        scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("cast.scene")));
        const std::string body = Body(scene);
        EXPECT_NE(body.find("passing"), std::string::npos) << "the transient entry is written";
        PutFile("yard.scene", body);
    }
    Scene *read = Load("yard.scene");
    ASSERT_NE(read, nullptr);
    // The 0.5 set before the write has no place in the file, so the read scene has the default
    // time scale of 1.
    EXPECT_EQ(read->mTimeScale, 1.0f);
    EXPECT_FALSE(read->mbActive);
    EXPECT_TRUE(read->mbHidden);
    EXPECT_EQ(read->mName, String("yard.scene"));
    // Three entries are in the body and two remain, so it is reading and not writing that drops
    // the transient one. Alpha must still be the head and beta the tail.
    ASSERT_EQ(read->mAgentList.GetCount(), 2);
    EXPECT_EQ(read->mAgentList.GetHead()->mAgentName, String("alpha"));
    Scene::AgentInfo *beta = read->FindAgentInfo(Symbol("beta"));
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta, read->mAgentList.GetTail());
    int coins = 0;
    EXPECT_TRUE(beta->mAgentSceneProps.GetKeyValue<int>(Symbol("Coins"), coins, 0));
    EXPECT_EQ(coins, 7);
    EXPECT_NE(beta->mAgentSceneProps.mPropertyFlags.mFlags & Scene::ePropsFromFile, 0u);
    EXPECT_EQ(read->FindAgentInfo(Symbol("passing")), nullptr);
    ASSERT_EQ(read->mReferencedScenes.GetSize(), 1);
    EXPECT_EQ(read->mReferencedScenes[0].GetObjectName(), String("cast.scene"));
    EXPECT_EQ(read->mReferencedScenes[0].GetHandleObjectInfo()->mLockCount, 1) << "a read reference holds a lock";
}

TEST_F(SceneFile, HandWrittenFilesReadAsTheStoredFormSays) {
    // For a body that must not load, the entry count and the hidden flag are placeholders that are
    // not looked at.
    struct Case {
        const char *what;
        std::string body;
        bool loads;
        int entries;
        bool hidden;
    };
    const std::string members = DefaultMembers('0', "made.scene", {});
    // The good cases come first, then bodies whose entry count or block is wrong. The twins differ
    // only in upper and lower case: both are kept, and a lookup by that name has to give the
    // first. In the count cases only one entry of 37 bytes is there, so a reader that believed
    // 0x7FFFFFFF would run far past the end.
    const Case cases[] = {
        {"no entries", members + EntryBlock({}, 0), true, 0, false},
        {"two entries", members + EntryBlock({"a", "b"}, 2), true, 2, false},
        {"twins", members + EntryBlock({"Twin", "twin"}, 2), true, 2, false},
        {"a bool byte other than '0' or '1' reads false", DefaultMembers('x', "made.scene", {}) + EntryBlock({}, 0),
         true, 0, false},
        {"hidden", DefaultMembers('1', "made.scene", {}) + EntryBlock({}, 0), true, 0, true},
        {"a hostile entry count", members + EntryBlock({"a"}, 0x7FFFFFFF), false, 0, false},
        {"a negative entry count", members + EntryBlock({"a"}, -2), false, 0, false},
        {"more entries counted than stored", members + EntryBlock({"a"}, 2), false, 0, false},
        {"no entry block", members, false, 0, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a file name of its own, because loading goes through the cache by name
        // and a repeated name could bring back the scene of an earlier case.
        const std::string name = "case" + std::to_string(index++) + ".scene";
        PutFile(name, c.body);
        // The log is emptied before the load so that a failure message found afterwards belongs to
        // this case.
        mLog.Clear();
        Scene *scene = Load(name);
        EXPECT_EQ(scene != nullptr, c.loads);
        if (scene == nullptr) {
            EXPECT_TRUE(Logged("Failed to load: " + name)) << "the cache says so";
            continue;
        }
        EXPECT_EQ(scene->mAgentList.GetCount(), c.entries);
        EXPECT_EQ(scene->mbHidden, c.hidden);
        if (c.entries > 0) {
            EXPECT_EQ(scene->FindAgentInfo(scene->mAgentList.GetHead()->mAgentNameSymbol), scene->mAgentList.GetHead());
        }
    }
}

TEST_F(SceneFile, AnEmptyReferenceReadsAsAnEmptyHandleWithoutALock) {
    PutFile("empty.scene", DefaultMembers('0', "empty.scene", {""}) + EntryBlock({}, 0));
    Scene *scene = Load("empty.scene");
    ASSERT_NE(scene, nullptr);
    // The empty reference keeps its place in the list, unlike a reference of the wrong type or to
    // the scene itself, which is removed. Code that walks the list must therefore expect null
    // handles.
    ASSERT_EQ(scene->mReferencedScenes.GetSize(), 1);
    EXPECT_TRUE(scene->mReferencedScenes[0].IsNull());
    scene->Initialize(); // an empty reference lends nothing
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
}

TEST_F(SceneFile, AReferenceToSomethingElseOrToItselfIsDroppedAsTheFileIsRead) {
    MakeProp("looks.prop", {Value("Colour", String("red"))});
    WriteScene("cast.scene", [](Scene &scene) { scene.AddAgent(String("keeper"), Handle<PropertySet>()); });
    // Two bad references stand before the good one, so the reader has to go on after dropping an
    // element. "ODD.scene" also shows that a scene recognises itself whatever the case of the
    // letters.
    PutFile("odd.scene", DefaultMembers('0', "odd.scene", {"looks.prop", "ODD.scene", "cast.scene"}) + EntryBlock({}, 0));
    Scene *scene = Load("odd.scene");
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->mReferencedScenes.GetSize(), 1);
    EXPECT_EQ(scene->mReferencedScenes[0].GetObjectName(), String("cast.scene"));
    EXPECT_EQ(CountLines("Scene \"odd.scene\": \"looks.prop\" is not a scene.", 0), 1);
    EXPECT_EQ(CountLines("Scene \"odd.scene\" cannot reference itself.", 0), 1);
    // The handle is typed as a scene but holds a property set, so the type has to be checked again
    // when a reference is added at run time.
    scene->AddReferencedScene(Handle<Scene>(mpCache->RetrieveObject(String("looks.prop"), nullptr)));
    EXPECT_EQ(scene->mReferencedScenes.GetSize(), 1) << "nor can one be added";
    scene->Initialize();
    EXPECT_NE(FindAgent("keeper"), nullptr);
}

TEST_F(SceneFile, AFileCutAnywhereFailsOrLoadsAndNeverCrashes) {
    WriteScene("cast.scene", [](Scene &scene) { scene.AddAgent(String("keeper"), Handle<PropertySet>()); });
    // The guard gets a real parent and the scene a reference, so the cuts also fall inside a
    // filled parent list and a filled reference list.
    Handle<PropertySet> parent = MakeProp("guard.prop", {Value("Speed", 2.0f)});
    Scene scene;
    scene.mName = "whole.scene";
    scene.AddAgent(String("guard"), parent);
    scene.AddAgent(String("dog"), Handle<PropertySet>());
    scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("cast.scene")));
    const std::string body = Body(scene);
    int loaded = 0;
    // The cuts run from an empty body up to one byte short of the whole. The complete body is
    // loaded after the loop, which shows that the failures come from the cutting and not from the
    // body.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        const std::string name = "cut" + std::to_string(cut) + ".scene";
        PutFile(name, body.substr(0, cut));
        Scene *read = Load(name);
        if (read != nullptr) {
            ++loaded;
            // None is expected to get here, but a cut scene that did load would be started and
            // stopped as well, so damage that shows only in use would come out too.
            read->Initialize();
            read->Shutdown();
        }
    }
    EXPECT_EQ(loaded, 0) << "every cut ends inside a block the scene needs";
    PutFile("whole.scene", body);
    Scene *whole = Load("whole.scene");
    ASSERT_NE(whole, nullptr);
    whole->Initialize();
    // Guard and dog are the scene's own, and keeper comes from cast.scene.
    EXPECT_EQ(Agent::GetAgentList().GetCount(), 3);
}

TEST_F(SceneFile, AnEntryFromAReferencedSceneIsWrittenWithItsOwnParentsOnly) {
    WriteScene("cast.scene", [](Scene &scene) {
        scene.AddAgent(String("keeper"), Handle<PropertySet>())->mAgentSceneProps.SetKeyValue<int>(Symbol("Age"), 80);
    });
    // The yard has no entries of its own, so the keeper found after opening can come only from the
    // referenced cast.
    WriteScene("yard.scene", [&](Scene &scene) { scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("cast.scene"))); });
    Scene *yard = Open("yard.scene");
    Scene::AgentInfo *keeper = yard->FindAgentInfo(Symbol("keeper"));
    ASSERT_NE(keeper, nullptr);
    ASSERT_EQ(keeper->mAgentSceneProps.mParentList.GetCount(), 1) << "borrowed from the cast";
    // The borrowed parent is left out of the stored bytes and must be in place again when the
    // write returns, since the open scene goes on using the entry.
    const std::string body = Body(*yard);
    EXPECT_EQ(keeper->mAgentSceneProps.mParentList.GetCount(), 1) << "and borrowed again after the write";
    PutFile("again.scene", body);
    // The scene is loaded but not initialised, so nothing has been borrowed yet and the entry
    // shows just what the file held. Age belongs to the cast's entry and is therefore absent.
    Scene *again = Load("again.scene");
    ASSERT_NE(again, nullptr);
    Scene::AgentInfo *stored = again->FindAgentInfo(Symbol("keeper"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->mAgentSceneProps.mParentList.GetCount(), 0);
    EXPECT_FALSE(stored->mAgentSceneProps.ExistKey(Symbol("Age"), true));
}

TEST_F(SceneFile, TheDescriptionsOperationsAndObjectFunctions) {
    MetaClassDescription *desc = GetMetaClassDescription<Scene>();
    EXPECT_EQ(MetaClassDescription::FindByExtension("scene"), desc);
    std::vector<std::string> members;
    // The names are collected in description order, with a star for those flagged as not
    // serialized. The 18 without a star are members 1 to 18 of the byte-for-byte test in the same
    // order, so moving one here changes the file format.
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        members.emplace_back(std::string(m->mpName) + ((m->mFlags & eMetaMemberNotSerialized) ? "*" : ""));
    EXPECT_EQ(members, (std::vector<std::string>{
                           "mTimeScale*", "mbActive*", "mbHidden", "mName", "mAgentList*", "mReferencedScenes",
                           "mbAfterEffectEnabled", "mGlowClearColor", "mb2DShadowEnabled", "m2DShadowSize",
                           "m2DShadowCIntensity", "m2DShadowBIntensity", "m2DShadowZMin", "m2DShadowZMax",
                           "mFXColorActive", "mFXColor", "mFXColorOpacity", "mFXLevelsActive", "mFXLevelsBlack",
                           "mFXLevelsWhite", "mFXLevelsIntensity"}));
    Scene scene;
    scene.mName = "yard.scene";
    float length = 0;
    EXPECT_EQ(PerformMetaOperation(&scene, desc, nullptr, eMetaOpGetLength, &length), eMetaOpSucceed);
    EXPECT_EQ(length, 1.0f);
    String name;
    EXPECT_EQ(PerformMetaOperation(&scene, desc, nullptr, eMetaOpGetObjectName, &name), eMetaOpSucceed);
    EXPECT_EQ(name, String("Scene: yard.scene"));
    String given("given.scene");
    // Setting takes the name as it is, while getting puts "Scene: " in front, so a name that was
    // read this way must not be passed back unchanged.
    PerformMetaOperation(&scene, desc, nullptr, eMetaOpSetObjectName, &given);
    EXPECT_EQ(scene.mName, given);
    EXPECT_EQ(PerformMetaOperation(&scene, desc, nullptr, eMetaOpPreloadDependantResources, nullptr), eMetaOpSucceed);
    // A copy is a fresh scene.
    scene.AddAgent(String("guard"), Handle<PropertySet>());
    // CopyConstruct builds the object in storage the caller provides, so the array needs the size
    // and alignment of a Scene. Nothing destroys that object by itself, hence the explicit Destroy
    // at the end.
    alignas(Scene) unsigned char place[sizeof(Scene)];
    desc->CopyConstruct(place, &scene);
    Scene *copy = reinterpret_cast<Scene *>(place);
    EXPECT_TRUE(copy->mName.empty());
    EXPECT_TRUE(copy->mAgentList.IsEmpty());
    EXPECT_EQ(copy->mGlowClearColor, Color(0, 0, 0, 1));
    desc->Destroy(copy);
    // The entry list is never stored by a default walk.
    using EntryList = LinkedList<Scene::AgentInfo, 0>;
    // The entries reach the file through the scene's own entry block, so the list type is flagged
    // to keep the member walk from storing them too.
    EXPECT_NE(GetMetaClassDescription<EntryList>()->mFlags & eMetaClassNotSerialized, 0u);
    EXPECT_EQ(GetMetaClassDescription<EntryList>()->GetTypeName(), String("LinkedList<Scene::AgentInfo,0>"));
}

} // namespace
