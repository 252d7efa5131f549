// The mount generation: a counter advanced whenever what the file system can reach changes (the
// search list, the root directories, a directory's children, name or disabled switch). Results
// derived from the folders (the open localisations) are kept against it and computed again once
// it has moved. Main thread only, as the file system's set-up is.
#pragma once

#include <cstdint>

namespace mount_generation {

uint64_t Get();
void Advance();

} // namespace mount_generation
