// The saved agent state: members in order, the start values of a new record (also as the new
// element of an array), copies carrying the trailing byte, and a stored form of exactly the six
// members.
#include <gtest/gtest.h>

#include "GameApp/SaveGame.h"
#include "tests/Core/Reflection/RecordTestSupport.h"

using namespace record_test;

namespace {

TEST(SaveGameAgentInfo, DescriptionListsTheSixMembers) {
    MetaClassDescription *desc = GetMetaClassDescription<SaveGame::AgentInfo>();
    EXPECT_EQ(Members(desc), (std::vector<MemberRow>{{"mAgentName", 0, GetMetaClassDescription<String>()},
                                                     {"mPosition", 0, GetMetaClassDescription<Vector3>()},
                                                     {"mQuaternion", 0, GetMetaClassDescription<Quaternion>()},
                                                     {"mbAttached", 0, GetMetaClassDescription<bool>()},
                                                     {"mAttachedToAgent", 0, GetMetaClassDescription<String>()},
                                                     {"mAttachedToNode", 0, GetMetaClassDescription<Symbol>()}}));
    EXPECT_EQ(desc->mMetaOperationsList, nullptr);
    EXPECT_EQ(VersionCrcOf(desc), ExpectedVersionCrcFromChain(desc));
}

TEST(SaveGameAgentInfo, ANewRecordHasTheStartValues) {
    MetaClassDescription *desc = GetMetaClassDescription<SaveGame::AgentInfo>();
    auto *info = static_cast<SaveGame::AgentInfo *>(desc->New());
    EXPECT_TRUE(info->mAgentName.empty());
    EXPECT_EQ(info->mPosition.x, 0.0f);
    EXPECT_EQ(info->mQuaternion.w, 1.0f);
    EXPECT_EQ(info->mQuaternion.x, 0.0f);
    EXPECT_FALSE(info->mbAttached);
    EXPECT_EQ(info->mAttachedToNode, Symbol());
    EXPECT_FALSE(info->mbRestored);
    desc->Delete(info);

    DCArray<SaveGame::AgentInfo> array;
    ASSERT_TRUE(array.AddElement(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(array[0].mQuaternion.w, 1.0f);
}

TEST(SaveGameAgentInfo, CopiesCarryTheTrailingByteButStreamsDoNot) {
    metastream_test::MemoryFileSystem fs;
    SaveGame::AgentInfo info, read;
    info.mAgentName = "Guybrush";
    info.mPosition = Vector3(1, 2, 3);
    info.mQuaternion = Quaternion(0, 1, 0, 0);
    info.mbAttached = true;
    info.mAttachedToAgent = "Boat";
    info.mAttachedToNode = Symbol("mast");
    info.mbRestored = true;
    SaveGame::AgentInfo copy(info);
    EXPECT_TRUE(copy.mbRestored);
    EXPECT_EQ(copy.mAgentName, info.mAgentName);

    ASSERT_TRUE(RoundTrip(fs, info, read));
    EXPECT_EQ(read.mAgentName, String("Guybrush"));
    EXPECT_EQ(read.mPosition.z, 3.0f);
    EXPECT_EQ(read.mQuaternion.y, 1.0f);
    EXPECT_TRUE(read.mbAttached);
    EXPECT_EQ(read.mAttachedToAgent, String("Boat"));
    EXPECT_EQ(read.mAttachedToNode, Symbol("mast"));
    EXPECT_FALSE(read.mbRestored);

    // Exactly the six members, in order: a blocked String, the bare vector and quaternion, the
    // bool's character, a blocked String, the Symbol's 8 bytes and its empty debug text.
    std::string body = metastream_test::PlainBody(fs, info);
    std::string expected;
    auto blockedText = [&](const std::string &text) {
        metastream_test::AppendU32(expected, static_cast<uint32_t>(8 + text.size()));
        metastream_test::AppendText(expected, text);
    };
    blockedText("Guybrush");
    for (float f : {1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 0.0f, 0.0f})
        expected.append(reinterpret_cast<const char *>(&f), 4);
    expected += '1';
    blockedText("Boat");
    metastream_test::AppendU64(expected, Symbol("mast").mCrc64);
    EXPECT_EQ(body.substr(0, expected.size()), expected);
    EXPECT_EQ(body.size(), expected.size() + 4); // the Symbol's empty debug text
}

} // namespace
