// The skeleton resource: its stored form against the generator's bytes (written and read), the
// bone length that is never stored, the joint-limit defaults, the handle lock, the homogenize
// rotation that Prepare derives, and the files refused when loading (parents out of range or in a
// cycle, numbers that are not finite, hostile counts, cut files).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/Animation/Skeletons/SkeletonTestSupport.h"

namespace {

using namespace skeleton_test;

// Checks a skeleton's stored form, its derived data and its load failures against an in-memory
// file system. Tests start from generator samples or hand-built entries, and a body reaches the
// loader in one of two ways: written as a file by the engine's writer, or wrapped by LoadBody in a
// class table and put into the folder as raw bytes. Loading goes through a handle, so a refused
// file shows as a null object. The Prepare tests need no file: they add entries, call Prepare once
// the entries are complete, and compare the results with values worked out by hand.
class SkeletonTest : public SkeletonFixture {
protected:
    // The range constructor keeps zero bytes, which a constructor from a C string would take for
    // the end.
    std::string Bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }
    // The class table of a skeleton file our writer made: a body behind it reads as a skeleton.
    const std::vector<metastream_test::GeneratedClass> &Classes() {
        // Built on first use and kept for the rest of the test. GoogleTest makes a new fixture
        // object for each test, so the table is not shared between tests.
        if (mClasses.empty()) {
            Skeleton sample = FromSample(Sample("two_bones"));
            WriteSkeleton("classes.skl", sample);
            std::string body;
            // The split fills mClasses with the table and body with the rest; the body is dropped,
            // because callers bring their own.
            EXPECT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("classes.skl"), mClasses, body));
        }
        return mClasses;
    }
    // Loads the body as "name" through the cache.
    Skeleton *LoadBody(const std::string &name, const std::string &body) {
        // The file has to be in the folder before the handle below asks for its object. The body
        // goes in unchecked, so tests can pass bytes that the writer would not produce.
        mFs.mDirectory.Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], Classes(), body));
        // Null means that the load failed. Callers give each body a name of its own, so a result
        // cannot come from an earlier body.
        return SkeletonHandle(name).GetObject();
    }
    std::vector<metastream_test::GeneratedClass> mClasses;
};

TEST_F(SkeletonTest, TheSavedBodyEqualsTheGeneratorsBytesAndReadsBack) {
    for (const char *name : {"two_bones", "empty"}) {
        const anim_resources::SklSample &sample = Sample(name);
        Skeleton skeleton = FromSample(sample);
        // Writing is checked against the generator's bytes, and the load below reads those same
        // bytes, not our writer's output. A mistake made alike in writer and reader would
        // therefore still show.
        EXPECT_EQ(metastream_test::PlainBody(mFs, skeleton), Bytes(sample.body)) << name;

        const Skeleton *loaded = LoadBody(std::string(name) + ".skl", Bytes(sample.body));
        // This holds for the empty sample too: a skeleton without joints loads as an object with
        // no entries, not as null.
        ASSERT_NE(loaded, nullptr) << name;
        const Skeleton &read = *loaded;
        // Fatal on a mismatch, because the loop below indexes sample.joints with the loaded count.
        ASSERT_EQ(read.mEntries.GetSize(), static_cast<int32_t>(sample.joints.size()));
        for (int32_t i = 0; i < read.mEntries.GetSize(); ++i) {
            const Skeleton::Entry &e = read.mEntries[i];
            const anim_resources::SklJoint &j = sample.joints[static_cast<size_t>(i)];
            EXPECT_EQ(e.mJointName, Symbol(j.name));
            EXPECT_EQ(e.mParentName, Symbol(j.parent_name));
            EXPECT_EQ(e.mParentIndex, j.parent);
            EXPECT_EQ(e.mLocalPos.y, j.pos[1]);
            EXPECT_EQ(e.mLocalQuat.x, j.quat[0]);
            EXPECT_EQ(e.mRestXform.mTrans.z, j.rest_pos[2]);
            EXPECT_EQ(e.mAnimTranslationScale.x, j.anim_scale[0]);
            EXPECT_EQ(e.mResourceGroupMembership.GetSize(), static_cast<int>(j.groups.size()));
            EXPECT_EQ(e.mConstraints.mBoneType, j.bone_type);
            // The sample keeps the limits as one flat list of min and max pairs, one pair per
            // axis: axis a has its min at 2a and its max at 2a + 1. Index 0 is thus the first
            // axis's min and index 5 the third axis's max.
            EXPECT_EQ(e.mConstraints.mAxisRange[0].min, j.ranges[0]);
            EXPECT_EQ(e.mConstraints.mAxisRange[2].max, j.ranges[5]);
            EXPECT_EQ(e.mFlags.mFlags, j.flags);
            EXPECT_EQ(e.mBoneLength, 1.0f) << "never stored: a loaded bone starts at 1.0";
        }
    }
}

