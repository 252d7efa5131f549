// The demo game's data as the build made it: its rules resource loads through the object cache
// from the demo's archive and acts on the game-logic set the demo's preferences name, its scenes
// load and open with their agents placed, shown and attached as their sources say, and its
// install values name the player's folder. The same data packed by the archive tool in the
// stripped forms loads every key the demo's sources give, and taken apart and packed stripped
// again it keeps and loads every language database; packed with the stripped flags but left in
// the full form (as an independent writer packs it), every file fails its load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Math/Vector2.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "GameApp/Input/InputMapper.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Scene/Selectable.h"
#include "Scene/Trigger.h"
#include "Sound/AudioData.h"
#include "Sound/SoundReverbPreset.h"
#include "Sound/VoiceData.h"
#include "GameApp/Input/InputHooks.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Language/LanguageDB.h"
#include "Movement/WalkBoxes.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

const std::string kBuild = ENGINE_BINARY_DIR;
const std::string kSource = ENGINE_SOURCE_DIR;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DemoGame : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Rules compare and set values through the intrinsic operations.
        InitializeIntrinsicMetaOperations();
        GetMetaClassDescription<Rules>();
        GetMetaClassDescription<Scene>();
        // The main camera's entry holds a navigation-camera mode; the module's set more types.
        GetMetaClassDescription<NavCam::EnumMode>();
        GetMetaClassDescription<Polar>();
        GetMetaClassDescription<AnimOrChore>();
        GetMetaClassDescription<DCArray<String>>();
        // The viewport agent's rectangle keys.
        GetMetaClassDescription<Vector2>();
        // The sun's light type.
        GetMetaClassDescription<LightType>();
        // The characters' skeleton file.
        GetMetaClassDescription<Handle<Skeleton>>();
        // The courtyard's floor, its walk boxes.
        GetMetaClassDescription<Handle<WalkBoxes>>();
        // The courtyard agent's reverb preset.
        GetMetaClassDescription<SoundReverbPreset>();
    }
    void TearDown() override {
        ReleaseGameLogicProperties();
        // The scene subsystem's answers for picking and cursor objects go with the test.
        GameWindowServices services = GameWindowHooks::Get();
        services.mPickAgent = nullptr;
        services.mIsAgentAtPoint = nullptr;
        services.mGetCursorObjectPos = nullptr;
        services.mIsMultipleCursors = nullptr;
        GameWindowHooks::Install(services);
        InputHooks &input = GetInputHooks();
        input.mpUpdateCursorPositions = nullptr;
        input.mpGetFirstCursorIndex = nullptr;
        input.mpCreateCursor = nullptr;
        EngineFixture::TearDown();
    }

    // The demo as installed: its archive in "Pack/default/", its install values beside "krv".
    void InstallDemo() { InstallArchive(ReadAll(kBuild + "/demo-game/Pack/default/demo.qvarch")); }
    void InstallArchive(const std::string &archive) {
        ASSERT_FALSE(archive.empty()) << "the build makes the demo's archive";
        MakeGameData();
        mTree.Write("start/Pack/default/demo.qvarch", archive);
        std::string install = ReadAll(kBuild + "/install.reg");
        ASSERT_FALSE(install.empty()) << "the build puts the demo's install values beside the engine";
        mTree.Write("bin/install.reg", install);
        MountAll();
    }

    bool LogicBool(const char *key) {
        bool value = false;
        EXPECT_TRUE(GetGameLogicProperties()->GetKeyValue<bool>(Symbol(key), value, 1)) << key;
        return value;
    }
};

