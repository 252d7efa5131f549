// An end for the next stream a thread opens for reading, for a stream that other bytes follow
// in the same file (raw sound data after a scrambled header): the stream treats its file as
// ending there, so it never takes those bytes as the rest of its own last block.
#pragma once

#include <cstdint>

namespace MetaStreamReadEnd {

// The next MetaStream this thread opens for reading ends at `end` (or at its file's end when
// that comes first); 0 sets no end. The setting is used by that one open.
void SetForNextOpen(int32_t end);

} // namespace MetaStreamReadEnd