TEST_F(SkeletonTest, TheBoneLengthIsNeitherWrittenNorRead) {
    Skeleton a = FromSample(Sample("two_bones")), b = FromSample(Sample("two_bones"));
    // Both lengths differ from the default 1.0 and from each other, so equal bodies prove that the
    // field is not written, and a loaded 1.0 cannot be a value carried over from b.
    b.mEntries[0].mBoneLength = 7.5f;
    b.mEntries[1].mBoneLength = 0.0f;
    EXPECT_EQ(metastream_test::PlainBody(mFs, a), metastream_test::PlainBody(mFs, b));
    const Skeleton *read = LoadBody("lengths.skl", metastream_test::PlainBody(mFs, b));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->mEntries[0].mBoneLength, 1.0f);
    EXPECT_EQ(read->mEntries[1].mBoneLength, 1.0f);
}

TEST_F(SkeletonTest, ANewEntryHasTheDocumentedDefaults) {
    const Skeleton::Entry e;
    EXPECT_EQ(e.mBoneLength, 1.0f);
    EXPECT_EQ(e.mHomogenizeRotation.w, 1.0f);
    EXPECT_EQ(e.mAnimTranslationScale.x, 1.0f);
    EXPECT_EQ(e.mConstraints.mBoneType, BoneContraints::eBoneType_Ball);
    EXPECT_EQ(e.mConstraints.mHingeAxis.y, 1.0f);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(e.mConstraints.mAxisRange[a].min, -3.1415927f);
        EXPECT_EQ(e.mConstraints.mAxisRange[a].max, 3.1415927f);
    }
    EXPECT_EQ(e.mFlags.mFlags, 0u);
    MetaClassDescription *entry = GetMetaClassDescription<Skeleton::Entry>();
    int members = 0;
    // Walks the linked list of described members and counts them. mBoneLength is still described
    // and part of the 13; its flag is what keeps it out of the stream. Adding a described member
    // to the entry changes this count.
    for (MetaMemberDescription *m = entry->mpFirstMember; m != nullptr; m = m->mpNextMember, ++members)
        if (std::string(m->mpName) == "mBoneLength") {
            EXPECT_EQ(m->mFlags & eMetaMemberNotSerialized, uint32_t(eMetaMemberNotSerialized));
        }
    EXPECT_EQ(members, 13);
    EXPECT_STREQ(GetMetaClassDescription<Skeleton>()->mpExt, "skl");
}

TEST_F(SkeletonTest, FindEntryIndexAnswersTheFirstMatch) {
    Skeleton skeleton;
    // "arm" and "Arm" make equal symbols, so entries 1 and 2 both match a search for "ARM" and the
    // lower index is the answer.
    for (const char *name : {"root", "arm", "Arm", "leg"})
        skeleton.mEntries.Add(Skeleton::Entry{Symbol(name)});
    EXPECT_EQ(skeleton.FindEntryIndex(Symbol("root")), 0);
    EXPECT_EQ(skeleton.FindEntryIndex(Symbol("ARM")), 1) << "names match without case, the first wins";
    EXPECT_EQ(skeleton.FindEntryIndex(Symbol("leg")), 3);
    // A name that no entry has gives -1, which callers must test before using the result as an
    // index.
    EXPECT_EQ(skeleton.FindEntryIndex(Symbol("tail")), -1);
}

