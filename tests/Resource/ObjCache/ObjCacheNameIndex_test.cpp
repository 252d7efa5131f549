// Finding filed records by name in any capitalisation: the name index's folding hash and
// comparison against a plain byte-by-byte lower-casing, and the cache's lookups against an
// independent map of lower-cased names through long runs of filing, flushing and renaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Resource/ObjCache/ObjCacheNameIndex.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace resource_test;

namespace {

// Names are lower-cased on ASCII letters only; every other byte stays as it is.
std::string Lowered(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool FoldedEquals(const std::string &stored, const std::string &asked) {
    return stored.size() == asked.size() && ObjCacheNameIndex::EqualsFolded(stored.data(), asked.data(), asked.size());
}

uint64_t Hash(const std::string &text) { return ObjCacheNameIndex::FoldedHash(text.data(), text.size()); }

String ToString(const std::string &text) { return String(text.data(), text.size()); }

// The type that claims a name's extension (the text after its last '.').
MetaClassDescription *TypeOfExtension(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? nullptr : MetaClassDescription::FindByExtension(name.substr(dot + 1).c_str());
}

// Every pair of bytes (stored, asked) at the start, in the middle and at the end of names of
// lengths that take each road through the word reads: shorter than a word, exactly one word,
// one word and a tail, several words.
TEST(ObjCacheNameIndexTest, ComparisonAgreesWithLowerCasingOnEveryPairOfBytes) {
    for (size_t length : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 23u}) {
        for (size_t at : {size_t{0}, length / 2, length - 1}) {
            int disagreements = 0;
            for (int s = 0; s < 256; ++s) {
                for (int a = 0; a < 256; ++a) {
                    std::string stored(length, 'q'), asked(length, 'Q');
                    stored[at] = static_cast<char>(s);
                    asked[at] = static_cast<char>(a);
                    if (FoldedEquals(stored, asked) != (Lowered(asked) == stored))
                        ++disagreements;
                }
            }
            EXPECT_EQ(disagreements, 0) << "length " << length << " byte " << at;
        }
    }
}

// The hash of any name equals the hash of the name lower-cased, for every byte at every place.
TEST(ObjCacheNameIndexTest, HashIsTheHashOfTheLowerCasedName) {
    for (size_t length = 1; length <= 24; ++length) {
        int differing = 0;
        for (size_t at = 0; at < length; ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string name(length, 'M');
                name[at] = static_cast<char>(b);
                if (Hash(name) != Hash(Lowered(name)))
                    ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << "length " << length;
    }
}

// Names that differ in a byte that is not a letter (including the same letter with its top bit
// set), in length alone, or in zero bytes, are different names.
TEST(ObjCacheNameIndexTest, NamesThatLowerCasingDoesNotJoinStayApart) {
    const std::vector<std::pair<std::string, std::string>> apart = {
        {"a", "b"},
        {"a", std::string("\xC1", 1)},          // 'A' with the top bit set
        {"z", std::string("\xDA", 1)},          // 'Z' with the top bit set
        {"@", "`"},                             // just below 'A' and just below 'a'
        {"[", "{"},                             // just above 'Z' and just above 'z'
        {"abc", std::string("abc\0", 4)},       // a trailing zero byte
        {std::string("a\0b", 3), std::string("a\0c", 3)},
        {"scene_12345.prop", "scene_12346.prop"},
        {"dialog_props_1.prop", "dialog_props_7.prop"},
        {"abcdefgh", "abcdefghi"},
    };
    for (const auto &[x, y] : apart) {
        EXPECT_FALSE(FoldedEquals(Lowered(x), y)) << x << " / " << y;
        EXPECT_FALSE(FoldedEquals(Lowered(y), x)) << y << " / " << x;
    }
    // A stored name holding capitals equals no asked name: asked names are lower-cased.
    EXPECT_FALSE(FoldedEquals("Walk.tres", "Walk.tres"));
    EXPECT_FALSE(FoldedEquals("Walk.tres", "walk.tres"));
    EXPECT_TRUE(FoldedEquals("walk.tres", "WALK.tres"));
}

class NameIndexCacheTest : public ResourceFixture {};

TEST_F(NameIndexCacheTest, LookupsFindTheRecordOfEveryNameInTheTable) {
    std::string longName(300, 'x');
    for (size_t i = 0; i < longName.size(); i += 7)
        longName[i] = static_cast<char>('A' + i % 26);
    longName += ".TrEs";
    const std::vector<std::string> names = {
        "a.tres",
        "B.TRES",
        "Module_Camera.tres",
        "scene_1.TRES",          // 12 bytes: one word and a tail
        "abc.tres",              // exactly one word
        "ABCDEFG.tres",
        "0123456789abcdef.tres", // two words and a tail
        std::string("\xC4X.tres"),
        std::string("\xC1\xDA\x80\xFF.tres"),
        std::string("nul\0Byte.tres", 13),
        "@[`{.tres",
        longName,
    };
    std::vector<HandleBase> held;
    for (const std::string &name : names) {
        HandleBase handle = Cache().RetrieveObject(ToString(name), nullptr);
        ASSERT_NE(handle.GetHandleObjectInfo(), Cache().GetPlaceholder()) << name;
        EXPECT_EQ(std::string(handle.GetObjectName().data(), handle.GetObjectName().size()), Lowered(name));
        held.push_back(handle);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string lowered = Lowered(names[i]);
        std::string upper = lowered;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        for (const std::string &asked : {names[i], lowered, upper}) {
            EXPECT_EQ(Cache().FindCachedObjectOrEmpty(ToString(asked)).GetHandleObjectInfo(), held[i].GetHandleObjectInfo())
                << asked;
            EXPECT_EQ(Cache().RetrieveObject(ToString(asked), nullptr).GetHandleObjectInfo(), held[i].GetHandleObjectInfo());
        }
        // One byte more or one less is another name.
        EXPECT_FALSE(Cache().FindCachedObject(ToString(lowered + "x")));
        EXPECT_FALSE(Cache().FindCachedObject(ToString(lowered.substr(0, lowered.size() - 1))));
    }
    EXPECT_FALSE(Cache().FindCachedObject(String()));
}

TEST_F(NameIndexCacheTest, ARecordFiledUnderCapitalsIsFoundByNoLookupAndHidesNothing) {
    MetaClassDescription *type = GetMetaClassDescription<TestResource>();
    HandleBase capitals(Cache().FileRecord(HandleObjectInfo::Create("Walk.tres", type, nullptr)));
    ASSERT_TRUE(capitals.GetHandleObjectInfo()->IsCached());
    EXPECT_FALSE(Cache().FindCachedObject("Walk.tres"));
    EXPECT_FALSE(Cache().FindCachedObject("walk.tres"));
    HandleBase lower = Cache().RetrieveObject("WALK.TRES", nullptr);
    EXPECT_NE(lower.GetHandleObjectInfo(), capitals.GetHandleObjectInfo());
    EXPECT_EQ(lower.GetObjectName(), "walk.tres");
    Cache().FlushCachedObject(capitals.GetHandleObjectInfo());
    EXPECT_EQ(Cache().FindCachedObjectOrEmpty("Walk.TRES").GetHandleObjectInfo(), lower.GetHandleObjectInfo());
}

TEST_F(NameIndexCacheTest, ASecondRecordOfAFiledNameLeavesTheFirstFoundEvenWhenItGoes) {
    MetaClassDescription *type = GetMetaClassDescription<TestResource>();
    HandleBase first = Cache().AddCachedObject("twice.tres", nullptr, type);
    HandleBase second = Cache().AddCachedObject("TWICE.tres", nullptr, type);
    ASSERT_NE(first.GetHandleObjectInfo(), second.GetHandleObjectInfo());
    EXPECT_EQ(Cache().FindCachedObjectOrEmpty("twice.tres").GetHandleObjectInfo(), first.GetHandleObjectInfo());
    Cache().FlushCachedObject(second.GetHandleObjectInfo());
    EXPECT_EQ(Cache().FindCachedObjectOrEmpty("Twice.Tres").GetHandleObjectInfo(), first.GetHandleObjectInfo());
    Cache().FlushCachedObject(first.GetHandleObjectInfo());
    EXPECT_FALSE(Cache().FindCachedObject("twice.tres"));
}

// A long run of filings, lookups, flushes and renames over names made of the bytes that test
// the folding's edges, each answer checked against a map of the lower-cased names.
TEST_F(NameIndexCacheTest, LookupsAgreeWithAMapOfLowerCasedNamesThroughFilingFlushingAndRenaming) {
    static const char kBytes[] = "aAbBzZyY09._@[`{\xC1\xDA\x80\xFF";
    const std::string alphabet(kBytes, sizeof(kBytes)); // the closing zero byte too
    std::mt19937 random(49);
    auto randomName = [&](bool typed) {
        std::string name;
        const size_t length = random() % 4 == 0 ? random() % 40 : random() % 6;
        for (size_t i = 0; i < length; ++i)
            name += alphabet[random() % alphabet.size()];
        if (typed)
            name += random() % 2 == 0 ? ".tres" : ".TReS";
        return name;
    };
    auto flipCase = [&](std::string name) {
        for (char &c : name)
            if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && random() % 2 == 0)
                c = static_cast<char>(c ^ 0x20);
        return name;
    };
    MetaClassDescription *type = GetMetaClassDescription<TestResource>();
    std::map<std::string, HandleObjectInfo *> filed; // lower-cased name -> the record found by it
    std::vector<HandleBase> held;
    auto anyFiled = [&]() {
        auto it = filed.begin();
        std::advance(it, static_cast<long>(random() % filed.size()));
        return it;
    };
    int mismatches = 0;
    for (int step = 0; step < 30000; ++step) {
        const unsigned op = random() % 10;
        if (op < 4) {
            // File by name: with a type, without (the extension's type, when one claims it), or
            // added (a second record of a filed name is made and counted but leaves the first
            // the one found).
            const std::string name = randomName(op == 1 || (op == 2 && random() % 2 == 0));
            const std::string key = Lowered(name);
            auto found = filed.find(key);
            if (op == 3) {
                HandleBase added = Cache().AddCachedObject(ToString(name), nullptr, type);
                mismatches += added.GetHandleObjectInfo() == Cache().GetPlaceholder();
                mismatches += Cache().FindCachedObjectOrEmpty(ToString(name)).GetHandleObjectInfo() !=
                              (found != filed.end() ? found->second : added.GetHandleObjectInfo());
                if (found == filed.end())
                    filed[key] = added.GetHandleObjectInfo();
                held.push_back(added);
            } else {
                HandleBase handle = Cache().RetrieveObject(ToString(name), op == 0 ? type : nullptr);
                if (name.empty()) {
                    mismatches += handle.GetHandleObjectInfo() != Cache().GetPlaceholder();
                } else if (found != filed.end()) {
                    mismatches += handle.GetHandleObjectInfo() != found->second;
                } else if (op != 0 && TypeOfExtension(key) == nullptr) {
                    mismatches += handle.GetHandleObjectInfo() != Cache().GetPlaceholder();
                } else {
                    mismatches += handle.GetHandleObjectInfo() == Cache().GetPlaceholder();
                    filed[key] = handle.GetHandleObjectInfo();
                    held.push_back(handle);
                }
            }
        } else if (op < 7) {
            // Look up a filed name in another capitalisation, or any name at all.
            const std::string asked = !filed.empty() && op < 6 ? flipCase(anyFiled()->first) : randomName(random() % 2 == 0);
            auto found = filed.find(Lowered(asked));
            HandleObjectInfo *expected = found != filed.end() ? found->second : Cache().GetPlaceholder();
            mismatches += Cache().FindCachedObjectOrEmpty(ToString(asked)).GetHandleObjectInfo() != expected;
            mismatches += Cache().FindCachedObject(ToString(asked)) != (found != filed.end());
        } else if (op < 9 && !filed.empty()) {
            auto victim = anyFiled();
            Cache().FlushCachedObject(victim->second);
            filed.erase(victim);
        } else if (!filed.empty()) {
            // Rename to a new name in any capitalisation; a name already filed keeps its record
            // and the renamed record is then found by no name.
            auto moved = anyFiled();
            HandleObjectInfo *record = moved->second;
            const std::string newName = randomName(true);
            Cache().RenameCachedObject(ToString(flipCase(moved->first)), ToString(newName));
            filed.erase(moved);
            filed.emplace(Lowered(newName), record);
        }
        if (step % 5000 == 4999) {
            Set<String> names;
            Cache().CollectResourceNames(names, nullptr);
            std::vector<std::string> collected;
            for (const String &name : names)
                collected.emplace_back(name.data(), name.size());
            std::vector<std::string> expected;
            for (const auto &[key, record] : filed)
                expected.push_back(key);
            std::sort(collected.begin(), collected.end());
            EXPECT_EQ(collected, expected) << "step " << step;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(filed.size(), 500u); // enough names for the index to grow several times
}

} // namespace
