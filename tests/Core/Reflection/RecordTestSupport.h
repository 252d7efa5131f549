// Test support for described records: the member chain as names and flags, the version CRC a
// type must have worked out independently (zlib's CRC-32 over the block flag and each serialised
// member's name and type CRC, as the stored form defines it), and a write-then-read trip of one
// object through a stream in a memory file system. Shared by the record tests of every library.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace record_test {

struct MemberRow {
    std::string mName;
    uint32_t mFlags; // without the resolved mark
    MetaClassDescription *mpType;
    bool operator==(const MemberRow &) const = default;
};

inline std::vector<MemberRow> Members(MetaClassDescription *desc) {
    std::vector<MemberRow> rows;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        rows.push_back({m->mpName, m->mFlags & ~uint32_t(eMetaMemberTypeResolved), m->GetMemberType()});
    return rows;
}

inline std::vector<std::string> MemberNames(MetaClassDescription *desc) {
    std::vector<std::string> names;
    for (const MemberRow &row : Members(desc))
        names.push_back(row.mName);
    return names;
}

// The version CRC of a type from its block state and its serialised members (name and the
// member type's CRC), computed here without the engine's CRC code.
inline uint32_t ExpectedVersionCrc(bool blocked, const std::vector<std::pair<std::string, uint32_t>> &members) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const unsigned char flag[4] = {uint8_t(blocked ? 0xFF : 0), uint8_t(blocked ? 0xFF : 0),
                                   uint8_t(blocked ? 0xFF : 0), uint8_t(blocked ? 0xFF : 0)};
    crc = crc32(crc, flag, 4);
    for (const auto &[name, typeCrc] : members) {
        crc = crc32(crc, reinterpret_cast<const Bytef *>(name.data()), static_cast<uInt>(name.size()));
        const unsigned char bytes[4] = {uint8_t(typeCrc), uint8_t(typeCrc >> 8), uint8_t(typeCrc >> 16),
                                        uint8_t(typeCrc >> 24)};
        crc = crc32(crc, bytes, 4);
    }
    return static_cast<uint32_t>(crc);
}

inline uint32_t VersionCrcOf(MetaClassDescription *desc) { return SerializedVersionInfo::Retrieve(desc)->mVersionCrc; }

// The expected CRC of a type from its own member chain: every member that the walk writes
// (neither the member nor its type flagged 0x1), with the member types' CRCs as the engine has
// them (those are checked on their own).
inline uint32_t ExpectedVersionCrcFromChain(MetaClassDescription *desc) {
    std::vector<std::pair<std::string, uint32_t>> members;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        if ((m->mFlags & eMetaMemberNotSerialized) != 0 || (type->mFlags & eMetaClassNotSerialized) != 0)
            continue;
        members.emplace_back(m->mpName, VersionCrcOf(type));
    }
    return ExpectedVersionCrc((desc->mFlags & eMetaClassNoBlock) == 0, members);
}

// Writes `in` to "trip.bin" (scrambled, as the engine writes) and reads it into `out`; answers
// whether both directions succeeded.
template <class T> bool RoundTrip(metastream_test::MemoryFileSystem &, T &in, T &out) {
    {
        MetaStream stream;
        if (!stream.Open("M:\\trip.bin", MetaStream::eMetaStream_Write))
            return false;
        if (PerformMetaSerialize(&in, &stream) == eMetaOpFail || !stream.Close())
            return false;
    }
    MetaStream stream;
    if (!stream.Open("trip.bin", MetaStream::eMetaStream_Read))
        return false;
    return PerformMetaSerialize(&out, &stream) != eMetaOpFail && !stream.HasFailed();
}

} // namespace record_test
