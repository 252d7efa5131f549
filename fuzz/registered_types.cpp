// Fuzz target for every registered type: after the start-up registration, arbitrary bytes are
// placed as one stream file (the first byte chooses between the bytes as a whole file and the
// bytes as the body of a well-formed header, in one of the magic forms, whose class table lists
// every registered type) and every registered type that can be made and stored is read from it
// in turn, each into a fresh object that is then deleted. Whatever the input, no read may crash,
// leak or reach outside its memory, and a read that answers success must leave the stream
// without its error flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Types/RegisteredTypes.h"
#include "FuzzWorld.h"

using namespace metastream_test;
using namespace typereg_test;

namespace {

struct Registered {
    MemoryFileSystem *mpFs = nullptr;
    std::vector<MetaClassDescription *> mTypes;
    std::vector<GeneratedClass> mClasses;
};

Registered &Setup() {
    static Registered *sRegistered = [] {
        FuzzWorld::QuietConsole();
        InitializeAllMetaClassDescriptions();
        auto *r = new Registered();
        r->mpFs = new MemoryFileSystem();
        for (MetaClassDescription *d : ListedDescriptions()) {
            if (!CanMake(d) || !IsStored(d))
                continue;
            r->mTypes.push_back(d);
            r->mClasses.push_back(ClassOf(d));
        }
        return r;
    }();
    return *sRegistered;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Registered &r = Setup();
    if (size < 2)
        return 0;
    std::string bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
    if ((data[0] & 1) == 0) {
        const std::vector<MagicForm> &forms = AllMagicForms();
        bytes = GenerateStream(forms[data[1] % forms.size()], r.mClasses, bytes);
    }
    r.mpFs->mDirectory.mbTrackInfo = (data[0] & 2) == 0;
    r.mpFs->mDirectory.mbDebugStrings = (data[0] & 4) == 0;
    r.mpFs->mDirectory.Put("fuzz.types", bytes);

    MetaStream stream;
    if (stream.Open("fuzz.types", MetaStream::eMetaStream_Read)) {
        for (MetaClassDescription *d : r.mTypes) {
            void *object = d->New();
            if (object == nullptr)
                continue;
            const bool failedBefore = stream.HasFailed();
            int result = PerformMetaSerialize(object, d, nullptr, &stream);
            if (result == eMetaOpSucceed && !failedBefore && stream.HasFailed())
                std::abort();
            d->Delete(object);
        }
    }
    stream.Close();
    return 0;
}
