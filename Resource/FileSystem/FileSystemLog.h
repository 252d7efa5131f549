// The file system's console output: one finished line with its level and channel (null for
// none). Invariant: the text is written as given; callers end it with "\n".
#pragma once

#include "Core/String.h"

void FileSysLog(int level, const char *channel, const String &text);
// The failure report of the platform's last error: "WINDOWS ERROR: (" code ")" text "\n" at
// level 0 with no channel; the code and text come from the last failing system call.
void LogWindowsError();
