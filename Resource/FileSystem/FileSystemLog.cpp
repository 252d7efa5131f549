// File-system messages on the application's console.
#include "Resource/FileSystem/FileSystemLog.h"

#include "Core/Console.h"
#include "Platform/File/PlatformError.h"

void FileSysLog(int level, const char *channel, const String &text) { ConsoleOut(level, channel) << text; }

void LogWindowsError() {
    int code = PlatformError::GetLast();
    std::string message = PlatformError::Describe(code);
    // The system's text is kept to 512 characters.
    if (message.size() > 512)
        message.resize(512);
    String line("WINDOWS ERROR: (");
    line.AppendInt(code);
    line += ")";
    line += message.c_str();
    line += "\n";
    FileSysLog(0, nullptr, line);
}