TEST_F(DemoGame, TheRulesLoadFromTheArchiveAndOpenTheArchiveOnceTheKeyIsCarried) {
    InstallDemo();
    // The game-logic set starts from the set the demo's general preferences name.
    Handle<PropertySet> general(mpCache->RetrieveObject("prefs_general.prop", nullptr));
    ASSERT_NE(general.GetObject(), nullptr);
    String logicName;
    ASSERT_TRUE(general->GetKeyValue<String>(Symbol("Default Game Logic Properties"), logicName, 1));
    EXPECT_EQ(logicName, String("demo_logic.prop"));
    InitGameLogicProperties();
    Handle<PropertySet> defaults(mpCache->RetrieveObject(logicName, nullptr));
    ASSERT_NE(defaults.GetObject(), nullptr) << "the demo's archive holds the set";
    SetGameLogicParent(defaults);
    EXPECT_FALSE(LogicBool("Brass Key Carried"));
    EXPECT_FALSE(LogicBool("Archive Unlocked"));

    Handle<Rules> handle(mpCache->RetrieveObject("demo.rules", nullptr));
    Rules *rules = handle.GetObject();
    ASSERT_NE(rules, nullptr) << "a real rules resource, read by its type's own reader";
    Rule *rule = rules->FindRule(String("Open Archive"));
    ASSERT_NE(rule, nullptr);
    EXPECT_NE(rule->mFlags.mFlags & Rule::eRunOnce, 0u) << "\"once\"";
    LogicGroup::LogicItem *condition = rule->mConditions.FindItem(String("Game Logic"));
    ASSERT_NE(condition, nullptr);
    const Symbol carried("Brass Key Carried");
    ASSERT_NE(condition->mKeyComparisonList.GetValue(carried), nullptr);
    EXPECT_EQ(*condition->mKeyComparisonList.GetValue(carried), LogicGroup::eEqual);
    EXPECT_FALSE(*condition->mKeyNegateList.GetValue(carried));
    LogicGroup::LogicItem *action = rule->mActions.FindItem(String("Game Logic"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(*action->mKeyActionList.GetValue(Symbol("Archive Unlocked")), LogicGroup::eSet);
    EXPECT_TRUE(rule->mElse.IsEmpty());

    // Without the key nothing opens; with it the archive opens and the rule switches itself off.
    rules->ExecuteAll();
    EXPECT_FALSE(LogicBool("Archive Unlocked"));
    GetGameLogicProperties()->SetKeyValue<bool>(carried, true);
    rules->ExecuteAll();
    EXPECT_TRUE(LogicBool("Archive Unlocked"));
    EXPECT_TRUE(Logged("Executed Rule: \"Open Archive\""));
    EXPECT_FALSE(rule->IsActive());
}

TEST_F(DemoGame, TheCourtyardOpensWithItsOwnAgentsAndTheCast) {
    InstallDemo();
    Handle<PropertySet> module(mpCache->RetrieveObject("module_scene.prop", nullptr));
    ASSERT_NE(module.GetObject(), nullptr);
    EXPECT_NE(module->mPropertyFlags.mFlags & 0x8000, 0u) << "a module set carries the module flag";
    float timeScale = 0;
    EXPECT_TRUE(module->GetKeyValue<float>(Symbol("Scene Time Scale"), timeScale, 0));
    EXPECT_EQ(timeScale, 1.0f);

    Handle<Scene> handle(mpCache->RetrieveObject("courtyard.scene", nullptr));
    Scene *courtyard = handle.GetObject();
    ASSERT_NE(courtyard, nullptr) << "a real scene file, read by the scene's own reader";
    EXPECT_EQ(courtyard->mName, String("courtyard.scene"));
    ASSERT_EQ(courtyard->mReferencedScenes.GetSize(), 1);
    EXPECT_EQ(courtyard->mReferencedScenes[0].GetObjectName(), String("cast.scene"));
    EXPECT_TRUE(courtyard->FindAgentInfo(Symbol("courtyard.scene"))->mAgentSceneProps.IsMyParent(module, false));
    // The courtyard sounds like an alley.
    SoundReverbPreset reverb;
    EXPECT_TRUE(courtyard->FindAgentInfo(Symbol("courtyard.scene"))
                    ->mAgentSceneProps.GetKeyValue<SoundReverbPreset>(Symbol("Scene Audio Reverb"), reverb, 0));
    EXPECT_EQ(reverb.mPreset, 15);

    // The modules attach as in the engine: the scene's own and the cameras.
    InstallSceneSubsystem();
    InitModulePropertySets();
    courtyard->Initialize();
    Agent *visitor = Agent::FindAgent(Symbol("visitor"));
    Agent *lamp = Agent::FindAgent(Symbol("lamp"));
    Agent *ghost = Agent::FindAgent(Symbol("ghost"));
    Agent *keeper = Agent::FindAgent(Symbol("keeper"));
    Agent *parrot = Agent::FindAgent(Symbol("parrot"));
    ASSERT_TRUE(visitor && lamp && ghost && keeper && parrot);
    EXPECT_EQ(lamp->mpNode->mpParent, visitor->mpNode.get());
    EXPECT_EQ(lamp->GetWorldPosition(), Vector3(0.88f, 1.0f, 0.5f));
    EXPECT_FALSE(ghost->mbHidden) << "there from the start, unseen through its vertex alpha";
    EXPECT_FALSE(visitor->mbHidden);
    EXPECT_TRUE(keeper->mbReferenced);
    EXPECT_EQ(parrot->mpNode->mLocal.mRot, Quaternion(0, 0.7071068f, 0, 0.7071068f));
    String greeting;
    float speed = 0;
    EXPECT_TRUE(keeper->GetProperties()->GetKeyValue<String>(Symbol("Greeting"), greeting, 1));
    EXPECT_EQ(greeting, String("Welcome to the courtyard")) << "the cast's own key over the character set's";
    EXPECT_TRUE(visitor->GetProperties()->GetKeyValue<float>(Symbol("Walk Speed"), speed, 1));
    EXPECT_EQ(speed, 1.5f);
    // The two cameras were pushed as they were set up, the main one last: the courtyard is seen
    // through it, from (0, 0, -5) towards the visitor.
    Agent *main = Agent::FindAgent(Symbol("cam_main"));
    Agent *side = Agent::FindAgent(Symbol("cam_side"));
    ASSERT_TRUE(main && side);
    Camera *mainCamera = main->mpNode->GetObjData<Camera>(Symbol(), false);
    Camera *sideCamera = side->mpNode->GetObjData<Camera>(Symbol(), false);
    ASSERT_TRUE(mainCamera && sideCamera);
    EXPECT_EQ(courtyard->GetActiveCamera(), mainCamera);
    EXPECT_EQ(courtyard->GetDefaultCameraLayer()->mCameras.GetCount(), 2);
    EXPECT_EQ(mainCamera->mHFOV, 60.0f);
    EXPECT_EQ(main->GetWorldPosition(), Vector3(0, 0, -5));
    const Vector3 toVisitor = visitor->GetWorldPosition() - main->GetWorldPosition();
    const Vector3 ahead = main->GetWorldQuaternion() * Vector3(0, 0, 1);
    EXPECT_NEAR(Vector3::Dot(ahead, toVisitor * (1.0f / toVisitor.Length())), 1.0f, 1e-6);
    EXPECT_EQ(side->GetWorldPosition(), Vector3(5, 1.5f, 2));
    // The main camera is also a navigation camera, framing the visitor with "cam_nav" from 6.6
    // away, aimed 0.45 above the visitor's feet, inside its box (it moves from its first active
    // frame on; none ran here).
    NavCam *nav = main->mpNode->GetObjData<NavCam>(Symbol(), false);
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->mMode.mVal, NavCam::EnumMode::eDynamicConversationCamera);
    EXPECT_EQ(std::string(nav->mTargetAgentName.c_str()), "visitor");
    EXPECT_EQ(nav->mTargetOffset, Vector3(0, 0.45f, 0));
    EXPECT_EQ(std::string(nav->mDynamicConversationAgentName.c_str()), "cam_nav");
    EXPECT_EQ(nav->mDynamicConversationDistance, 6.6f);
    Agent *reference = Agent::FindAgent(Symbol("cam_nav"));
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->GetWorldPosition(), Vector3(-2, 4, 10));
    EXPECT_EQ(side->mpNode->GetObjData<NavCam>(Symbol(), false), nullptr);
    Set<String> names;
    courtyard->GetAgentNames(names);
    // Its own twenty (the crate and its lights "key_lamp", "shadow_lamp" and "sun" among them,
    // the scenery "ground" and "banner", the movie "screen", the skeleton-posed "hero", the corner
    // viewport "side_view" and the text agents "title", "subtitle" and "sign") and the cast's
    // keeper and parrot.
    EXPECT_EQ(names.GetSize(), 22);
    EXPECT_TRUE(names.Contains(String("screen")));
    EXPECT_TRUE(names.Contains(String("title")));
    EXPECT_TRUE(names.Contains(String("subtitle")));
    EXPECT_TRUE(names.Contains(String("sign")));
    EXPECT_TRUE(names.Contains(String("side_view")));
    EXPECT_TRUE(names.Contains(String("shadow_lamp")));
    // The characters carry selectable boxes that hold their whole bodies and little more: the
    // bounds of the boxes and bars of each body's recipe (demo/meshes/NAME.body.txt; the visitor's
    // left arm reaches out to the lamp), within 0.02 on every side. The gate is a trigger whose
    // volume holds the visitor from the first frame on, and the player cannot pick it.
    const struct {
        Agent *agent;
        Vector3 bodyMin, bodyMax;
    } bodies[] = {
        {visitor, Vector3(-0.31f, 0.0f, -0.13f), Vector3(0.927779f, 1.72f, 0.552088f)},
        {keeper, Vector3(-0.375f, 0.0f, -0.16f), Vector3(0.375f, 1.74f, 0.16f)},
    };
    auto axes = [](const Vector3 &v) { return std::array<float, 3>{v.x, v.y, v.z}; };
    for (const auto &body : bodies) {
        Selectable *box = body.agent->mpNode->GetObjData<Selectable>(Symbol(), false);
        ASSERT_NE(box, nullptr) << body.agent->mName.c_str();
        EXPECT_TRUE(box->mbGameSelectable);
        const std::array<float, 3> low = axes(box->mBoundingBox.mMin), high = axes(box->mBoundingBox.mMax);
        const std::array<float, 3> bodyLow = axes(body.bodyMin), bodyHigh = axes(body.bodyMax);
        for (size_t axis = 0; axis < 3; ++axis) {
            EXPECT_LE(low[axis], bodyLow[axis]) << body.agent->mName.c_str() << " axis " << axis;
            EXPECT_GE(low[axis], bodyLow[axis] - 0.02f) << body.agent->mName.c_str() << " axis " << axis;
            EXPECT_GE(high[axis], bodyHigh[axis]) << body.agent->mName.c_str() << " axis " << axis;
            EXPECT_LE(high[axis], bodyHigh[axis] + 0.02f) << body.agent->mName.c_str() << " axis " << axis;
        }
    }
    Selectable *visitorBox = visitor->mpNode->GetObjData<Selectable>(Symbol(), false);
    Agent *gate = Agent::FindAgent(Symbol("gate"));
    ASSERT_NE(gate, nullptr);
    Trigger *trigger = gate->mpNode->GetObjData<Trigger>(Symbol(), false);
    ASSERT_NE(trigger, nullptr);
    Selectable *gateBox = gate->mpNode->GetObjData<Selectable>(Symbol(), false);
    ASSERT_NE(gateBox, nullptr);
    EXPECT_FALSE(gateBox->mbGameSelectable);
    EXPECT_EQ(gateBox->mBoundingBox.mMax, Vector3(0.5f, 0.25f, 0.5f));
    // It tests the visitor alone: the selectable crate's corner reaches into its box too.
    EXPECT_EQ(trigger->mTargetName, String("visitor"));
    Trigger::UpdateAll();
    ASSERT_EQ(trigger->mInside.size(), 1u);
    EXPECT_EQ(trigger->mInside[0], visitorBox);
    // The input mapper the boot script switches on (its type known to the cache by its extension).
    GetMetaClassDescription<InputMapper>();
    Handle<InputMapper> mapper(mpCache->RetrieveObject("demo.imap", nullptr));
    ASSERT_NE(mapper.GetObject(), nullptr);
    // Seven mappings (the last the debug key F2), then the password's 24 letter keys (A to Z but
    // I and L), the space bar and Return.
    ASSERT_EQ(mapper->GetMappingCount(), 7 + 24 + 2);
    EXPECT_EQ(mapper->GetMapping(0)->mInputCode, 800);
    EXPECT_EQ(mapper->GetMapping(0)->mEvent, 0);
    EXPECT_EQ(mapper->GetMapping(0)->mScriptFunction, String("OnRollover"));
    EXPECT_EQ(mapper->GetMapping(2)->mInputCode, 768);
    EXPECT_EQ(mapper->GetMapping(2)->mScriptFunction, String("OnClick"));
    // The key L (virtual key 76) going down switches the language.
    EXPECT_EQ(mapper->GetMapping(3)->mInputCode, 76);
    EXPECT_EQ(mapper->GetMapping(3)->mEvent, 0);
    EXPECT_EQ(mapper->GetMapping(3)->mScriptFunction, String("OnLanguageKey"));
    // F9 (virtual key 120) going down loads the newest numbered save.
    EXPECT_EQ(mapper->GetMapping(4)->mInputCode, 120);
    EXPECT_EQ(mapper->GetMapping(4)->mEvent, 0);
    EXPECT_EQ(mapper->GetMapping(4)->mScriptFunction, String("OnLoadNewestSave"));
    // The key I (virtual key 73) going down fades the ambience.
    EXPECT_EQ(mapper->GetMapping(5)->mInputCode, 73);
    EXPECT_EQ(mapper->GetMapping(5)->mEvent, 0);
    EXPECT_EQ(mapper->GetMapping(5)->mScriptFunction, String("OnAmbienceKey"));
    int letters = 0;
    // The debug key F2 (virtual key 113) prints the classic dialogs' names.
    EXPECT_EQ(mapper->GetMapping(6)->mInputCode, 113);
    EXPECT_EQ(mapper->GetMapping(6)->mScriptFunction, String("OnDialogNamesKey"));
    for (int i = 7; i < 7 + 24; ++i) {
        const int code = mapper->GetMapping(i)->mInputCode;
        EXPECT_TRUE(code >= 'A' && code <= 'Z' && code != 'I' && code != 'L') << code;
        EXPECT_EQ(mapper->GetMapping(i)->mEvent, 0);
        EXPECT_EQ(mapper->GetMapping(i)->mScriptFunction, String("OnPasswordKey"));
        letters += code >= 'A' && code <= 'Z' ? 1 : 0;
    }
    EXPECT_EQ(letters, 24);
    EXPECT_EQ(mapper->GetMapping(31)->mInputCode, 32);
    EXPECT_EQ(mapper->GetMapping(31)->mScriptFunction, String("OnPasswordKey"));
    EXPECT_EQ(mapper->GetMapping(32)->mInputCode, 13);
    EXPECT_EQ(mapper->GetMapping(32)->mScriptFunction, String("OnPasswordEnter"));
    Scene::ShutdownAll();
    ReleaseModulePropertySets();
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
}

