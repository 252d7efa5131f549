// Machine descriptions from Linux sources: /etc/os-release, uname, /proc/cpuinfo, /sys/class/drm
// and the locale variables.
#include "Platform/System/SystemText.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/CRT/WinCRT.h"
#include "Platform/System/ProcessInfo.h"

namespace PlatformSystemText {

namespace {

// System files read here are small; a file larger than this is read only this far.
constexpr std::streamsize kMaxSystemFileBytes = 1 << 20;
// pci.ids is a few megabytes.
constexpr std::streamsize kMaxPciIdsBytes = 16 << 20;

// Reads in 64 KB chunks until the stream ends or the limit is reached. A file that can't be opened
// gives an empty string, the same answer as an empty file, so callers test only for emptiness.
std::string ReadFile(const std::string &path, std::streamsize limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::string content;
    char chunk[65536];
    while (in && static_cast<std::streamsize>(content.size()) < limit) {
        in.read(chunk, sizeof(chunk));
        // The last read usually comes up short and sets the stream's fail state, yet gcount still
        // tells how many bytes arrived, so the tail of the file is kept.
        content.append(chunk, static_cast<size_t>(in.gcount()));
    }
    // Whole chunks are appended, so the loop can overshoot: with a limit of 4096 a single read may
    // bring 65536 bytes, and the excess is cut here.
    if (static_cast<std::streamsize>(content.size()) > limit)
        content.resize(static_cast<size_t>(limit));
    return content;
}

std::string Trim(const std::string &text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// Appends only what still fits, so a chain of calls fills out from the left and drops the
// overflow. The early return also keeps the subtraction below from wrapping when out is already
// past the limit.
void AppendLimited(std::string &out, const std::string &text, size_t limit) {
    if (out.size() >= limit)
        return;
    out.append(text, 0, limit - out.size());
}

// The value of KEY=value or KEY="value" in os-release content (shell-style quoting, only the
// escapes os-release allows).
std::string OsReleaseValue(const std::string &content, const char *key) {
    std::istringstream lines(content);
    std::string line;
    // The "=" belongs to the prefix and the match starts at column 0, so "NAME" doesn't pick up a
    // PRETTY_NAME line, nor "VERSION" a VERSION_ID line. The first matching line decides.
    std::string prefix = std::string(key) + "=";
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value = Trim(line.substr(prefix.size()));
        // Quotes are removed only when the same quote character stands at both ends; the size test
        // keeps a lone quote from counting as both.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            std::string inner = value.substr(1, value.size() - 2);
            std::string unescaped;
            for (size_t i = 0; i < inner.size(); ++i) {
                // Drops the backslash and keeps the character after it, so a\"b becomes a"b. A
                // backslash at the very end has nothing to escape and stays.
                if (inner[i] == '\\' && i + 1 < inner.size())
                    ++i;
                unescaped += inner[i];
            }
            return unescaped;
        }
        return value;
    }
    return std::string();
}

// Compares the whole machine name, and an unlisted one gives an empty string, so BuildOSText then
// adds no word size at all.
const char *WordSize(const std::string &machine) {
    static const char *const k64[] = {"x86_64", "aarch64", "ppc64", "ppc64le", "s390x", "riscv64", "mips64", "loongarch64", "sparc64"};
    static const char *const k32[] = {"i386", "i486", "i586", "i686", "armv6l", "armv7l", "armv8l", "mips", "ppc", "riscv32"};
    for (const char *name : k64)
        if (machine == name)
            return ", 64-bit";
    for (const char *name : k32)
        if (machine == name)
            return ", 32-bit";
    return "";
}

std::string ReadSysValue(const std::string &path) { return Trim(ReadFile(path, 4096)); }

// Missing or non-numeric text gives 0, which GetVideoAdapterText takes as "not known". In base 16
// strtoull accepts a leading 0x, so "0x1a2b" parses as 0x1A2B.
uint64_t ParseUnsigned(const std::string &text, int base) {
    if (text.empty())
        return 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, base);
    return end != text.c_str() ? static_cast<uint64_t>(value) : 0;
}

} // namespace

bool BuildOSText(const OSFacts &facts, std::string &out) {
    out.clear();
    if (facts.mSysName.empty())
        return false;
    std::string product = OsReleaseValue(facts.mOsReleaseContent, "PRETTY_NAME");
    if (product.empty()) {
        product = OsReleaseValue(facts.mOsReleaseContent, "NAME");
        std::string version = OsReleaseValue(facts.mOsReleaseContent, "VERSION");
        if (!product.empty() && !version.empty())
            product += " " + version;
    }
    if (product.empty())
        product = facts.mSysName;
    // The product goes in first, so when the limit is hit it is the kernel and word size that get
    // lost. With the name "Example 12", system "Linux", release "6.1.0" and machine "x86_64" the
    // result is "Example 12 (Linux 6.1.0), 64-bit".
    AppendLimited(out, product, kMaxOSText);
    AppendLimited(out, " (" + facts.mSysName, kMaxOSText);
    if (!facts.mRelease.empty())
        AppendLimited(out, " " + facts.mRelease, kMaxOSText);
    AppendLimited(out, ")", kMaxOSText);
    AppendLimited(out, WordSize(facts.mMachine), kMaxOSText);
    return true;
}

