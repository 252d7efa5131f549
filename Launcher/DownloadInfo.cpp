// One running download (DownloadInfo.h).
#include "Launcher/DownloadInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>

#include "Core/File/FileStore.h"
#include "Launcher/LauncherText.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {

// Readings count from the first call, when the static timer starts, so only the difference of two
// readings means anything.
int64_t MonotonicMs() {
    static QElapsedTimer sTimer = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return sTimer.elapsed();
}

DownloadInfo::Clock gClock = &MonotonicMs;
DownloadInfo::Writer gWriter = &::write;

} // namespace

// Null puts the monotonic clock back. A live item keeps the window start it read from the earlier
// clock, so a swap in mid-download mixes two time bases in UpdateSpeed.
void DownloadInfo::SetClock(Clock clock) { gClock = clock != nullptr ? clock : &MonotonicMs; }

void DownloadInfo::SetWriter(Writer writer) { gWriter = writer != nullptr ? writer : &::write; }

int64_t DownloadInfo::Now() { return gClock(); }

DownloadInfo::DownloadInfo(const String &url) : QObject(nullptr), mUrl(url) {
    // The first window begins with the item (a window from midnight would close at once).
    mWindowStart = Now();
    const String partial = GetPartialPath();
    mpFile = new QFile(QString::fromUtf8(partial.data(), static_cast<int>(partial.size())), this);
    // Unbuffered: the chunks are written by Append, each to the system at once.
    mpFile->open(QIODevice::Append | QIODevice::Unbuffered);
    // Append mode creates a missing file, so a fresh download gets offset 0, as does a file that
    // cannot be opened or measured.
    mResumeOffset = mpFile->isOpen() ? GetFileSize() : 0;
    if (mResumeOffset < 0)
        mResumeOffset = 0;
}

DownloadInfo::~DownloadInfo() {
    if (mpFile != nullptr) {
        mpFile->close();
        delete mpFile;
        mpFile = nullptr;
    }
    if (QNetworkReply *reply = mpReply) {
        // Cleared first: the abort reports the reply's end, which must not find this item.
        mpReply = nullptr;
        reply->disconnect();
        reply->abort();
        delete reply;
    }
}

bool DownloadInfo::IsFileOpen() const { return mpFile != nullptr && mpFile->isOpen(); }

bool DownloadInfo::Append(const char *bytes, int64_t count) {
    const int descriptor = IsFileOpen() ? mpFile->handle() : -1;
    if (descriptor < 0) {
        mWriteError = EBADF;
        return false;
    }
    // A write may take part of a chunk (a disk that fills takes what fits, and the next write
    // says why it takes no more).
    while (count > 0) {
        const ssize_t written = gWriter(descriptor, bytes, static_cast<size_t>(count));
        // An interrupted write took nothing, so the same bytes are offered again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 sets no error code, so EIO stands in and mWriteError is never
            // left at 0 after a failure.
            mWriteError = written < 0 && errno != 0 ? errno : EIO;
            return false;
        }
        // After a partial write the loop goes on with the rest: 1000 of 4096 bytes taken leaves
        // 3096 to offer.
        bytes += written;
        count -= written;
    }
    return true;
}

int64_t DownloadInfo::GetFileSize() const {
    struct stat status {};
    if (!IsFileOpen() || fstat(mpFile->handle(), &status) != 0)
        return -1;
    return static_cast<int64_t>(status.st_size);
}

int64_t DownloadInfo::CloseFile() {
    if (!IsFileOpen())
        return -1;
    // Measured before closing, because GetFileSize answers -1 once the file is closed.
    const int64_t size = GetFileSize();
    mpFile->close();
    return size;
}

void DownloadInfo::RemoveEmptyPartial() {
    const String partial = GetPartialPath();
    struct stat status {};
    // Asked by path, not descriptor, so it works after CloseFile.
    if (stat(partial.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
        unlink(partial.c_str());
}

String DownloadInfo::GetTargetPath() {
    // Worked out once, already during construction through GetPartialPath; later calls return the
    // same path.
    if (mTargetPath.empty()) {
        FileSysBase *fileSystem = FileSysBase::GetInstance();
        Ptr<FileSys_Directory> user = fileSystem != nullptr ? fileSystem->GetRootDirectory(FileStore::eRootUser)
                                                            : Ptr<FileSys_Directory>();
        // Without a user directory the folder stays empty and the target is a bare file name,
        // relative to the working directory.
        String folder = user != nullptr ? user->GetFullName() : String();
        folder.ReplaceAll("\\", "/");
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        mTargetPath = folder + LauncherText::DownloadName(mUrl);
    }
    return mTargetPath;
}

String DownloadInfo::GetPartialPath() {
    if (mPartialPath.empty())
        mPartialPath = GetTargetPath() + ".temp";
    return mPartialPath;
}

void DownloadInfo::UpdateSpeed(int64_t bytes) {
    mBytesInWindow += static_cast<float>(bytes);
    const int64_t now = Now();
    const int64_t elapsed = now - mWindowStart;
    // The bytes stay counted in the open window, and the division below never sees an elapsed time
    // of 0.
    if (elapsed < 1000)
        return;
    // Bytes per millisecond become KiB per second: 512000 bytes in 1250 ms give 409.6, then
    // 409600, then 400.
    float speed = mBytesInWindow / static_cast<float>(elapsed);
    mWindowStart = now;
    speed = speed * 1000.0f;
    speed = speed * 0.0009765625f;
    mBytesInWindow = 0.0f;
    mSpeed = speed >= 0.0f ? speed : 0.0f;
}
