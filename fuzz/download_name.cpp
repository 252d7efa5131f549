// Fuzz target for the name a launcher download lands under: the input is an address text, cut
// into a name by LauncherText::DownloadName. Whatever the text, the name is empty or a name that
// is safe in the user folder, checked against the rules: not ".", not "..", at most 255 bytes, no
// '/', '\\' or control character; it is the text after the last '\\' (else '/') of the address
// before its first '?' or '#'.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Launcher/LauncherText.h"

namespace {

void Check(bool condition, const char *promise) {
    if (condition)
        return;
    std::fprintf(stderr, "download_name: broken promise: %s\n", promise);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string url(reinterpret_cast<const char *>(data), size);
    const String got = LauncherText::DownloadName(String(url.data(), url.size()));
    const std::string name(got.data(), got.size());
    std::string address = url.substr(0, url.find_first_of("?#"));
    const size_t back = address.find_last_of('\\');
    std::string reference = back != std::string::npos ? address.substr(back + 1) : address;
    if (back == std::string::npos) {
        const size_t slash = address.find_last_of('/');
        if (slash != std::string::npos)
            reference = address.substr(slash + 1);
    }
    if (name.empty())
        return 0;
    Check(name == reference, "the name is the address's file name");
    Check(name != "." && name != "..", "no folder name");
    Check(name.size() <= LauncherText::kMaxDownloadNameBytes, "a name fits a folder");
    for (unsigned char c : name)
        Check(c >= 0x20 && c != 0x7F && c != '/' && c != '\\', "no separator or control character");
    return 0;
}