bool GetOSVersionText(std::string &out) {
    OSFacts facts;
    struct utsname names;
    if (uname(&names) != 0) {
        out.clear();
        return false;
    }
    facts.mSysName = names.sysname;
    facts.mRelease = names.release;
    facts.mMachine = names.machine;
    facts.mOsReleaseContent = ReadFile("/etc/os-release", kMaxSystemFileBytes);
    // Falls back to the second standard location. If both are empty, BuildOSText still succeeds
    // using the system name from uname.
    if (facts.mOsReleaseContent.empty())
        facts.mOsReleaseContent = ReadFile("/usr/lib/os-release", kMaxSystemFileBytes);
    return BuildOSText(facts, out);
}

bool BuildCPUText(const std::string &cpuinfo, std::string &out) {
    out.clear();
    static const char *const kKeys[] = {"model name", "Hardware", "cpu model", "Processor", "cpu"};
    std::string best;
    // Starts one past the last key, meaning nothing found yet. A lower rank is a better key.
    size_t bestRank = sizeof(kKeys) / sizeof(kKeys[0]);
    std::istringstream lines(cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, colon));
        std::string value = Trim(line.substr(colon + 1));
        if (value.empty())
            continue;
        // Only ranks below the current best are tried, so a better key replaces the value while a
        // repeat of the same key doesn't. A "Processor" line (rank 3) followed by "Hardware" (rank
        // 1) ends with the Hardware value, and a later "cpu model" (rank 2) is ignored.
        for (size_t rank = 0; rank < bestRank; ++rank) {
            if (key == kKeys[rank]) {
                best = value;
                bestRank = rank;
                break;
            }
        }
        // Nothing can beat rank 0, so the blocks of the remaining processors need not be parsed.
        if (bestRank == 0)
            break;
    }
    if (best.empty())
        return false;
    AppendLimited(out, best, kMaxCPUText);
    return true;
}

bool GetProcessorNameText(std::string &out) { return BuildCPUText(ReadFile("/proc/cpuinfo", kMaxSystemFileBytes), out); }

bool BuildVideoText(const AdapterFacts &facts, std::string &out) {
    out.clear();
    if (facts.mName.empty())
        return false;
    std::string name = facts.mName.substr(0, kMaxVideoText);
    // The division rounds down to whole units of 1048576 bytes: 12884901888 in total with
    // 8589934592 dedicated prints as 12288MB and 8192MB.
    std::string text = WinCRT::FormatString("%s %lluMB (%lluMB dedidcated)", name.c_str(),
                                            static_cast<unsigned long long>(facts.mVideoMemory / 1048576),
                                            static_cast<unsigned long long>(facts.mDedicatedMemory / 1048576));
    AppendLimited(out, text, kMaxVideoText);
    return true;
}

// Scans the pci.ids layout, where a vendor line starts at column 0, its devices follow behind one
// tab, and subsystem lines behind two. A known vendor with an unknown device still gives an empty
// string, not the vendor's name alone.
std::string LookUpPciName(const std::string &pciIds, uint32_t vendor, uint32_t device) {
    char vendorKey[8];
    char deviceKey[8];
    // Keys are four lower-case hex digits padded with zeros, so 0x8A becomes "008a". The mask
    // keeps the key at four digits, which the buffer and the four-character comparisons rely on.
    std::snprintf(vendorKey, sizeof(vendorKey), "%04x", vendor & 0xFFFF);
    std::snprintf(deviceKey, sizeof(deviceKey), "%04x", device & 0xFFFF);
    std::istringstream lines(pciIds);
    std::string line;
    std::string vendorName;
    bool inVendor = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            if (inVendor)
                break; // the vendor's devices are over
            if (line.size() > 6 && line.compare(0, 4, vendorKey) == 0 && line[4] == ' ') {
                inVendor = true;
                vendorName = Trim(line.substr(5));
            }
            continue;
        }
        // The length test comes first so that the fixed positions exist. A second tab marks a
        // subsystem line, whose first id must not be taken for a device id.
        if (inVendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, deviceKey) == 0 && line[5] == ' ')
            return vendorName + " " + Trim(line.substr(6));
    }
    return std::string();
}

