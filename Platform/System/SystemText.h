// Texts that describe the machine: the operating system, the processor, the graphics adapter,
// and the user's language. Each description is built by a pure function from the texts the
// system gives (os-release, uname, /proc/cpuinfo, /sys/class/drm, the locale variables), so the
// shapes can be checked without the machine; the readers gather those texts.
// Invariant: a reader that finds nothing answers false and leaves its output empty; the
// builders never write more than their limits (255 characters for the operating system, 511 for
// the processor and the adapter).
#pragma once

#include <cstdint>
#include <string>

namespace PlatformSystemText {

constexpr size_t kMaxOSText = 255;
constexpr size_t kMaxCPUText = 511;
constexpr size_t kMaxVideoText = 511;

struct OSFacts {
    std::string mOsReleaseContent; // the os-release file (may be empty)
    std::string mSysName;          // uname: "Linux"
    std::string mRelease;          // uname: "6.1.0-18-amd64"
    std::string mMachine;          // uname: "x86_64"
};
// "<PRETTY_NAME> (<sysname> <release>), 64-bit": the distribution's name (else NAME and
// VERSION, else the system name), the kernel, and the word size the machine name implies
// (none when it does not tell). False when there is not even a system name.
bool BuildOSText(const OSFacts &facts, std::string &out);
bool GetOSVersionText(std::string &out);

// The processor's name from /proc/cpuinfo content: "model name", else "Hardware", "cpu model",
// "Processor" or "cpu" (the first line that has one of them, in this order of preference).
bool BuildCPUText(const std::string &cpuinfo, std::string &out);
bool GetProcessorNameText(std::string &out);

struct AdapterFacts {
    std::string mName;            // adapter name, or the driver and PCI ids when unnamed
    uint64_t mVideoMemory = 0;    // bytes the adapter can use (its own and shared)
    uint64_t mDedicatedMemory = 0; // bytes of its own
};
// "%s %dMB (%dMB dedidcated)" (the spelling is the one stored in players' preferences).
bool BuildVideoText(const AdapterFacts &facts, std::string &out);
// The first display adapter under /sys/class/drm: its PCI ids named through the pci.ids
// database when one is installed, its memory from the driver's counters when it has them.
bool GetVideoAdapterText(std::string &out);
// The name of a PCI device in pci.ids content ("vendor name device name"), empty when unknown.
std::string LookUpPciName(const std::string &pciIds, uint32_t vendor, uint32_t device);

// The system's language as a Windows primary language number (the low 8 bits of a language
// id): French 0x0C, Italian 0x10, German 0x07, Spanish 0x0A, English 0x09 and so on; 0x09 when
// the locale is "C", "POSIX" or unknown. LC_ALL, then LC_MESSAGES, then LANG decide.
int GetSystemLanguageId();
// The same from one locale name such as "de_DE.UTF-8".
int LanguageIdFromLocaleName(const std::string &locale);
// The English name of a primary language number as the system's language settings give it
// ("English", "German", "French" ...); empty for a number outside the table.
std::string LanguageEnglishName(int languageId);
// The English name of the system's language (LC_ALL, then LC_MESSAGES, then LANG).
std::string GetSystemLanguageEnglishName();

} // namespace PlatformSystemText
