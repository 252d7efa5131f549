// The cipher: standard single-block Blowfish against published vectors, and the engine's
// reordered buffer routines against a vector computed independently from the algorithm text.
#include "Core/Blowfish.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A cipher from the initial tables keyed with one key only, as standard Blowfish is.
Blowfish StandardKeyed(const std::vector<unsigned char>& key)
{
    Blowfish bf;
    bf.ResetTables();
    std::string text(key.begin(), key.end());
    bf.SetKey(text.c_str());
    return bf;
}

} // namespace

TEST(Blowfish, DefaultKeyIsTheFiftyFiveByteKey)
{
    const auto expected = FromHex(
        "3f9a0c7e51b2d84e6a09c1f7352b8de60a4c9f137b5d28e0a64c19f3b7d208e5a6c31f9d4b7e2a50c6f18b3d94a2e07c5b19f3d68e4b0c");
    ASSERT_EQ(expected.size(), Blowfish::kDefaultKeyLength);
    EXPECT_EQ(std::strlen(Blowfish::DefaultKey()), Blowfish::kDefaultKeyLength);
    EXPECT_EQ(0, std::memcmp(Blowfish::DefaultKey(), expected.data(), expected.size()));
}

TEST(Blowfish, BufferRoutinesMatchIndependentVector)
{
    // Bytes 0..23 enciphered with the default key, computed by a separate implementation of the
    // reordered rounds (little-endian words, round keys P0 P3 P4 P1 P2 P5..P15).
    std::vector<unsigned char> data(24);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    Blowfish bf;
    bf.Init();
    bf.EncryptBuffer(data.data(), data.size());
    EXPECT_EQ(data, FromHex("b9b25e09f10d66de1072191976000d34650835d47d968875"));
    bf.DecryptBuffer(data.data(), data.size());
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(data[i], i);
}

TEST(Blowfish, EncryptBlockMatchesPublishedVectors)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // Published Blowfish test vectors whose keys hold no zero byte (the schedule stops at one).
    const Case cases[] = {
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"6162636465666768696a6b6c6d6e6f707172737475767778797a", "424c4f5746495348", "324ed0fef413a203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Blowfish bf = StandardKeyed(FromHex(c.key));
        const auto plain = FromHex(c.plain);
        const auto expected = FromHex(c.cipher);
        auto word = [](const std::vector<unsigned char>& b, size_t at) {
            return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
        };
        uint32_t l = word(plain, 0), r = word(plain, 4);
        bf.EncryptBlock(l, r);
        EXPECT_EQ(l, word(expected, 0));
        EXPECT_EQ(r, word(expected, 4));
        bf.DecryptBlock(l, r);
        EXPECT_EQ(l, word(plain, 0));
        EXPECT_EQ(r, word(plain, 4));
    }
}

TEST(Blowfish, BufferLengthRules)
{
    Blowfish bf;
    bf.Init();
    std::array<unsigned char, 16> buf{};
    buf.fill(0x5A);
    const auto original = buf;

    bf.EncryptBuffer(buf.data(), 12); // not whole blocks: untouched
    EXPECT_EQ(buf, original);
    bf.EncryptBuffer(buf.data(), 0);
    EXPECT_EQ(buf, original);

    bf.EncryptBuffer(buf.data(), 16); // electronic code book: equal blocks stay equal
    EXPECT_NE(buf, original);
    EXPECT_EQ(0, std::memcmp(buf.data(), buf.data() + 8, 8));

    EXPECT_EQ(Blowfish::WholeBlockBytes(13), 8u);
    EXPECT_EQ(Blowfish::WholeBlockBytes(7), 0u);
    EXPECT_EQ(Blowfish::WholeBlockBytes(16), 16u);
}

TEST(Blowfish, RoundTripAndKeyVariants)
{
    std::vector<unsigned char> data(4096);
    uint32_t seed = 12345;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    const auto original = data;

    Blowfish a, b, keyedEmpty, keyed;
    a.Init();
    b.Init();
    keyedEmpty.InitWithKey("");
    keyed.InitWithKey("another key");

    a.EncryptBuffer(data.data(), data.size());
    auto viaB = original;
    b.EncryptBuffer(viaB.data(), viaB.size());
    EXPECT_EQ(data, viaB); // two objects initialised alike encipher alike
    auto viaEmpty = original;
    keyedEmpty.EncryptBuffer(viaEmpty.data(), viaEmpty.size());
    EXPECT_EQ(data, viaEmpty); // an empty extra key is the default key alone
    auto viaKeyed = original;
    keyed.EncryptBuffer(viaKeyed.data(), viaKeyed.size());
    EXPECT_NE(data, viaKeyed);

    a.DecryptBuffer(data.data(), data.size());
    EXPECT_EQ(data, original);
    keyed.DecryptBuffer(viaKeyed.data(), viaKeyed.size());
    EXPECT_EQ(viaKeyed, original);
}

TEST(Blowfish, BulkBuffersEqualBlockByBlock)
{
    // Large buffers go through several blocks at once; each block must still be enciphered by
    // itself, exactly as a buffer of one block is.
    Blowfish bf;
    bf.Init();
    for (size_t blocks : {1u, 3u, 4u, 5u, 9u, 16u}) {
        std::vector<unsigned char> data(blocks * 8);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i * 37 + blocks);
        std::vector<unsigned char> single = data;
        for (size_t b = 0; b < blocks; ++b)
            bf.EncryptBuffer(single.data() + 8 * b, 8);
        std::vector<unsigned char> bulk = data;
        bf.EncryptBuffer(bulk.data(), bulk.size());
        EXPECT_EQ(bulk, single) << blocks << " blocks";
        bf.DecryptBuffer(bulk.data(), bulk.size());
        EXPECT_EQ(bulk, data) << blocks << " blocks";
    }
}
