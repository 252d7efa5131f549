// One running download (DownloadInfo.h).
#include "Launcher/DownloadInfo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>

#include "Core/File/FileStore.h"
#include "Launcher/LauncherText.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {

int64_t MonotonicMs() {
    static QElapsedTimer sTimer = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return sTimer.elapsed();
}

DownloadInfo::Clock gClock = &MonotonicMs;

} // namespace

void DownloadInfo::SetClock(Clock clock) { gClock = clock != nullptr ? clock : &MonotonicMs; }

int64_t DownloadInfo::Now() { return gClock(); }

DownloadInfo::DownloadInfo(const String &url) : QObject(nullptr), mUrl(url) {
    // The first window begins with the item (a window from midnight would close at once).
    mWindowStart = Now();
    const String partial = GetPartialPath();
    mpFile = new QFile(QString::fromUtf8(partial.data(), static_cast<int>(partial.size())), this);
    mpFile->open(QIODevice::Append);
    mResumeOffset = mpFile->isOpen() ? mpFile->size() : 0;
}

DownloadInfo::~DownloadInfo() {
    if (mpFile != nullptr) {
        mpFile->flush();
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

String DownloadInfo::GetTargetPath() {
    if (mTargetPath.empty()) {
        FileSysBase *fileSystem = FileSysBase::GetInstance();
        Ptr<FileSys_Directory> user = fileSystem != nullptr ? fileSystem->GetRootDirectory(FileStore::eRootUser)
                                                            : Ptr<FileSys_Directory>();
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
    if (elapsed < 1000)
        return;
    float speed = mBytesInWindow / static_cast<float>(elapsed);
    mWindowStart = now;
    speed = speed * 1000.0f;
    speed = speed * 0.0009765625f;
    mBytesInWindow = 0.0f;
    mSpeed = speed >= 0.0f ? speed : 0.0f;
}
