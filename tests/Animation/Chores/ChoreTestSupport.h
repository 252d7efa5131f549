// Test support for chores: a fixture over a memory folder and a fresh object cache with every
// type described, our writer's body of a chore, the generator's bodies (written at build time by
// tools/generators/anim_resources.py from the format's tables), and chores loaded by name through
// the object cache from files made of a body.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Types/TypeRegistration.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"
#include "tools/demo-pack/ChoreBody.h"

namespace chore_test {

// A body the generator wrote (CHORE_BODIES_DIR/NAME.body); empty when it is missing.
inline std::string GeneratedBody(const std::string &name) {
    std::ifstream in(std::string(CHORE_BODIES_DIR) + "/" + name + ".body", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChoreFixture : public resource_test::ResourceFixture {
protected:
    void SetUp() override {
        ResourceFixture::SetUp();
        InitializeAllMetaClassDescriptions();
    }
    void TearDown() override {
        HandleObjectInfo::FreeUnusedRecords();
        ResourceFixture::TearDown();
    }

    // The body our writer makes of `object` (the plain form, not scrambled), written as `file`.
    template <class T> std::string WriteBody(T &object, const char *file = "written.chore") {
        std::string body, failure;
        EXPECT_TRUE(metastream_test::WriteBody(Dir(), object, file, body, &failure)) << failure;
        return body;
    }

    // Puts a file made of `body` in the folder and loads it by name through the cache.
    Handle<Chore> LoadChore(const std::string &name, const std::string &body) {
        Dir().Put(name, chore_body::WrapBody(body));
        Handle<Chore> handle;
        handle.SetByName(String(name.c_str()));
        handle.GetObject();
        return handle;
    }

    // Our writer's file of a chore, loaded back by name through the cache.
    Handle<Chore> RoundTrip(Chore &chore, const std::string &name) {
        MetaStream stream;
        EXPECT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        EXPECT_EQ(PerformMetaSerialize(&chore, &stream), eMetaOpSucceed);
        EXPECT_TRUE(stream.Close());
        Handle<Chore> handle;
        handle.SetByName(String(name.c_str()));
        handle.GetObject();
        return handle;
    }

    // The position of the first logged line equal to `text` (-1 when none).
    int LineIndex(const std::string &text) {
        const auto &lines = mConsole.Get();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text == text)
                return static_cast<int>(i);
        return -1;
    }
};

} // namespace chore_test
