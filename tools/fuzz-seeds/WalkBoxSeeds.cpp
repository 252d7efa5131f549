// Seeds of the wbox_file target: the test meshes of tools/generators/walkboxes.py (bodies written
// from the stored layout's tables and the build rules, authored and built) behind the class table
// of walk boxes our writer made, as bodies and as whole plain files, and walk boxes our writer made.
#include <sstream>
#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Movement/WalkBoxes.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

const char *const kTarget = "wbox_file";
// The first input byte: the input as a body (0) or as the whole file (1); the second the form.
constexpr char kBody = 0, kWholeFile = 1;
constexpr char kPlainForm = 1; // "ERTM"

} // namespace

void WalkBoxSeeds(const std::string &generatedCases) {
    // Walk boxes our writer made: two squares side by side and an authored quad, written before
    // the read turns it into triangles.
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    wb.AddTri(Vector3(1, 0, 1), Vector3(1, 0, 0), Vector3(0, 0, 1), false);
    wb.mTris[1].mFlags.Set(WalkBoxes::eTriDisabled);
    const int32_t far = wb.AddVert(Vector3(2, 0, 0), true);
    const int32_t corner = wb.AddVert(Vector3(2, 0, 1), true);
    WalkBoxes::Quad quad;
    quad.mVerts[0] = 2;
    quad.mVerts[1] = 3;
    quad.mVerts[2] = far;
    quad.mVerts[3] = corner;
    wb.mQuads.Add(quad);
    const std::string written =
        WriteStream("written.wbox", false, [&](MetaStream &out) { return PerformMetaSerialize(&wb, &out); });
    Put(kTarget, "written_squares", std::string{kBody, kPlainForm} + PlainBody(written));
    std::vector<metastream_test::GeneratedClass> classes;
    std::string unused;
    if (!metastream_test::SplitPlainFile(written, classes, unused))
        Fail("the written walk boxes have no class table");

    std::istringstream index(ReadSource(generatedCases + "/cases.txt"));
    std::string line;
    int cases = 0;
    while (std::getline(index, line)) {
        std::istringstream words(line);
        std::string word, name;
        words >> word >> name;
        if (word != "case")
            continue;
        const std::string body = ReadSource(generatedCases + "/" + name + ".body");
        if (body.empty())
            Fail("no generated body " + name);
        Put(kTarget, "generated_" + name, std::string{kBody, kPlainForm} + body);
        const std::string file =
            metastream_test::GenerateStream(metastream_test::AllMagicForms()[kPlainForm], classes, body);
        Put(kTarget, "generated_file_" + name, std::string{kWholeFile, 0} + file);
        ++cases;
    }
    if (cases == 0)
        Fail("no generated walk-box cases in " + generatedCases);
}

} // namespace fuzz_seeds
