// Test support for the acting data: the scene fixture (memory folder, fresh object cache, real type
// registration, console recorder) with live preferences, the bodies tools/generators/
// acting_resources.py writes from the layouts' tables (ACTING_BODIES_DIR/NAME.body, made at build
// time), our writer's body of an object, and files made of a body loaded by name through the cache.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Acting/ActingCommands.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "GameApp/GameEngine.h"
#include "Platform/CRT/WinCRT.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tools/demo-pack/ChoreBody.h"

namespace acting_test {

#ifdef ACTING_BODIES_DIR
// A body the generator wrote; empty when it is missing (the acting tests only).
inline std::string GeneratedBody(const std::string &name) {
    std::ifstream in(std::string(ACTING_BODIES_DIR) + "/" + name + ".body", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

// Little-endian pieces of hand-assembled bodies.
inline std::string I32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string F32(float v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string Text(const std::string &s) { return I32(int32_t(s.size())) + s; }
inline std::string Block(const std::string &data) { return I32(int32_t(data.size() + 4)) + data; }
inline std::string Sym(const char *text) {
    const uint64_t hash = Symbol(text).GetCRC();
    return std::string(reinterpret_cast<const char *>(&hash), 8) + I32(0);
}

class ActingFixture : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        mpPrefs = GameEngine::GetPrefsSet();
        ASSERT_NE(mpPrefs, nullptr);
        WinCRT::SRand(1);
    }
    void TearDown() override {
        mpPrefs = nullptr;
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }

    void SetPref(const char *key, const char *value) {
        mpPrefs->SetKeyValue<String>(Symbol(key), String(value));
    }

    // The body our writer makes of the object (the plain form), written as `file`.
    template <class T> std::string WriteBody(T &object, const char *file = "written.bin") {
        std::string body, failure;
        EXPECT_TRUE(metastream_test::WriteBody(mFs.mDirectory, object, file, body, &failure)) << failure;
        return body;
    }

    // Puts a file of the body (behind the class table of the kind's types) into the folder.
    void PutFile(const std::string &name, const std::string &body) {
        mFs.mDirectory.Put(name, chore_body::WrapBody(body, chore_body::ActingResourceTypes()));
    }
    template <class T> T *Load(const std::string &name, const std::string &body) {
        PutFile(name, body);
        Handle<T> handle(String(name.c_str()));
        return handle.GetObject();
    }

    // Files of the fixtures' maps and guides, and the preference naming the map.
    void UseActorMap(const std::string &name, const std::vector<std::pair<const char *, const char *>> &actors,
                     const std::vector<const char *> &actionActors = {}) {
        ActorAgentMapper map;
        for (const auto &[actor, agent] : actors)
            map.SetActorAgent(String(actor), String(agent));
        for (const char *actor : actionActors)
            map.AddActionActor(String(actor));
        PutFile(name, WriteBody(map, "map.tmp"));
        SetPref("Actor to Agent Map", name.c_str());
    }

    int Count(const std::string &text, int level = -1, const char *channel = nullptr) {
        int n = 0;
        for (const auto &line : mLog.Get())
            if (line.text == text && (level < 0 || line.level == level) &&
                (channel == nullptr ? line.channel.empty() : line.channel == channel))
                ++n;
        return n;
    }
    // The lines written without a channel (the acting messages; the object cache and the file
    // system write on channels of their own).
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const auto &line : mLog.Get())
            if (line.channel.empty())
                lines.push_back(line.text);
        return lines;
    }

    PropertySet *mpPrefs = nullptr;
};

} // namespace acting_test
