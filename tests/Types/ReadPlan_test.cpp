// Reading by plan against reading member by member: for every registered stored type, its default
// object written and read back whole and cut short, and for a record of every member kind the
// plan reads at once, cut at every byte. Both readers must answer the same result, leave the
// stream in the same state and build objects that write the same bytes again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Core/Reflection/MetaStreamTestTypes.h"
#include "tests/Types/RegisteredTypes.h"
#include "Types/TypeRegistration.h"

using namespace typereg_test;
using namespace metastream_test;

namespace {

// What one read did: its answer, the stream's state after it, and the object's bytes written again.
struct ReadOutcome {
    int result = -1;
    bool failed = false;
    int32_t position = 0;
    uint32_t left = 0;
    std::string rewritten;
    bool operator==(const ReadOutcome &o) const {
        return result == o.result && failed == o.failed && position == o.position && left == o.left &&
               rewritten == o.rewritten;
    }
};

class ReadPlanTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
    void TearDown() override { SetMetaReadPlans(true); }

    std::string Write(void *object, MetaClassDescription *d, const char *file) {
        MetaStream stream;
        EXPECT_TRUE(stream.Open(String("M:\\") + file, MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        PerformMetaSerialize(object, d, nullptr, &stream);
        EXPECT_TRUE(stream.Close());
        return mFs.mDirectory.Get(file);
    }

    // Reads `bytes` (a whole file) into a new default object, by plan or member by member.
    ReadOutcome Read(MetaClassDescription *d, const std::string &bytes, bool byPlan) {
        ReadOutcome outcome;
        mFs.mDirectory.Put("plan_in.bin", bytes);
        SetMetaReadPlans(byPlan);
        void *object = d->New();
        {
            MetaStream stream;
            if (stream.Open("plan_in.bin", MetaStream::eMetaStream_Read)) {
                outcome.result = PerformMetaSerialize(object, d, nullptr, &stream);
                outcome.failed = stream.HasFailed();
                outcome.position = stream.GetPosition();
                outcome.left = stream.GetBytesLeft();
            }
        }
        SetMetaReadPlans(true);
        outcome.rewritten = Write(object, d, "plan_out.bin");
        d->Delete(object);
        return outcome;
    }

    // The file whole, then cut after `cuts` places spread over it (the header always kept).
    void ExpectSameReads(MetaClassDescription *d, const std::string &file, int cuts) {
        std::vector<size_t> lengths = {file.size()};
        const size_t header = 8;
        if (file.size() > header + 1) {
            const size_t span = file.size() - header;
            for (int i = 0; i < cuts; ++i) {
                const size_t at = header + span * static_cast<size_t>(i) / static_cast<size_t>(cuts);
                if (lengths.back() != at)
                    lengths.push_back(at);
            }
            lengths.push_back(file.size() - 1);
        }
        for (size_t length : lengths) {
            const std::string cut = file.substr(0, length);
            const ReadOutcome walk = Read(d, cut, false);
            const ReadOutcome plan = Read(d, cut, true);
            EXPECT_TRUE(plan == walk) << "cut at " << length << " of " << file.size() << ": result " << plan.result
                                      << " / " << walk.result << ", failed " << plan.failed << " / " << walk.failed
                                      << ", position " << plan.position << " / " << walk.position;
        }
    }

    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

TEST_F(ReadPlanTest, EveryStoredTypeReadsTheSameByPlanAndMemberByMember) {
    int compared = 0;
    for (MetaClassDescription *d : ListedDescriptions()) {
        if (!CanMake(d) || !IsStored(d))
            continue;
        void *original = d->New();
        if (original == nullptr)
            continue;
        SCOPED_TRACE(d->GetTypeName().c_str());
        const std::string file = Write(original, d, "plan_default.bin");
        d->Delete(original);
        ExpectSameReads(d, file, 4);
        ++compared;
    }
    EXPECT_GT(compared, 60);
}

// A record whose members are of every kind the plan reads at once: runs of numbers and bools
// outside blocks, texts in blocks of their own (one empty, one with a zero inside), and a nested
// record and an array between them.
struct PlanInner {
    int32_t mCount = 0;
    bool mbOn = false;
    float mScale = 0.0f;
    String mLabel;
    static constexpr const char kMetaTypeName[] = "struct ReadPlanTestInner";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sCount, sOn, sScale, sLabel;
        MetaBuilder<PlanInner>(pDesc)
            .Member<int32_t>(sCount, "mCount", MemberOffset(&PlanInner::mCount))
            .Member<bool>(sOn, "mbOn", MemberOffset(&PlanInner::mbOn))
            .Member<float>(sScale, "mScale", MemberOffset(&PlanInner::mScale))
            .Member<String>(sLabel, "mLabel", MemberOffset(&PlanInner::mLabel));
    }
};

struct PlanRecord {
    int32_t mA = 0, mB = 0;
    bool mbFirst = false, mbSecond = false;
    float mX = 0.0f;
    String mName, mEmpty, mZeroInside;
    PlanInner mInner;
    DCArray<int32_t> mValues;
    bool mbLast = false;
    static constexpr const char kMetaTypeName[] = "struct ReadPlanTestRecord";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sA, sB, sFirst, sSecond, sX, sName, sEmpty, sZero, sInner, sValues, sLast;
        MetaBuilder<PlanRecord>(pDesc)
            .Member<int32_t>(sA, "mA", MemberOffset(&PlanRecord::mA))
            .Member<int32_t>(sB, "mB", MemberOffset(&PlanRecord::mB))
            .Member<bool>(sFirst, "mbFirst", MemberOffset(&PlanRecord::mbFirst))
            .Member<bool>(sSecond, "mbSecond", MemberOffset(&PlanRecord::mbSecond))
            .Member<float>(sX, "mX", MemberOffset(&PlanRecord::mX))
            .Member<String>(sName, "mName", MemberOffset(&PlanRecord::mName))
            .Member<String>(sEmpty, "mEmpty", MemberOffset(&PlanRecord::mEmpty))
            .Member<String>(sZero, "mZeroInside", MemberOffset(&PlanRecord::mZeroInside))
            .Member<PlanInner>(sInner, "mInner", MemberOffset(&PlanRecord::mInner))
            .Member<DCArray<int32_t>>(sValues, "mValues", MemberOffset(&PlanRecord::mValues))
            .Member<bool>(sLast, "mbLast", MemberOffset(&PlanRecord::mbLast));
    }
};

TEST_F(ReadPlanTest, RecordsOfEveryPlannedKindCutAtEveryByteReadTheSame) {
    MetaClassDescription *d = GetMetaClassDescription<DCArray<PlanRecord>>();
    DCArray<PlanRecord> records;
    for (int i = 0; i < 3; ++i) {
        PlanRecord *r = records.Emplace();
        r->mA = 100 + i;
        r->mB = -i;
        r->mbFirst = (i & 1) != 0;
        r->mbSecond = true;
        r->mX = 0.5f * float(i);
        r->mName = i == 1 ? String("a much longer name than the small-text room holds") : String("keeper");
        r->mZeroInside = String(std::string("ab\0cd", 5).c_str(), 5);
        r->mInner.mCount = 7 * i;
        r->mInner.mbOn = i != 2;
        r->mInner.mScale = 2.0f;
        r->mInner.mLabel = "inner";
        for (int v = 0; v < i + 1; ++v)
            r->mValues.Add(v * 11);
        r->mbLast = i == 2;
    }
    const std::string file = Write(&records, d, "plan_records.bin");
    // The plan and the walk agree on the whole file, which reads whole (a text ends at its first
    // zero, so the one with a zero inside is written back shorter)...
    const ReadOutcome whole = Read(d, file, true);
    EXPECT_EQ(whole.result, eMetaOpSucceed);
    EXPECT_FALSE(whole.failed);
    EXPECT_EQ(whole.left, 0u);
    EXPECT_TRUE(whole == Read(d, file, false));
    // ...and on every cut.
    for (size_t length = 8; length < file.size(); ++length) {
        const std::string cut = file.substr(0, length);
        const ReadOutcome walk = Read(d, cut, false);
        const ReadOutcome plan = Read(d, cut, true);
        EXPECT_TRUE(plan == walk) << "cut at " << length << " of " << file.size();
    }
    // A text's block that holds more than the text (a newer writer's) is passed over alike.
    std::string padded = file;
    const std::string name = "keeper";
    const size_t at = padded.find(name);
    ASSERT_NE(at, std::string::npos);
    int32_t blockSize = 0;
    std::memcpy(&blockSize, padded.data() + at - 8, 4);
    blockSize += 2;
    std::memcpy(padded.data() + at - 8, &blockSize, 4);
    padded.insert(at + name.size(), "zz");
    EXPECT_TRUE(Read(d, padded, true) == Read(d, padded, false));
}

} // namespace