// The gate's word dictionary lies beside the archive as the format's table has it: a 4-byte
// header, then per word its length byte and its bytes.
TEST_F(DemoGame, TheWordDictionaryLiesBesideTheArchive) {
    std::ifstream in(std::string(ENGINE_BINARY_DIR) + "/demo-game/Pack/default/demo_words.dic", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), std::string("DIC1\x04" "open\x04" "gate\x05" "brass\x06" "keeper"));
}

TEST_F(DemoGame, TheInstallValuesNameThePlayersFolder) {
    InstallDemo();
    Ptr<FileSys_Directory> folder = mpPlatform->GetUserDirectory();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder->GetName().c_str()), mTree.Disk("docs/Quorvel Games/Quorvel Engine Demo/"));
    delete folder.get();
    EXPECT_TRUE(mTree.Exists("docs/Quorvel Games/Quorvel Engine Demo"));
    EXPECT_FALSE(mTree.Exists("docs/Quorvel Games/Pack")) << "the rule's fallback, the working folder's name, is not used";
}

// What the engine reads at every start of the demo is there: the render options the device is
// made with (both off, as without the file), the install language ("english"), which the start
// matches with the English lines' database and says so, and the language preferences naming the
// same database.
TEST_F(DemoGame, TheStartFindsTheRenderOptionsAndMatchesTheInstalledLanguagesDatabase) {
    InstallDemo();
    Handle<PropertySet> options(mpCache->RetrieveObject("rendering_system.prop", nullptr));
    ASSERT_NE(options.GetObject(), nullptr) << "the demo's archive holds the render options";
    for (const char *key : {"Gamma Correct", "Forced Alpha Enables Z Writes"}) {
        bool value = true;
        EXPECT_TRUE(options->GetKeyValue<bool>(Symbol(key), value, 0)) << key;
        EXPECT_FALSE(value) << key;
    }
    EXPECT_EQ(std::string(mpPlatform->GetLanguageName().c_str()), "english");
    GameEngine::SetSafeStart(false);
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    ASSERT_TRUE(GameEngine::LoadPreferences());
    GameEngine::ConfigurePreferences(false);
    EXPECT_TRUE(Logged("Enabling language database \"english.langdb\" to match system language setting \"english\"."));
    EXPECT_FALSE(Logged("Warning, unable to find language database"));
    String database;
    EXPECT_TRUE(GameEngine::GetPrefsSet()->GetKeyValue<String>(Symbol("Game Language Database"), database, 1));
    EXPECT_EQ(std::string(database.c_str()), "english.langdb");
    for (const char *file : {"english.langdb", "german.langdb"})
        EXPECT_TRUE(mpFileSystem->ExistFile(file)) << file;
}

