// Machine descriptions in the shapes the preferences store, built from the texts Linux gives;
// the readers run on this machine without failing.
#include <gtest/gtest.h>

#include "Platform/System/SystemText.h"

using namespace PlatformSystemText;

namespace {

// Feeds hand-filled facts and literal file contents to the text builders, so the expected strings
// do not depend on the machine running the tests; only the last test calls the functions that read
// the real one. The builders answer with a bool and hand the text back through a reference, so
// success is asserted before the text is compared. Within a test the same facts object is altered
// step by step, so a later case relies on the fields set before it.
TEST(SystemText, OperatingSystemTextNamesTheDistributionTheKernelAndTheWordSize) {
    OSFacts facts;
    // PRETTY_NAME wins when present: NAME and VERSION are given too, yet the result holds the
    // distribution only once.
    facts.mOsReleaseContent = "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    facts.mSysName = "Linux";
    facts.mRelease = "6.1.0-18-amd64";
    facts.mMachine = "x86_64";
    std::string text;
    ASSERT_TRUE(BuildOSText(facts, text));
    EXPECT_EQ(text, "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64), 64-bit");

    // Without PRETTY_NAME, NAME and VERSION are joined with a space. The values also cover the
    // unquoted and the single-quoted form.
    facts.mOsReleaseContent = "NAME=Fedora\nVERSION='39 (Workstation)'\n";
    facts.mMachine = "i686";
    ASSERT_TRUE(BuildOSText(facts, text));
    EXPECT_EQ(text, "Fedora 39 (Workstation) (Linux 6.1.0-18-amd64), 32-bit");

    // No os-release: the system's own name; an unknown machine gives no word size.
    facts.mOsReleaseContent.clear();
    facts.mMachine = "weird";
    ASSERT_TRUE(BuildOSText(facts, text));
    EXPECT_EQ(text, "Linux (Linux 6.1.0-18-amd64)");

    // With neither os-release nor a system name the builder fails, although release and machine
    // are still set. The text left from the previous case must be emptied too.
    facts.mSysName.clear();
    EXPECT_FALSE(BuildOSText(facts, text));
    EXPECT_TRUE(text.empty());
}

// The limit applies to the whole text: a 400-character name fills all 255 places, so neither the
// kernel part nor the word size appears.
TEST(SystemText, OperatingSystemTextStopsAt255Characters) {
    OSFacts facts;
    facts.mOsReleaseContent = "PRETTY_NAME=\"" + std::string(400, 'x') + "\"\n";
    facts.mSysName = "Linux";
    facts.mMachine = "x86_64";
    std::string text;
    ASSERT_TRUE(BuildOSText(facts, text));
    EXPECT_EQ(text, std::string(255, 'x'));
}

TEST(SystemText, ProcessorNameComesFromTheBestLineOfCpuinfo) {
    std::string text;
    // Two processors repeat the same model name, and the result holds it once.
    ASSERT_TRUE(BuildCPUText("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 CPU @ 2.80GHz\n"
                             "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7 CPU @ 2.80GHz\n",
                             text));
    EXPECT_EQ(text, "Intel(R) Core(TM) i7 CPU @ 2.80GHz");
    // Other architectures name it differently; "Processor" loses to "Hardware".
    ASSERT_TRUE(BuildCPUText("Processor\t: ARMv7 Processor rev 4 (v7l)\nHardware\t: BCM2835\n", text));
    EXPECT_EQ(text, "BCM2835");
    // The value starts after the colon and its padding, and its own comma and brackets stay.
    ASSERT_TRUE(BuildCPUText("cpu\t\t: POWER9 (raw), altivec supported\n", text));
    EXPECT_EQ(text, "POWER9 (raw), altivec supported");
    // A known key with an empty value counts as no name, and an unrelated key such as flags is not
    // used instead.
    EXPECT_FALSE(BuildCPUText("flags: fpu vme\nmodel name\t:\n", text));
    EXPECT_FALSE(BuildCPUText("", text));
    ASSERT_TRUE(BuildCPUText("model name: " + std::string(600, 'c') + "\n", text));
    EXPECT_EQ(text.size(), kMaxCPUText);
}

TEST(SystemText, VideoTextHasTheStoredShape) {
    AdapterFacts facts;
    facts.mName = "A";
    // 536870912 / 1048576 = 512 and 268435456 / 1048576 = 256.
    facts.mVideoMemory = 536870912;
    facts.mDedicatedMemory = 268435456;
    std::string text;
    ASSERT_TRUE(BuildVideoText(facts, text));
    EXPECT_EQ(text, "A 512MB (256MB dedidcated)");
    // Fractions of a megabyte are dropped.
    facts.mVideoMemory = 1048575;
    facts.mDedicatedMemory = 0;
    ASSERT_TRUE(BuildVideoText(facts, text));
    EXPECT_EQ(text, "A 0MB (0MB dedidcated)");
    // The name is required: memory sizes alone make no text.
    facts.mName.clear();
    EXPECT_FALSE(BuildVideoText(facts, text));
}

TEST(SystemText, PciNamesComeFromTheDatabase) {
    // Indentation carries the meaning: vendors start the line, devices follow their vendor after
    // one tab, subsystems after two.
    const std::string ids = "# comment\n10de  NVIDIA Corporation\n\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
                            "\t\t1043 8613  subsystem line\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                            "\t67df  Ellesmere [Radeon RX 470/480/570/580]\n";
    EXPECT_EQ(LookUpPciName(ids, 0x10de, 0x1c82), "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]");
    EXPECT_EQ(LookUpPciName(ids, 0x1002, 0x67df), "Advanced Micro Devices, Inc. [AMD/ATI] Ellesmere [Radeon RX 470/480/570/580]");
    EXPECT_EQ(LookUpPciName(ids, 0x10de, 0x1043), "") << "a subsystem line is not a device";
    EXPECT_EQ(LookUpPciName(ids, 0x8086, 0x1234), "");
    EXPECT_EQ(LookUpPciName("", 0x10de, 0x1c82), "");
}

// Region, encoding and modifier do not affect the id, and the language's case is ignored ("DE_at"
// gives 0x07). "C", "POSIX", an empty name and an unknown language all give the same id as
// English, 0x09.
TEST(SystemText, LanguagesFromLocaleNames) {
    const struct {
        const char *locale;
        int id;
    } cases[] = {{"fr_FR.UTF-8", 0x0C}, {"it_IT", 0x10}, {"de_DE@euro", 0x07}, {"es", 0x0A}, {"en_GB.UTF-8", 0x09},
                 {"C", 0x09},           {"POSIX", 0x09}, {"", 0x09},           {"DE_at", 0x07}, {"xx_YY", 0x09}};
    for (const auto &c : cases)
        EXPECT_EQ(LanguageIdFromLocaleName(c.locale), c.id) << c.locale;
}

TEST(SystemText, TheReadersRunOnThisMachine) {
    std::string os, cpu, video;
    EXPECT_TRUE(GetOSVersionText(os)) << "uname always answers";
    EXPECT_FALSE(os.empty());
    EXPECT_LE(os.size(), kMaxOSText);
    // A machine may have no readable processor name or no display adapter; the answers agree
    // with the texts.
    bool gotCpu = GetProcessorNameText(cpu);
    EXPECT_EQ(gotCpu, !cpu.empty());
    bool gotVideo = GetVideoAdapterText(video);
    EXPECT_EQ(gotVideo, !video.empty());
    if (gotVideo) {
        // The adapter's name and sizes differ between machines, so only the fixed ending is
        // checked.
        EXPECT_NE(video.find("MB dedidcated)"), std::string::npos) << video;
    }
}

} // namespace
