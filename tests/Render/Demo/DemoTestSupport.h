// The engine fixture the demo-data tests share: a graphics backend of the test's choosing, the
// render device's entries installed, and the demo's packed archive and install values placed in
// the test's tree as the build made them.
#pragma once

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include "Core/Timer.h"
#include "GameApp/GameEngine.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Render/Device/RenderDevice.h"
#include "Render/RenderEntries.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"

namespace demo_test {

inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class DemoFixture : public engine_test::EngineFixture {
protected:
    explicit DemoFixture(D3D9BackendKind backend) : mBackend(backend) {}

    void SetUp() override {
        EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&engine_test::TestClock);
        RenderDevice::ResetProcessDefaults();
        D3D9Configuration graphics;
        graphics.backend = mBackend;
        D3D9SetConfiguration(graphics);
        InstallRenderDeviceEntries();
    }
    void TearDown() override {
        EngineFixture::TearDown();
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
        GameEngine::SetExecutablePath(nullptr);
        RemoveRenderDeviceEntries();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }

    // The demo's packed data and install values in the test's tree, as the build made them.
    void PlaceDemo() {
        const std::string archive = ReadAll(std::string(ENGINE_BINARY_DIR) + "/demo-game/Pack/default/demo.qvarch");
        ASSERT_FALSE(archive.empty()) << "the build makes the demo's archive";
        mTree.Write("data/demo.qvarch", archive);
        const std::string install = ReadAll(std::string(ENGINE_BINARY_DIR) + "/install.reg");
        ASSERT_FALSE(install.empty()) << "the build puts the demo's install values beside the engine";
        mTree.Write("bin/install.reg", install);
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, mTree.Disk("bin/install.reg"));
        // The install values are kept under the executable's name.
        GameEngine::SetExecutablePath(mTree.Disk("bin/krv").c_str());
    }

private:
    D3D9BackendKind mBackend;
};

} // namespace demo_test