// --- The demo packed in the stripped forms -----------------------------------------------------

// One "Key = type: value" line of the demo's prop sources.
struct SourceKey {
    std::string mName, mType, mValue;
};

std::string Trimmed(const std::string &text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    const size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// The keys of demo/props/NAME.prop.txt, read from the text here (not through demo-pack).
std::vector<SourceKey> SourceKeys(const std::string &prop) {
    std::istringstream lines(ReadAll(kSource + "/demo/props/" + prop + ".txt"));
    std::vector<SourceKey> keys;
    for (std::string line; std::getline(lines, line);) {
        line = Trimmed(line);
        const size_t equals = line.find(" = "), colon = line.find(':', equals);
        if (line.empty() || line[0] == '#' || equals == std::string::npos || colon == std::string::npos)
            continue;
        keys.push_back({line.substr(0, equals), Trimmed(line.substr(equals + 3, colon - equals - 3)), Trimmed(line.substr(colon + 1))});
    }
    return keys;
}

const char *const kDemoProps[] = {"demo_logic.prop", "prefs_gamewindow.prop", "prefs_general.prop", "prefs_platform.prop"};

class StrippedDemo : public DemoGame {
protected:
    void SetUp() override {
        DemoGame::SetUp();
        // The window's set holds a Vector2 key.
        GetMetaClassDescription<Vector2>();
    }

    // Builds the demo's staged files into an archive with the tool; empty when it fails.
    std::string BuildWithTool(const std::string &options) {
        const std::string out = mTree.Disk("built/demo.qvarch");
        const std::string command = kBuild + "/tools/archive-tool build '" + kBuild + "/demo-stage' '" + out + "' " + options +
                                    " >'" + mTree.Disk("tool_output.txt") + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "archive-tool " << options << ": " << ReadAll(mTree.Disk("tool_output.txt"));
            return std::string();
        }
        return ReadAll(out);
    }

    // Every key of the source text, with its value, in the loaded set.
    void ExpectSourceKeys(const std::string &prop) {
        Handle<PropertySet> handle(mpCache->RetrieveObject(String(prop.c_str()), nullptr));
        PropertySet *set = handle.GetObject();
        ASSERT_NE(set, nullptr) << prop;
        const std::vector<SourceKey> keys = SourceKeys(prop);
        ASSERT_FALSE(keys.empty()) << prop;
        Set<Symbol> own;
        set->GetKeys(own, false);
        EXPECT_EQ(own.GetSize(), static_cast<int>(keys.size())) << prop;
        for (const SourceKey &key : keys) {
            SCOPED_TRACE(prop + ": " + key.mName);
            const Symbol symbol(key.mName.c_str());
            if (key.mType == "bool") {
                bool value = key.mValue != "true";
                EXPECT_TRUE(set->GetKeyValue<bool>(symbol, value, 0));
                EXPECT_EQ(value, key.mValue == "true");
            } else if (key.mType == "int") {
                int32_t value = 0;
                EXPECT_TRUE(set->GetKeyValue<int32_t>(symbol, value, 0));
                EXPECT_EQ(value, std::atoi(key.mValue.c_str()));
            } else if (key.mType == "float") {
                float value = 0;
                EXPECT_TRUE(set->GetKeyValue<float>(symbol, value, 0));
                EXPECT_EQ(value, std::strtof(key.mValue.c_str(), nullptr));
            } else if (key.mType == "String") {
                String value;
                EXPECT_TRUE(set->GetKeyValue<String>(symbol, value, 0));
                EXPECT_EQ(std::string(value.c_str()), key.mValue);
            } else if (key.mType == "Vector2") {
                Vector2 value;
                EXPECT_TRUE(set->GetKeyValue<Vector2>(symbol, value, 0));
                const size_t comma = key.mValue.find(',');
                EXPECT_EQ(value.x, std::strtof(key.mValue.substr(0, comma).c_str(), nullptr));
                EXPECT_EQ(value.y, std::strtof(key.mValue.substr(comma + 1).c_str(), nullptr));
            } else {
                ADD_FAILURE() << "a type the test does not know: " << key.mType;
            }
        }
    }
};

