// The modules' default files: WalkAnimator::WriteDefaultProperties, PathTo::WriteDefaultProperties
// and FootSteps::WriteDefaultProperties write, into the game data root's "Properties\\Modules\\" of
// a memory folder, the very bytes that demo-pack writes from demo/props/module_walk_animator.prop.txt
// and module_path_to.prop.txt and with the footsteps module's own writer (the tables' keys and
// defaults, with the module flag), and leave the file read-only.
#include <string>
#include <utility>
#include <vector>

#include "Movement/FootSteps.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tests/Movement/MovementTestSupport.h"

using namespace movement_test;

namespace {

// Checks the default module files twice over: byte for byte against the files staged by the build,
// and by loading them again and comparing their keys. The writers' output lands in mModules, a
// second memory folder mounted beside the fixture's root, which records contents and attribute
// changes. SetUp empties the root of module files before mounting it, so whatever a test finds was
// written by the call under test. Each test runs the writers itself and relies on nothing from the
// other.
class ModuleFilesTest : public MovementFixture {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        // The root holds only what the writers write here.
        mFs.mDirectory.DeleteFile(WalkAnimator::kModuleFileName);
        // The base SetUp has just written this file into the root; left there, it would break the
        // check that the writers put nothing in the root.
        mFs.mDirectory.DeleteFile(PathTo::kModuleFileName);
        mFs.mDirectory.DeleteFile(FootSteps::kModuleFileName);
        mFs.mFileSystem.AddDirectory(&mModules, false);
    }
    void TearDown() override {
        // The file system belongs to the base fixture and outlives mModules, a member of this
        // class, so the folder is taken out before it is destroyed.
        mFs.mFileSystem.RemoveDirectoryA(&mModules);
        MovementFixture::TearDown();
    }
    metastream_test::AccessRecordingDirectory mModules{"M:\\Properties\\Modules\\"};
};

TEST_F(ModuleFilesTest, TheWritersWriteTheBytesDemoPackWritesFromTheTablesAndLeaveTheFilesReadOnly) {
    struct Case {
        const char *mName;
        // The writers are static functions of one signature, so a plain function pointer lets the
        // three modules share the loop.
        bool (*mWrite)();
    };
    for (const Case &c : {Case{WalkAnimator::kModuleFileName, &WalkAnimator::WriteDefaultProperties},
                          Case{PathTo::kModuleFileName, &PathTo::WriteDefaultProperties},
                          Case{FootSteps::kModuleFileName, &FootSteps::WriteDefaultProperties}}) {
        SCOPED_TRACE(c.mName);
        const std::string staged = ReadAll(std::string(DEMO_STAGE_DIR) + "/" + c.mName);
        // ReadAll gives an empty string for a file it cannot open, so a missing staged file stops
        // here instead of showing up as a difference in bytes.
        ASSERT_FALSE(staged.empty()) << "the build stages the demo's module files";
        ASSERT_TRUE(c.mWrite());
        ASSERT_TRUE(mModules.Has(c.mName)) << "written below the data root's Properties\\Modules\\";
        EXPECT_FALSE(mFs.mDirectory.Has(c.mName));
        EXPECT_EQ(mModules.Get(c.mName), staged);
        // Calling back() on an empty list would be undefined, hence the assertion first. The list
        // grows over the three cases, and its last entry belongs to the writer that has just run,
        // so the attribute change must be the final one.
        ASSERT_FALSE(mModules.mChanges.empty());
        EXPECT_EQ(mModules.mChanges.back(), std::make_pair(std::string(c.mName), int32_t(2))) << "read-only afterwards";
    }
}

TEST_F(ModuleFilesTest, TheWrittenSetsHoldTheTablesKeysWithTheModuleFlag) {
    // Asserted because the loop below reads all three files back; without one of them its case
    // would have nothing to load.
    ASSERT_TRUE(WalkAnimator::WriteDefaultProperties());
    ASSERT_TRUE(PathTo::WriteDefaultProperties());
    ASSERT_TRUE(FootSteps::WriteDefaultProperties());
    struct Case {
        const char *mName;
        std::vector<const char *> mKeys;
    };
    const Case cases[] = {
        {WalkAnimator::kModuleFileName,
         {"Walk Animation - Idle", "Walk Animation - Idle Face", "Walk Animation - Forward", "Walk Animation - Eyes",
          "Talking Idle", "Talking", "Walk Animation - Blend Animations", "Walk Animation - Fade In Time",
          "Walk Animation - Fade Out Time", "Walk Animation - Animation Set", "Look-at Target Node Name",
          "Look-at Target Node Position", "Look-at Target Node Offset", "Walk Animator - Walk Boxes",
          "Shadow Properties", "Turn Dampen", "Idle Scale Range", "Idle Force Start", "Eye Look-At Properties",
          "Eye Look-At Position", "Use Forward Scale Min Clamp", "Forward Scale Min Clamp", "Walk Speed Scale"}},
        {PathTo::kModuleFileName,
         {"Enable Path To (script-enforced)", "Enable Pathing", "Distance Traveled", "Max Path Length", "Walk Radius",
          "Use Direction"}},
        {FootSteps::kModuleFileName,
         {"Footsteps - Foot Nodes", "Footsteps - Sound files", "Footsteps - Volume Adjust", "Footsteps - Min Height",
          "Footsteps - Max Height", "Footsteps - Use Walk Animator", "Footsteps - Preload"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mName);
        PropertySet set;
        MetaStream stream;
        // The bytes are copied into the fixture's root under a name of their own, so the stream
        // opens exactly what the writer produced and the written file itself stays untouched.
        mFs.mDirectory.Put(std::string("copy_") + c.mName, mModules.Get(c.mName));
        ASSERT_TRUE(stream.Open(String("copy_") + c.mName, MetaStream::eMetaStream_Read));
        // Set before the load, which it affects. The loop compares keys only; the values are
        // checked further down on sets filled in memory.
        set.SetReadForKeysOnly(true);
        ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
        EXPECT_EQ(set.mPropertyFlags.mFlags & 0x8000u, 0x8000u);
        Set<Symbol> keys;
        set.GetKeys(keys, false);
        // The listed names are distinct, so an equal count together with every name being found
        // means the sets match exactly: a surplus key fails here, a missing one below. The
        // footsteps file, for example, must hold 7.
        EXPECT_EQ(keys.GetSize(), static_cast<int32_t>(c.mKeys.size()));
        for (const char *key : c.mKeys)
            EXPECT_TRUE(keys.Contains(Symbol(key))) << key;
    }
    // Spot checks of the defaults.
    PropertySet walk, path;
    // These sets come straight from the fill functions and not from the files, so a wrong value
    // here points at the table of defaults rather than at writing or reading.
    WalkAnimator::FillModulePropertySet(walk);
    PathTo::FillModulePropertySet(path);
    TRange<float> range;
    // Asserted so that the comparisons below never look at a range that was not filled.
    ASSERT_TRUE(walk.GetKeyValue<TRange<float>>(Symbol("Idle Scale Range"), range, 0));
    EXPECT_EQ(range.min, 0.85f);
    EXPECT_EQ(range.max, 1.15f);
    String node;
    ASSERT_TRUE(walk.GetKeyValue<String>(Symbol("Look-at Target Node Name"), node, 0));
    EXPECT_EQ(node, String("LookHere"));
    Vector3 dir;
    ASSERT_TRUE(path.GetKeyValue<Vector3>(Symbol("Use Direction"), dir, 0));
    EXPECT_EQ(dir, Vector3(0, 0, 1));
}

} // namespace
