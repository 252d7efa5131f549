// Test support for property sets: the resource fixture with the PropertySet type described, and
// helpers that make sets at run time, write them as "prop" files with the engine's own writer
// and build hand-made prop bodies (for the forms the writer never produces).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/Math/Vector2.h"
#include "Resource/PropertySet/PropertySet.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

namespace propertyset_test {

using namespace resource_test;

inline Symbol Key(const char *text) { return Symbol(text); }

class PropertySetFixture : public ResourceFixture {
protected:
    void SetUp() override {
        ResourceFixture::SetUp();
        GetMetaClassDescription<PropertySet>();
    }
    void TearDown() override {
        PropertySet::ProcessModifiedSets();
        ResourceFixture::TearDown();
    }

    // A set filed under the name at run time (no file).
    Handle<PropertySet> Runtime(const char *name) { return CreateRuntimePropertySet(name); }

    // Writes a set as a prop file through a meta stream.
    bool WriteSet(PropertySet &set, const std::string &name, bool scrambled = true) {
        MetaStream stream;
        if (!stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write))
            return false;
        stream.SetScrambled(scrambled);
        if (PerformMetaSerialize(&set, &stream) != eMetaOpSucceed)
            return false;
        return stream.Close();
    }

    // A prop file with the given keys and parents, written by the engine.
    bool WriteProp(const std::string &name, const std::vector<std::string> &parents,
                   const std::vector<std::pair<std::string, int>> &ints) {
        PropertySet set;
        for (const std::string &parent : parents)
            set.mParentList.PushBack(Handle<PropertySet>(Cache().RetrieveObject(parent.c_str(), nullptr)));
        for (const auto &entry : ints)
            set.SetKeyValue<int>(Key(entry.first.c_str()), entry.second);
        if (!WriteSet(set, name))
            return false;
        // Writing asked whether the parents exist (they may not, yet): the records that learnt
        // "no" leave the cache, as they would by the next frame.
        set.mParentList.Clear();
        HandleObjectInfo::RemoveOrphanedRecords();
        return true;
    }

    Handle<PropertySet> Load(const char *name) { return Handle<PropertySet>(Cache().RetrieveObject(name, nullptr)); }
};

// --- Hand-made prop files ----------------------------------------------------------------------

// The plain body bytes of a prop file (after magic and class table): the member walk, then the
// key block. `keyBlock` is the block's content (group count onwards).
inline std::string PropBody(int32_t version, uint32_t flags, const std::vector<std::string> &parents,
                            const std::string &keyBlock) {
    std::string body;
    metastream_test::AppendU32(body, static_cast<uint32_t>(version));
    metastream_test::AppendU32(body, flags);
    std::string list;
    metastream_test::AppendU32(list, static_cast<uint32_t>(parents.size()));
    for (const std::string &parent : parents)
        metastream_test::AppendText(list, parent);
    metastream_test::AppendU32(body, static_cast<uint32_t>(list.size() + 4));
    body += list;
    metastream_test::AppendU32(body, static_cast<uint32_t>(keyBlock.size() + 4));
    body += keyBlock;
    return body;
}

// A Symbol as a file that keeps debug strings stores it: 8 bytes, then an empty debug string.
inline void AppendSymbol(std::string &out, const Symbol &symbol) {
    metastream_test::AppendU64(out, symbol.mCrc64);
    metastream_test::AppendU32(out, 0);
}

// The class table of a prop file: the set and the types its members' default walk reaches
// (Flags), plus any further types the values need.
inline std::vector<metastream_test::GeneratedClass> PropClasses(std::vector<MetaClassDescription *> more = {}) {
    std::vector<MetaClassDescription *> types = {GetMetaClassDescription<PropertySet>(), GetMetaClassDescription<Flags>()};
    types.insert(types.end(), more.begin(), more.end());
    return metastream_test::ClassesOf(types);
}

// A key block of int keys (one group), as a file that keeps debug strings stores it.
inline std::string IntKeyBlock(const std::vector<std::pair<std::string, int>> &ints) {
    std::string keys;
    metastream_test::AppendU32(keys, ints.empty() ? 0 : 1);
    if (ints.empty())
        return keys;
    AppendSymbol(keys, Symbol(GetMetaClassDescription<int>()->mHash));
    metastream_test::AppendU32(keys, static_cast<uint32_t>(ints.size()));
    for (const auto &entry : ints) {
        AppendSymbol(keys, Symbol(entry.first.c_str()));
        metastream_test::AppendU32(keys, static_cast<uint32_t>(entry.second));
    }
    return keys;
}

// A whole plain ("ERTM") prop file around a body.
inline std::string PropFile(const std::string &body, std::vector<MetaClassDescription *> more = {}) {
    return metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], PropClasses(std::move(more)), body);
}

} // namespace propertyset_test