TEST_F(StrippedDemo, TheDemoArchiveBuiltStrippedLoadsEveryKey) {
    struct Form {
        const char *options;
        bool debugStripped, trackStripped;
    } forms[] = {{"--strip-debug", true, false}, {"--strip-tracks", false, true}, {"--strip-debug --strip-tracks", true, true},
                 {"--mode 2 --block-kb 1 --strip-debug --strip-tracks", true, true}};
    for (const Form &form : forms) {
        SCOPED_TRACE(form.options);
        const std::string archive = BuildWithTool(form.options);
        ASSERT_FALSE(archive.empty());
        // The header says what the files inside are: words 8 + N and 9 + N after the block
        // count N (word 4) and its N block sizes.
        ASSERT_GT(archive.size(), 64u);
        // (The demo's archive in 1 KB blocks has more than 255 of them: the whole word counts.)
        uint32_t blocks = 0;
        for (int i = 3; i >= 0; --i)
            blocks = (blocks << 8) | static_cast<uint8_t>(archive[16 + i]);
        ASSERT_GT(archive.size(), 4 * (9 + size_t(blocks)));
        EXPECT_EQ(archive[4 * (8 + blocks)], form.debugStripped ? 1 : 0);
        EXPECT_EQ(archive[4 * (9 + blocks)], form.trackStripped ? 1 : 0);

        mConsole.Clear();
        InstallArchive(archive);
        for (const char *prop : kDemoProps)
            ExpectSourceKeys(prop);
        Handle<Rules> handle(mpCache->RetrieveObject("demo.rules", nullptr));
        Rules *rules = handle.GetObject();
        ASSERT_NE(rules, nullptr);
        Rule *rule = rules->FindRule(String("Open Archive"));
        ASSERT_NE(rule, nullptr);
        LogicGroup::LogicItem *condition = rule->mConditions.FindItem(String("Game Logic"));
        ASSERT_NE(condition, nullptr);
        bool carried = false;
        EXPECT_TRUE(condition->GetKeyValue<bool>(Symbol("Brass Key Carried"), carried, 0));
        EXPECT_TRUE(carried);
        ASSERT_NE(condition->mKeyComparisonList.GetValue(Symbol("Brass Key Carried")), nullptr);
        LogicGroup::LogicItem *action = rule->mActions.FindItem(String("Game Logic"));
        ASSERT_NE(action, nullptr);
        bool unlocked = false;
        EXPECT_TRUE(action->GetKeyValue<bool>(Symbol("Archive Unlocked"), unlocked, 0));
        EXPECT_TRUE(unlocked);
        ASSERT_NE(action->mKeyActionList.GetValue(Symbol("Archive Unlocked")), nullptr);
        EXPECT_EQ(*action->mKeyActionList.GetValue(Symbol("Archive Unlocked")), LogicGroup::eSet);
        EXPECT_FALSE(Logged("Failed to load:"));
        handle = Handle<Rules>();
        RestartPlatform();
    }
}

