// Fuzz target for the precompiled-chunk loader: arbitrary bytes (after an optional valid header
// of either byte order) go to lua_load. A chunk that loads must dump again and load back to the
// same bytes. Memory is capped so lying counts cannot exhaust the machine.
// Invariant checked: no input crashes the loader; whatever loads passed the verifier and
// round-trips.
#include <cstdint>
#include <string>

#include "LuaFuzzCommon.h"
#include "Script/Lua/LuaParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string chunk;
    uint8_t mode = data[0];
    if ((mode & 2) == 0) {
        char header[kLuaChunkHeaderSize];
        LuaChunkHeader(header);
        if (mode & 1) header[6] = 0; // the other byte order
        chunk.assign(header, sizeof(header));
    }
    chunk.append(reinterpret_cast<const char*>(data + 1), size - 1);
    if (chunk.empty() || chunk[0] != '\x1B') chunk.insert(chunk.begin(), '\x1B');

    lua_State* L = LuaFuzz::State();
    LuaFuzz::Bytes in{chunk.data(), chunk.size()};
    if (lua_load(L, LuaFuzz::ReadAll, &in, "=fuzz") == 0) LuaFuzz::CheckRoundTrip(L);
    lua_settop(L, 0);
    return 0;
}
