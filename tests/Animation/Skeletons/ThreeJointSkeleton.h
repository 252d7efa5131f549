// The smallest skeleton the character tests pose: a root, a spine 1 above it and an arm half a
// unit up and out from the spine; written with the engine's writer, unscrambled.
#pragma once

#include <gtest/gtest.h>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace skeleton_test {

inline Skeleton ThreeJointSkeleton() {
    Skeleton skeleton;
    skeleton.mEntries.Add(Skeleton::Entry{Symbol("root")});
    Skeleton::Entry spine{Symbol("spine")};
    spine.mParentIndex = 0;
    spine.mParentName = Symbol("root");
    spine.mLocalPos = Vector3(0, 1, 0);
    skeleton.mEntries.Add(spine);
    Skeleton::Entry arm{Symbol("arm")};
    arm.mParentIndex = 1;
    arm.mParentName = Symbol("spine");
    arm.mLocalPos = Vector3(0.5f, 0.5f, 0);
    skeleton.mEntries.Add(arm);
    return skeleton;
}

// Writes the skeleton to `path`, an engine path ("M:\\hero.skl").
inline void WriteThreeJointSkeleton(const String &path) {
    Skeleton skeleton = ThreeJointSkeleton();
    MetaStream stream;
    ASSERT_TRUE(stream.Open(path, MetaStream::eMetaStream_Write));
    stream.SetScrambled(false);
    ASSERT_EQ(PerformMetaSerialize(&skeleton, &stream), eMetaOpSucceed);
    ASSERT_TRUE(stream.Close());
}

} // namespace skeleton_test