// A voice line's packets and engine audio's Ogg data follow their headers raw, outside the
// stream: a stripped archive rewrites the headers and keeps those bytes as they are. The staged
// files are the reference: the extracted stripped file ends in the same packet bytes (the line's
// last mAllPacketsSize bytes) and the same Ogg data (from the first "OggS" page on), and both
// load from the stripped archive with the same packets and data size.
TEST_F(StrippedDemo, AStrippedArchiveKeepsTheVoiceAndAudioDataByteForByte) {
    const std::string voiceName = "hero_greet.vox", audioName = "courtyard_ambience.aud";
    const std::string stagedVoice = ReadAll(kBuild + "/demo-stage/" + voiceName);
    const std::string stagedAudio = ReadAll(kBuild + "/demo-stage/" + audioName);
    const size_t oggAt = stagedAudio.find("OggS");
    ASSERT_NE(oggAt, std::string::npos) << "the staged audio holds Ogg data";
    const std::string ogg = stagedAudio.substr(oggAt);

    // The line as the full-form demo archive gives it.
    InstallDemo();
    int32_t packetBytes = 0, packets = 0;
    std::vector<int32_t> lengths;
    {
        Handle<VoiceData> voice(mpCache->RetrieveObject(String(voiceName.c_str()), GetMetaClassDescription<VoiceData>()));
        ASSERT_NE(voice.GetObject(), nullptr);
        packetBytes = voice.GetObject()->mAllPacketsSize;
        packets = voice.GetObject()->GetPacketCount();
        for (int32_t i = 0; i < packets; ++i)
            lengths.push_back(voice.GetObject()->GetPacketLength(i));
    }
    ASSERT_GT(packets, 10);
    ASSERT_GT(static_cast<size_t>(packetBytes), stagedVoice.size() / 2) << "most of a line is its packets";
    const std::string stagedPackets = stagedVoice.substr(stagedVoice.size() - static_cast<size_t>(packetBytes));
    RestartPlatform();

    int form = 0;
    for (const char *options : {"--strip-debug", "--strip-tracks", "--strip-debug --strip-tracks"}) {
        SCOPED_TRACE(options);
        const std::string archive = BuildWithTool(options);
        ASSERT_FALSE(archive.empty());
        const std::string folder = mTree.Disk("extracted-" + std::to_string(++form));
        const std::string command = kBuild + "/tools/archive-tool extract '" + mTree.Disk("built/demo.qvarch") + "' '" + folder +
                                    "' >'" + mTree.Disk("extract_output.txt") + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(mTree.Disk("extract_output.txt"));
        const std::string voiceFile = ReadAll(folder + "/" + voiceName);
        const std::string audioFile = ReadAll(folder + "/" + audioName);
        ASSERT_GT(voiceFile.size(), stagedPackets.size());
        EXPECT_EQ(voiceFile.substr(voiceFile.size() - stagedPackets.size()), stagedPackets);
        ASSERT_NE(audioFile.find("OggS"), std::string::npos);
        EXPECT_EQ(audioFile.substr(audioFile.find("OggS")), ogg);

        mConsole.Clear();
        InstallArchive(archive);
        {
            Handle<VoiceData> voice(mpCache->RetrieveObject(String(voiceName.c_str()), GetMetaClassDescription<VoiceData>()));
            ASSERT_NE(voice.GetObject(), nullptr);
            EXPECT_EQ(voice.GetObject()->mAllPacketsSize, packetBytes);
            ASSERT_EQ(voice.GetObject()->GetPacketCount(), packets);
            for (int32_t i = 0; i < packets; ++i)
                EXPECT_EQ(voice.GetObject()->GetPacketLength(i), lengths[static_cast<size_t>(i)]) << i;
            Handle<AudioData> audio(mpCache->RetrieveObject(String(audioName.c_str()), GetMetaClassDescription<AudioData>()));
            ASSERT_NE(audio.GetObject(), nullptr);
            EXPECT_EQ(audio.GetObject()->GetDataSize(), static_cast<int32_t>(ogg.size()));
        }
        EXPECT_FALSE(Logged("Failed to load:"));
        RestartPlatform();
    }
}