bool GetVideoAdapterText(std::string &out) {
    out.clear();
    DIR *drm = opendir("/sys/class/drm");
    if (drm == nullptr)
        return false;
    std::vector<std::string> cards;
    while (struct dirent *entry = readdir(drm)) {
        std::string name = entry->d_name;
        // "card0" is an adapter; "card0-HDMI-A-1" is one of its outputs.
        if (name.compare(0, 4, "card") == 0 && name.size() > 4 &&
            name.find_first_not_of("0123456789", 4) == std::string::npos)
            cards.push_back(name);
    }
    closedir(drm);
    // readdir gives entries in no fixed order; sorting makes the choice of the first usable card
    // repeatable.
    std::sort(cards.begin(), cards.end());
    for (const std::string &card : cards) {
        std::string device = "/sys/class/drm/" + card + "/device/";
        uint32_t vendorId = static_cast<uint32_t>(ParseUnsigned(ReadSysValue(device + "vendor"), 16));
        uint32_t deviceId = static_cast<uint32_t>(ParseUnsigned(ReadSysValue(device + "device"), 16));
        std::string driver;
        char link[4096];
        // readlink doesn't terminate its result, so one byte of the buffer is held back for the
        // zero written below. The last component of the link target is the driver's name.
        ssize_t n = readlink((device + "driver").c_str(), link, sizeof(link) - 1);
        if (n > 0) {
            link[n] = '\0';
            driver = link;
            size_t slash = driver.find_last_of('/');
            if (slash != std::string::npos)
                driver = driver.substr(slash + 1);
        }
        // Without a vendor id or a driver there is nothing to name the card by, so the next one is
        // tried. The first card that passes this test decides the answer.
        if (vendorId == 0 && driver.empty())
            continue;
        AdapterFacts facts;
        if (vendorId != 0) {
            for (const char *database : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
                // An absent database reads as empty text and finds no name, so the second path is
                // tried both when the first file is missing and when it lacks the device.
                facts.mName = LookUpPciName(ReadFile(database, kMaxPciIdsBytes), vendorId, deviceId);
                if (!facts.mName.empty())
                    break;
            }
        }
        // With no database name, a card 1a2b:3c4d driven by "foo" is called "foo [1a2b:3c4d]", or
        // just the bracketed ids when the driver is unknown too.
        if (facts.mName.empty()) {
            char ids[32];
            std::snprintf(ids, sizeof(ids), "[%04x:%04x]", vendorId & 0xFFFF, deviceId & 0xFFFF);
            facts.mName = driver.empty() ? std::string(ids) : driver + " " + ids;
        }
        // amdgpu counts its memory; other drivers do not say, and their sizes stay 0.
        facts.mDedicatedMemory = ParseUnsigned(ReadSysValue(device + "mem_info_vram_total"), 10);
        // A missing counter parses as 0, so the total never falls short of the dedicated size just
        // because the second file is absent.
        facts.mVideoMemory = facts.mDedicatedMemory + ParseUnsigned(ReadSysValue(device + "mem_info_gtt_total"), 10);
        return BuildVideoText(facts, out);
    }
    return false;
}

int LanguageIdFromLocaleName(const std::string &locale) {
    std::string code;
    for (char c : locale) {
        // Only the part before the territory, encoding or modifier counts: "de_DE.UTF-8" stops at
        // the underscore, leaving "de" and the result 0x07. Letters are lowered by ASCII
        // arithmetic, so the process locale has no influence.
        if (c == '_' || c == '.' || c == '@' || c == '-')
            break;
        code += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    static const struct {
        const char *code;
        int id;
    } kLanguages[] = {{"fr", 0x0C}, {"it", 0x10}, {"de", 0x07}, {"es", 0x0A}, {"en", 0x09}, {"ja", 0x11},
                      {"nl", 0x13}, {"zh", 0x04}, {"ko", 0x12}, {"ru", 0x19}, {"pl", 0x15}, {"cs", 0x05},
                      {"hu", 0x0E}, {"pt", 0x16}};
    for (const auto &language : kLanguages)
        if (code == language.code)
            return language.id;
    return 0x09;
}

int GetSystemLanguageId() {
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = PlatformProcess::GetEnvironment(variable);
        // The first variable with a value decides, even when its language isn't in the table:
        // LC_ALL=C with LANG=fr_FR gives English, not French.
        if (!value.empty())
            return LanguageIdFromLocaleName(value);
    }
    return 0x09;
}

std::string LanguageEnglishName(int languageId) {
    static const struct {
        int id;
        const char *name;
    } kNames[] = {{0x09, "English"}, {0x0C, "French"}, {0x10, "Italian"}, {0x07, "German"}, {0x0A, "Spanish"},
                  {0x11, "Japanese"}, {0x13, "Dutch"},  {0x04, "Chinese"}, {0x12, "Korean"}, {0x19, "Russian"},
                  {0x15, "Polish"},  {0x05, "Czech"},  {0x0E, "Hungarian"}, {0x16, "Portuguese"}};
    for (const auto &entry : kNames)
        if (entry.id == (languageId & 0xFF))
            return entry.name;
    return std::string();
}

std::string GetSystemLanguageEnglishName() { return LanguageEnglishName(GetSystemLanguageId()); }

} // namespace PlatformSystemText
