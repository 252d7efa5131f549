// How the resource-file targets turn their input into a stream file. The low two bits of the
// first byte choose: 0, the input as a body behind the class table of a well-formed file of the
// target's type, in the magic form the second byte chooses; 1, the input as the whole file; 2,
// the input spliced into the body of the target's sample file, overwriting it from an offset the
// second byte chooses; 3, the sample's body cut at that offset with the input after it. Bits 2
// and 3 make the memory folder say that its files keep no block sizes and no debug strings.
// Starting inside a well-formed body lets the fuzzer reach deep into a form at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace FuzzStreamInput {

// Puts the file the input stands for into the folder under `name`; false for an input too short
// to say how (two bytes).
inline bool Put(const uint8_t *data, size_t size, const std::vector<metastream_test::GeneratedClass> &classes,
                const std::string &sampleBody, metastream_test::MemoryDirectory &dir, const char *name) {
    using namespace metastream_test;
    if (size < 2)
        return false;
    const std::string input(reinterpret_cast<const char *>(data) + 2, size - 2);
    const std::vector<MagicForm> &forms = AllMagicForms();
    const size_t offset = sampleBody.size() * data[1] / 256;
    std::string file;
    switch (data[0] & 3) {
    case 0:
        file = GenerateStream(forms[data[1] % forms.size()], classes, input);
        break;
    case 1:
        file = input;
        break;
    case 2: {
        std::string body = sampleBody;
        body.replace(offset, std::min(input.size(), body.size() - offset), input);
        file = GenerateStream(forms[1], classes, body);
        break;
    }
    default:
        file = GenerateStream(forms[1], classes, sampleBody.substr(0, offset) + input);
        break;
    }
    dir.mbTrackInfo = (data[0] & 4) == 0;
    dir.mbDebugStrings = (data[0] & 8) == 0;
    dir.Put(name, file);
    return true;
}

} // namespace FuzzStreamInput