// The demo's archive taken apart and packed again stripped, as a maintainer does it: the build
// says nothing of a file it cannot open (a graph dialog read for its rewrite names its language
// database by the "Game Language" preference, which the tool has not), and every language
// database of the archive is in the stripped one and loads from it.
TEST_F(StrippedDemo, TheDemosFilesExtractedAndPackedStrippedKeepEveryLanguageDatabase) {
    const std::string extracted = mTree.Disk("extracted");
    const std::string extract = kBuild + "/tools/archive-tool extract '" + kBuild + "/demo-game/Pack/default/demo.qvarch' '" +
                                extracted + "' >'" + mTree.Disk("extract_output.txt") + "' 2>&1";
    ASSERT_EQ(std::system(extract.c_str()), 0) << ReadAll(mTree.Disk("extract_output.txt"));
    std::vector<std::string> databases;
    bool graphDialog = false;
    for (const auto &entry : std::filesystem::directory_iterator(extracted)) {
        if (entry.path().extension() == ".landb")
            databases.push_back(entry.path().filename().string());
        graphDialog = graphDialog || entry.path().extension() == ".dlog";
    }
    std::sort(databases.begin(), databases.end());
    ASSERT_TRUE(graphDialog) << "the archive holds a graph dialog";
    ASSERT_FALSE(databases.empty()) << "the archive holds its language databases";
    const std::string out = mTree.Disk("built/stripped.qvarch");
    const std::string build = kBuild + "/tools/archive-tool build '" + extracted + "' '" + out + "' --strip-debug >'" +
                              mTree.Disk("tool_output.txt") + "' 2>&1";
    ASSERT_EQ(std::system(build.c_str()), 0) << ReadAll(mTree.Disk("tool_output.txt"));
    const std::string said = ReadAll(mTree.Disk("tool_output.txt"));
    EXPECT_EQ(said.find("Unable"), std::string::npos) << said;
    EXPECT_EQ(said.find("_.landb"), std::string::npos) << said;

    mConsole.Clear();
    InstallArchive(ReadAll(out));
    for (const std::string &name : databases) {
        Handle<LanguageDB> database(mpCache->RetrieveObject(String(name.c_str()), GetMetaClassDescription<LanguageDB>()));
        EXPECT_NE(database.GetObject(), nullptr) << name;
    }
    EXPECT_FALSE(Logged("Failed to load:"));
}

