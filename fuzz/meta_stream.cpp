// Fuzz target for the meta-stream reader: arbitrary bytes, placed as a file in a memory-backed
// directory, are opened as a stream and read into a described record (base class, nested
// record, Symbol, array, map, strings). The first byte chooses between the bytes as a whole
// file and the bytes as the body of a well-formed header in one of the five magic forms (so
// the fuzzer reaches the body readers through every scrambling), the second byte the form.
// Whatever the input, the reader must end without a crash, a leak or an out-of-bounds access,
// and a stream that answers success must not carry the error flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Core/Reflection/MetaStreamTestTypes.h"

using namespace metastream_test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MemoryFileSystem *sFs = [] {
        // Messages of rejected input are expected; keep them off the debug output.
        ConsoleOut().SetThreshold(-1);
        return new MemoryFileSystem();
    }();
    if (size < 2)
        return 0;
    std::string bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
    if ((data[0] & 1) == 0) {
        const std::vector<MagicForm> &forms = AllMagicForms();
        const MagicForm &form = forms[data[1] % forms.size()];
        std::vector<GeneratedClass> classes;
        for (MetaClassDescription *desc :
             {GetMetaClassDescription<TestRecord>(), GetMetaClassDescription<TestBase>(),
              GetMetaClassDescription<TestInner>(), GetMetaClassDescription<Symbol>()})
            classes.push_back(GeneratedClass{desc->GetTypeName().c_str(), desc->GetTypeName().c_str(),
                                             GetSerializedVersionInfo(desc)->mVersionCrc});
        bytes = GenerateStream(form, classes, bytes);
    }
    sFs->mDirectory.mbTrackInfo = (data[0] & 2) == 0;
    sFs->mDirectory.mbDebugStrings = (data[0] & 4) == 0;
    sFs->mDirectory.Put("fuzz.test", bytes);

    MetaStream stream;
    if (stream.Open("fuzz.test", MetaStream::eMetaStream_Read)) {
        TestRecord record;
        int result = PerformMetaSerialize(&record, &stream);
        if (result == eMetaOpSucceed && stream.HasFailed())
            std::abort();
    }
    stream.Close();
    return 0;
}
