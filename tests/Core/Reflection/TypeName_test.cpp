// Type names: the spelled names of builtins, the engine's 32-bit long, pointers and composed
// templates; the clean-up rules and the legacy-name map that every stored type hash depends on.
#include <gtest/gtest.h>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

namespace {

// This type carries only a spelled name. GetMetaTypeName has to take the text from kMetaTypeName,
// because the composed-name test expects "class SerializedVersionInfo" and not the C++ name of
// this struct.
struct SerializedVersionInfoName {
    static constexpr const char kMetaTypeName[] = "class SerializedVersionInfo";
};

// A template spelled the way containers spell theirs.
template <class K, class V> struct MapLike {
    static const char *Name() {
        // The string is a function-local static, built once for each pair of K and V and kept
        // until the program ends. That keeps the returned pointer valid; with an ordinary local it
        // would dangle as soon as Name() returned.
        static const std::string s = MetaComposeTemplateName(
            "class Map", {GetMetaTypeName<K>(), GetMetaTypeName<V>(), GetMetaTypeName<std::less<K>>()});
        return s.c_str();
    }
};

TEST(TypeName, BuiltinsSpellTheOriginalPlatformNames) {
    EXPECT_STREQ(GetMetaTypeName<int>(), "int");
    EXPECT_STREQ(GetMetaTypeName<unsigned int>(), "unsigned int");
    // Long32 has to be a type of its own. If it were an alias of int, this call would be the same
    // instantiation as GetMetaTypeName<int> and could only answer "int".
    EXPECT_STREQ(GetMetaTypeName<Long32>(), "long");
    EXPECT_STREQ(GetMetaTypeName<ULong32>(), "unsigned long");
    // The 64-bit C++ long of Linux is the original platform's __int64.
    EXPECT_STREQ(GetMetaTypeName<uint64_t>(), "unsigned __int64");
    // On 64-bit Linux uint64_t is unsigned long, a different C++ type from unsigned long long, so
    // both must be mapped to the one spelling.
    EXPECT_STREQ(GetMetaTypeName<unsigned long long>(), "unsigned __int64");
    EXPECT_STREQ(GetMetaTypeName<int64_t>(), "__int64");
    EXPECT_STREQ(GetMetaTypeName<unsigned char>(), "unsigned char");
    EXPECT_STREQ(GetMetaTypeName<String>(), "class String");
    EXPECT_STREQ(GetMetaTypeName<Symbol>(), "class Symbol");
}

TEST(TypeName, PointersConstAndComparatorsCompose) {
    EXPECT_STREQ(GetMetaTypeName<String *>(), "class String *");
    // The const moves behind the pointee's name. The order matters because stored hashes are made
    // from this text.
    EXPECT_STREQ(GetMetaTypeName<const String *>(), "class String const *");
    EXPECT_STREQ(GetMetaTypeName<void *>(), "void *");
    // The argument's name is composed into the outer one. "unsigned long" does not end in '>', so
    // no space comes before the closer.
    EXPECT_STREQ(GetMetaTypeName<std::less<ULong32>>(), "struct std::less<unsigned long>");
}

TEST(TypeName, ComposedTemplateNameMatchesThePlatformSpelling) {
    const char *name = MapLike<ULong32, SerializedVersionInfoName>::Name();
    EXPECT_STREQ(name, "class Map<unsigned long,class SerializedVersionInfo,struct std::less<unsigned long> >");
    // Cleaning drops "class ", "struct ", "std::" and the spaces, so "struct std::less<unsigned
    // long> >" ends up as "less<unsignedlong>>".
    EXPECT_EQ(MetaClassDescription::CleanTypeNameText(name), "Map<unsignedlong,SerializedVersionInfo,less<unsignedlong>>");
    // Nested closers: only an argument ending in '>' gets the space.
    EXPECT_EQ(MetaComposeTemplateName("class DCArray", {"int"}), "class DCArray<int>");
    EXPECT_EQ(MetaComposeTemplateName("class DCArray", {"class DCArray<int>"}), "class DCArray<class DCArray<int> >");
}

// The rows fix which parts of a name count. Keywords, spaces and the std:: qualifier go at every
// nesting level, while other qualifiers stay, as in "UID::Owner". A changed result here would
// change the hash of the type.
TEST(TypeName, CleanTypeNameTable) {
    struct Case {
        const char *raw;
        const char *clean;
    } cases[] = {
        {"class Scene", "Scene"},
        {"struct PhonemeKey", "PhonemeKey"},
        {"unsigned long", "unsignedlong"},
        {"unsigned __int64", "unsigned__int64"},
        {"class UID::Owner", "UID::Owner"},
        {"class std::basic_string<char,struct std::char_traits<char> >", "basic_string<char,char_traits<char>>"},
        {"class Map<class String,int,struct std::less<class String> >", "Map<String,int,less<String>>"},
        {"class DCArray<class Ptr<class AnimationValueInterfaceBase> >", "DCArray<Ptr<AnimationValueInterfaceBase>>"},
        {"class Foo *", "Foo*"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MetaClassDescription::CleanTypeNameText(c.raw), c.clean) << c.raw;
        // The String form must agree with the text form on each row, so that a name hashes the
        // same whichever one a caller uses.
        EXPECT_EQ(MetaClassDescription::CleanTypeName(String(c.raw)), String(c.clean)) << c.raw;
    }
    EXPECT_EQ(MetaClassDescription::CleanTypeNameText(nullptr), "");
}

// Each old name is replaced once, at its first place. In "Map<D3DTexture,D3DTexture>" the second
// argument keeps its old name, but "Map<D3DTexture,D3DIndexBuffer>" changes twice because two
// different names occur. Replacing every occurrence would give such types another hash.
TEST(TypeName, LegacyNamesReplaceOnlyTheFirstOccurrence) {
    struct Case {
        const char *old;
        const char *now;
    } cases[] = {
        {"D3DTexture", "K7Texture"},
        {"D3DVertexBuffer", "K7VertexBuffer"},
        {"D3DIndexBuffer", "K7IndexBuffer"},
        {"D3DPixelShader", "K7PixelShader"},
        {"K7VertexBufferSample<K7PositionSampleData>", "K7VertexBufferSample<K7PositionSampleData,K7HeapAllocator>"},
        {"K7VertexBufferSample<K7NormalSampleData>", "K7VertexBufferSample<K7NormalSampleData,K7HeapAllocator>"},
        {"Handle<D3DTexture>", "Handle<K7Texture>"},
        {"Map<D3DTexture,D3DTexture>", "Map<K7Texture,D3DTexture>"},
        {"Map<D3DTexture,D3DIndexBuffer>", "Map<K7Texture,K7IndexBuffer>"},
        {"Scene", "Scene"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MetaClassDescription::MapLegacyTypeName(String(c.old)), String(c.now)) << c.old;
}

TEST(TypeName, DescriptionHashIsTheSymbolOfTheCleanedName) {
    MetaClassDescription *ulong = GetMetaClassDescription<ULong32>();
    // The hash comes from the cleaned "unsignedlong", while mpTypeInfoName below keeps the spelled
    // form with its space.
    EXPECT_EQ(ulong->mHash, Symbol("unsignedlong").mCrc64);
    EXPECT_EQ(ulong->GetTypeSymbol(), Symbol("unsignedlong"));
    EXPECT_EQ(ulong->GetTypeName(), String("unsignedlong"));
    EXPECT_STREQ(ulong->mpTypeInfoName, "unsigned long");
    // long and int, unsigned long and unsigned int are distinct descriptions with distinct hashes.
    EXPECT_NE(ulong, GetMetaClassDescription<unsigned int>());
    EXPECT_NE(ulong->mHash, GetMetaClassDescription<unsigned int>()->mHash);
    EXPECT_NE(GetMetaClassDescription<Long32>()->mHash, GetMetaClassDescription<int>()->mHash);
    // The size stays 4 even where the C++ long has 8 bytes, as on 64-bit Linux.
    EXPECT_EQ(GetMetaClassDescription<Long32>()->mClassSize, 4u);
    EXPECT_EQ(GetMetaClassDescription<ULong32>()->mClassSize, 4u);
    // Both spellings of the 64-bit integer are one stored type.
    EXPECT_EQ(GetMetaClassDescription<unsigned long long>(), GetMetaClassDescription<uint64_t>());
    EXPECT_EQ(GetMetaClassDescription<uint64_t>()->GetTypeName(), String("unsigned__int64"));
}

} // namespace