TEST_F(StrippedDemo, FilesInTheFullFormUnderStrippedFlagsFailTheirLoad) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "'python3' is not installed (tools/packages.txt installs it for CI)";
    // The staged files as they are, behind a header that says they are stripped: the
    // independent reference writer packs bytes without knowing what they hold.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(kBuild + "/demo-stage"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const char *flags : {"\"debug_stripped\": 1", "\"track_stripped\": 1", "\"debug_stripped\": 1, \"track_stripped\": 1"}) {
        SCOPED_TRACE(flags);
        std::string recipe = std::string("{\"version\": 8, \"mode\": 1, ") + flags + ", \"folders\": [], \"files\": [";
        for (size_t i = 0; i < names.size(); ++i)
            recipe += std::string(i ? ", " : "") + "{\"name\": \"" + names[i] + "\", \"source\": \"" + kBuild + "/demo-stage/" + names[i] + "\"}";
        recipe += "]}";
        mTree.Write("recipe.json", recipe);
        const std::string out = mTree.Disk("flagged.qvarch");
        ASSERT_EQ(std::system(("python3 " + kSource + "/tests/Resource/Archive/reference_archive.py '" + mTree.Disk("recipe.json") +
                               "' '" + out + "'").c_str()),
                  0);
        mConsole.Clear();
        InstallArchive(ReadAll(out));
        for (const char *prop : kDemoProps) {
            Handle<PropertySet> handle(mpCache->RetrieveObject(String(prop), nullptr));
            EXPECT_EQ(handle.GetObject(), nullptr) << prop;
            EXPECT_TRUE(Logged(std::string("Failed to load: ") + prop)) << prop;
        }
        Handle<Rules> rules(mpCache->RetrieveObject("demo.rules", nullptr));
        EXPECT_EQ(rules.GetObject(), nullptr);
        EXPECT_TRUE(Logged("Failed to load: demo.rules"));
        rules = Handle<Rules>();
        RestartPlatform();
    }
}

TEST_F(DemoGame, ANewPlayerOfTheDemoPlaysInAWindow) {
    InstallDemo();
    GameEngine::SetSafeStart(false);
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    ASSERT_TRUE(GameEngine::LoadPreferences());
    EXPECT_TRUE(Logged("Creating preferences!"));
    // What the third frame reads: the player's new file answers before the game's sets.
    Handle<PropertySet> *player = GameEngine::GetGamePrefs();
    ASSERT_NE(player->GetObject(), nullptr);
    bool windowed = false;
    ASSERT_TRUE(player->GetObject()->GetKeyValue<bool>(Symbol("Windowed"), windowed, 0)) << "the player's own key";
    EXPECT_TRUE(windowed);
}

} // namespace