TEST_F(SkeletonTest, ConvertingAHandleIntoALockMovesTheLock) {
    Skeleton a = FromSample(Sample("two_bones")), b = FromSample(Sample("two_bones"));
    WriteSkeleton("a.skl", a);
    WriteSkeleton("b.skl", b);
    Handle<Skeleton> ha = SkeletonHandle("a.skl"), hb = SkeletonHandle("b.skl");
    HandleLock<Skeleton> lock;
    // The conversion takes its source as an untyped address plus a description, and the two must
    // agree. Both sources here are Handle<Skeleton>, so only mpFrom changes for the second
    // conversion.
    MetaOpConvertFromData convert;
    convert.mpFrom = &ha;
    convert.mpFromDescription = GetMetaClassDescription<Handle<Skeleton>>();
    MetaClassDescription *lockDesc = GetMetaClassDescription<HandleLock<Skeleton>>();
    ASSERT_EQ(PerformMetaOperation(&lock, lockDesc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
    EXPECT_EQ(ha.GetHandleObjectInfo()->mLockCount, 1);
    convert.mpFrom = &hb;
    // The lock still holds a.skl here. Converting again has to release that lock before or while
    // taking the new one, or a.skl would keep a count of 1 with nobody left to clear it.
    ASSERT_EQ(PerformMetaOperation(&lock, lockDesc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
    EXPECT_EQ(ha.GetHandleObjectInfo()->mLockCount, 0) << "the lock left the first skeleton";
    EXPECT_EQ(hb.GetHandleObjectInfo()->mLockCount, 1);
    EXPECT_EQ(lock.GetHandleObjectInfo(), hb.GetHandleObjectInfo());
    lock.Clear();
    // hb still refers to the skeleton, so the count of 0 also shows that a plain handle adds
    // nothing to mLockCount.
    EXPECT_EQ(hb.GetHandleObjectInfo()->mLockCount, 0);
    EXPECT_EQ(lockDesc->mFlags & 0x20000u, 0u) << "a lock is not a handle type to conversions";
}

TEST_F(SkeletonTest, PrepareDerivesTheHomogenizeRotation) {
    // A bone at (1, 1, 0) whose animation translations are scaled (2, 1, 1). Expected values:
    // D = (1, 1, 0)/sqrt2, S = (0.5, 1, 0)/|.| = (1, 2, 0)/sqrt5; c = 3/sqrt10; the axis S x D is
    // -z, the half angle's sine and cosine give (0, 0, -0.1601823, 0.9870874).
    Skeleton skeleton;
    // The root keeps its default parent index, which Prepare treats as having no parent.
    skeleton.mEntries.Add(Skeleton::Entry{Symbol("root")});
    Skeleton::Entry bone{Symbol("bone")};
    bone.mParentIndex = 0;
    bone.mLocalPos = Vector3(1, 1, 0);
    bone.mAnimTranslationScale = Vector3(2, 1, 1);
    skeleton.mEntries.Add(bone);
    skeleton.Prepare();
    const Skeleton::Entry &e = skeleton.mEntries[1];
    // The length comes from the unscaled position: sqrt(1 + 1) = 1.4142135. With the scale applied
    // first, (2, 1, 0) would give about 2.236.
    EXPECT_NEAR(e.mBoneLength, 1.4142135f, 1e-6f);
    EXPECT_NEAR(e.mHomogenizeRotation.x, 0.0f, 1e-6f);
    EXPECT_NEAR(e.mHomogenizeRotation.y, 0.0f, 1e-6f);
    // The half-angle step: the cosine is sqrt((1 + c) / 2) and the sine sqrt((1 - c) / 2), with c
    // = 0.9486833. The rotation turns S, at 63.4 degrees in the xy plane, back to D at 45 degrees,
    // hence the negative z.
    EXPECT_NEAR(e.mHomogenizeRotation.z, -0.1601823f, 1e-6f);
    EXPECT_NEAR(e.mHomogenizeRotation.w, 0.9870874f, 1e-6f);
    EXPECT_EQ(e.mBoneVector.x, 1.0f);
    // The root sits at the origin without rotation, so the bone's rest position equals its local
    // position.
    EXPECT_NEAR(e.mRestXform.mTrans.y, 1.0f, 1e-6f);
    // The unscaled root keeps the identity; a zero-length bone has length 0 and no rotation.
    EXPECT_EQ(skeleton.mEntries[0].mBoneLength, 0.0f);
    EXPECT_NEAR(skeleton.mEntries[0].mHomogenizeRotation.w, 1.0f, 1e-6f);
    EXPECT_EQ(skeleton.mEntries[0].mHomogenizeRotation.z, 0.0f);
    EXPECT_TRUE(skeleton.IsPrepared());
    // Once prepared, it stays: a changed entry is not measured again.
    skeleton.mEntries[1].mLocalPos = Vector3(5, 0, 0);
    // Measured afresh, the bone would have length 5. Code that edits entries after Prepare keeps
    // working with the old derived values.
    skeleton.Prepare();
    EXPECT_NEAR(skeleton.mEntries[1].mBoneLength, 1.4142135f, 1e-6f);
}

TEST_F(SkeletonTest, TheRestTransformsFollowTheParentsWhateverTheirOrder) {
    // The child comes before its parent in the entries.
    Skeleton skeleton;
    Skeleton::Entry child{Symbol("hand")};
    // The hand is entry 0 and its parent entry 1, so one pass in entry order would reach the hand
    // before the arm's rest transform exists.
    child.mParentIndex = 1;
    child.mLocalPos = Vector3(0, 0, 2);
    skeleton.mEntries.Add(child);
    Skeleton::Entry parent{Symbol("arm")};
    parent.mLocalPos = Vector3(1, 0, 0);
    parent.mLocalQuat = Quaternion(Vector3(0, 1, 0), 1.5707964f); // +z turns to +x
    skeleton.mEntries.Add(parent);
    skeleton.Prepare();
    const Vector3 &hand = skeleton.mEntries[0].mRestXform.mTrans;
    // The arm's rotation takes the hand's offset (0, 0, 2) to (2, 0, 0), and the arm's own
    // position adds (1, 0, 0), giving (3, 0, 0). The tolerance covers the rounding of a quarter
    // turn held in floats.
    EXPECT_NEAR(hand.x, 3.0f, 1e-5f);
    EXPECT_NEAR(hand.y, 0.0f, 1e-5f);
    EXPECT_NEAR(hand.z, 0.0f, 1e-5f);
    // The length depends on the hand's local offset alone; the parent's position and rotation do
    // not enter.
    EXPECT_NEAR(skeleton.mEntries[0].mBoneLength, 2.0f, 1e-6f);
}

// Files an instance could not use: each fails to load with a line naming the joint.
TEST_F(SkeletonTest, UnsoundJointsFailTheLoadNamingTheJoint) {
    struct Case {
        const char *what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*spoil)(Skeleton &);
        const char *reason;
    };
    // Each case spoils one thing in a sound two-joint sample. In the cycle both indices are in
    // range and neither joint is its own parent, so only following the parents finds it. 1e30 is a
    // finite float, so that case tests the range and not finiteness.
    const Case cases[] = {
        {"parent beyond", [](Skeleton &s) { s.mEntries[1].mParentIndex = 2; }, "has a parent index beyond the joints"},
        {"own parent", [](Skeleton &s) { s.mEntries[1].mParentIndex = 1; }, "is its own parent"},
        {"cycle",
         [](Skeleton &s) {
             s.mEntries[0].mParentIndex = 1;
             s.mEntries[1].mParentIndex = 0;
         },
         "is in a cycle of parents"},
        {"NaN scale", [](Skeleton &s) { s.mEntries[1].mAnimTranslationScale.y = std::nanf(""); },
         "has a translation scale that is not a finite number within range"},
        {"huge position", [](Skeleton &s) { s.mEntries[1].mLocalPos.x = 1e30f; },
         "has a position that is not a finite number within range"},
        {"zero rotation", [](Skeleton &s) { s.mEntries[1].mLocalQuat = Quaternion(0, 0, 0, 0); },
         "has a rotation that is not a unit quaternion"},
    };
    int n = 0;
    for (const Case &c : cases) {
        Skeleton skeleton = FromSample(Sample("two_bones"));
        c.spoil(skeleton);
        const std::string name = "bad" + std::to_string(n++) + ".skl";
        WriteSkeleton(name, skeleton);
        // Drops the lines of earlier cases, so that a match below comes from this load.
        mLog.Clear();
        EXPECT_EQ(SkeletonHandle(name).GetObject(), nullptr) << c.what;
        // Both joints are part of the cycle and the line names the first; the other cases spoil
        // joint 1.
        const int joint = std::string(c.what) == "cycle" ? 0 : 1;
        char expected[160];
        // The joint is named by its 64-bit CRC in 16 hex digits with leading zeros, since the
        // symbol is compared by hash and not by text. The longest expected line fits the 160
        // characters, so nothing is cut off.
        std::snprintf(expected, sizeof(expected), "Skeleton joint %d (name 0x%016llx) %s", joint,
                      static_cast<unsigned long long>(skeleton.mEntries[joint].mJointName.GetCRC()), c.reason);
        EXPECT_TRUE(Logged(expected)) << c.what << ": " << expected;
    }
    // A zero-length bone and a sound file load.
    Skeleton sound = FromSample(Sample("two_bones"));
    sound.mEntries[1].mLocalPos = Vector3(0, 0, 0);
    WriteSkeleton("sound.skl", sound);
    EXPECT_NE(SkeletonHandle("sound.skl").GetObject(), nullptr);
}

TEST_F(SkeletonTest, HostileCountsAndCutFilesFailWithoutHarm) {
    const std::string body = Bytes(Sample("two_bones").body);
    // A count of two billion joints in a block of a few hundred bytes.
    std::string hostile = body;
    // Offsets 4 to 7 hold the joint count, lowest byte first: FF FF FF 7F reads as 2147483647.
    hostile[4] = '\xFF';
    hostile[5] = '\xFF';
    hostile[6] = '\xFF';
    hostile[7] = '\x7F';
    EXPECT_EQ(LoadBody("hostile.skl", hostile), nullptr);
    std::string negative = body;
    // Only the top byte changes. The count of 2 becomes 0x80000002, which is -2147483646 as a
    // signed number.
    negative[7] = '\x80';
    EXPECT_EQ(LoadBody("negative.skl", negative), nullptr);
    // The control case: the same body unchanged loads, so the two refusals above come from the
    // altered count.
    EXPECT_NE(LoadBody("whole.skl", body), nullptr) << "the uncut body loads";
    // Cut at every fourth byte: never loads a skeleton with joints missing silently.
    for (size_t cut = 0; cut < body.size(); cut += 4) {
        const std::string name = "cut" + std::to_string(cut) + ".skl";
        Skeleton *loaded = LoadBody(name, body.substr(0, cut));
        // Both outcomes pass: a refused load, or a skeleton that still has its two joints. The
        // loop starts with an empty body and stops short of the full one.
        if (loaded != nullptr) {
            EXPECT_EQ(loaded->mEntries.GetSize(), 2) << cut;
        }
    }
}

} // namespace
