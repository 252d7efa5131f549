// The file systems alive at once. A game makes one, but tools and tests may hold several (each
// the current one while it is the newest); a directory that dies must leave every one of them
// with no link, root or current-directory entry pointing at it, not only the current one.
#pragma once

class FileSys_Directory;

namespace live_file_systems {
// Tells every live file system that `directory` is being destroyed.
void ForgetEverywhere(FileSys_Directory *directory);
} // namespace live_file_systems
