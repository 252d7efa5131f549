// Seeds of the skl_file target: the sample skeletons of tools/generators/anim_resources.py (bodies
// written from the stored layout's tables) behind the class table of a skeleton our writer made,
// as bodies and as whole plain files, and a skeleton our writer made.
#include <string>
#include <vector>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "anim_resources_skl.inc"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

const char *const kTarget = "skl_file";
// The first input byte: the input as a body (0) or as the whole file (1); the second the form.
constexpr char kBody = 0, kWholeFile = 1;
constexpr char kPlainForm = 1; // "ERTM"

} // namespace

void SkeletonSeeds() {
    Skeleton skeleton;
    for (const char *name : {"root", "spine", "head"}) {
        Skeleton::Entry entry{Symbol(name)};
        entry.mParentIndex = skeleton.mEntries.GetSize() - 1;
        entry.mLocalPos = Vector3(0, 0.5f, 0.1f);
        skeleton.mEntries.Add(entry);
    }
    const std::string written = WriteStream("chain.skl", false, [&](MetaStream &out) {
        return PerformMetaSerialize(&skeleton, &out);
    });
    Put(kTarget, "written_chain", std::string{kBody, kPlainForm} + PlainBody(written));
    std::vector<metastream_test::GeneratedClass> classes;
    std::string unused;
    if (!metastream_test::SplitPlainFile(written, classes, unused))
        Fail("the written skeleton has no class table");

    for (const anim_resources::SklSample &sample : anim_resources::SklSamples()) {
        const std::string body(sample.body.begin(), sample.body.end());
        Put(kTarget, std::string("generated_") + sample.name, std::string{kBody, kPlainForm} + body);
        const std::string file =
            metastream_test::GenerateStream(metastream_test::AllMagicForms()[kPlainForm], classes, body);
        Put(kTarget, std::string("generated_file_") + sample.name, std::string{kWholeFile, 0} + file);
    }
}

} // namespace fuzz_seeds
