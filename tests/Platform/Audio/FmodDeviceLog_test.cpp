// What reaches standard error when the sound layer looks for the sound device and finds none:
// OpenAL Soft's own error lines stay quiet unless the user asks for them (ALSOFT_LOGLEVEL), and
// ALSA's never show. Each case runs in a child process, since the library reads its settings
// once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Platform/Audio/Fmod.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

// The child: opens the system device and says on standard output whether it got one.
TEST(FmodDeviceLogChild, OpensTheSystemDevice) {
    if (std::getenv("KRV_DEVICE_LOG_CHILD") == nullptr)
        GTEST_SKIP() << "runs as the child of FmodDeviceLog";
    FmodOutputConfiguration configuration;
    configuration.kind = FmodOutputConfiguration::Kind::eSystemDevice;
    FmodSetOutputConfiguration(configuration);
    FMOD::System *system = nullptr;
    ASSERT_EQ(FMOD_System_Create(&system), FMOD_OK);
    FMOD_CAPS caps = 0;
    ASSERT_EQ(system->getDriverCaps(0, &caps, nullptr, nullptr, nullptr), FMOD_OK);
    std::printf("device: %s\n", (caps & FMOD_CAPS_OUTPUT_EMULATED) != 0 ? "none" : "found");
    std::fflush(stdout);
    EXPECT_EQ(system->release(), FMOD_OK);
    // The variable the layer set for the library's first look is gone again.
    const char *level = std::getenv("ALSOFT_LOGLEVEL");
    std::printf("level after: %s\n", level != nullptr ? level : "(unset)");
}

TEST(FmodDeviceLog, TheLibrarysOwnErrorsShowOnlyWhenTheUserAsksForThem) {
    // OpenAL Soft's ALSA backend on a device name no machine has: its open fails on every
    // machine, with or without a sound card.
    const std::string config = "/tmp/krv_alsoft_" + std::to_string(getpid()) + ".conf";
    {
        std::ofstream out(config);
        out << "[alsa]\ndevice = krv_no_such_device\n";
    }
    struct Case {
        const char *level;
        bool libraryLines;
    };
    for (const Case &c : {Case{"", false}, Case{"1", true}, Case{"0", false}}) {
        SCOPED_TRACE(std::string("ALSOFT_LOGLEVEL=") + c.level);
        std::string output;
        const int status = platform_test::RunThisProgram(
            "FmodDeviceLogChild.OpensTheSystemDevice",
            {"KRV_DEVICE_LOG_CHILD=1", "ALSOFT_DRIVERS=alsa", "ALSOFT_CONF=" + config,
             std::string("ALSOFT_LOGLEVEL=") + c.level},
            output);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("device: none\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("Could not open playback device") != std::string::npos, c.libraryLines) << output;
        EXPECT_EQ(output.find("AL lib:") != std::string::npos, c.libraryLines) << output;
        EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;
        // The user's own setting is left as it was.
        const std::string after = std::string("level after: ") + (c.level[0] != '\0' ? c.level : "(unset)") + "\n";
        EXPECT_NE(output.find(after), std::string::npos) << output;
    }
    std::remove(config.c_str());
}

} // namespace
