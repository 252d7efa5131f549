// The launcher's resumable downloads (K7DownloadManager.h).
#include "Launcher/K7DownloadManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "Core/Console.h"
#include "Launcher/DownloadInfo.h"
#include "Launcher/LauncherText.h"
#include "Resource/Archive/QVArchive.h"

namespace {

constexpr const char *kDone = "done";
constexpr const char *kCut = "cut";
constexpr const char *kWrongRange = "range";
constexpr const char *kRefused = "status";
constexpr const char *kDiskFull = "diskfull";
constexpr const char *kWriteFailed = "writefailed";
constexpr const char *kDamaged = "damaged";
constexpr const char *kTooCostly = "costly";
constexpr const char *kBadAddress = "address";
constexpr const char *kBusy = "busy";

K7DownloadManager *gInstance = nullptr;

QString DownloadTextToQt(const String &text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// "bytes <first>-<last>/<total>": the first byte; -1 when the header says something else.
int64_t RangeStart(const QByteArray &header) {
    QByteArray text = header.trimmed();
    if (!text.startsWith("bytes "))
        return -1;
    const int dash = text.indexOf('-');
    if (dash <= 6)
        return -1;
    bool ok = false;
    const qint64 first = text.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return ok && first >= 0 ? first : -1;
}

// An address as console lines show it: a page may pass texts of any length.
String Shown(const String &url) {
    constexpr size_t kShown = 200;
    return url.size() <= kShown ? url : url.substr(0, kShown) + "...";
}

// What a stopped download leaves for a resume, as the end of its console line: a partial file
// that holds bytes is kept; an empty one is removed when the download ends (Finish).
const char *PartialFate(int64_t onDisk) {
    return onDisk > 0 ? "; the partial file is kept" : "; no partial file is kept";
}

// Whether a file of this name is an archive the engine mounts.
bool IsArchiveName(const String &path) {
    String extension = path.Extension();
    extension.ToLower();
    return extension == String("qvarch");
}

} // namespace

K7DownloadManager *K7DownloadManager::GetInstance() {
    if (gInstance == nullptr) {
        gInstance = new K7DownloadManager();
        // The manager's network objects must go before the application object that runs them.
        if (QCoreApplication::instance() != nullptr)
            qAddPostRoutine(&K7DownloadManager::DestroyInstance);
    }
    return gInstance;
}

bool K7DownloadManager::HasInstance() { return gInstance != nullptr; }

void K7DownloadManager::DestroyInstance() {
    K7DownloadManager *instance = gInstance;
    gInstance = nullptr;
    delete instance;
}

K7DownloadManager::K7DownloadManager() : QObject(nullptr) {
    mpNetworkManager = new QNetworkAccessManager();
    connect(mpNetworkManager, &QNetworkAccessManager::finished, this, &K7DownloadManager::OnFinished);
}

K7DownloadManager::~K7DownloadManager() {
    // Taken out of the list first: an aborted reply reports its end, which must find no item.
    QList<DownloadInfo *> items;
    items.swap(mDownloads);
    for (DownloadInfo *item : items) {
        item->CloseFile();
        item->RemoveEmptyPartial();
        delete item;
    }
    // Deleted now rather than later: the event loop that would run a deferred deletion may be
    // gone (the manager goes with the application object).
    delete mpNetworkManager;
    mpNetworkManager = nullptr;
}

DownloadInfo *K7DownloadManager::FindDownload(const String &url) const {
    for (DownloadInfo *item : mDownloads)
        if (item->GetUrl() == url)
            return item;
    return nullptr;
}

DownloadInfo *K7DownloadManager::FindDownloadByReply(const QNetworkReply *reply) const {
    if (reply == nullptr)
        return nullptr;
    for (DownloadInfo *item : mDownloads)
        if (item->mpReply == reply)
            return item;
    return nullptr;
}

void K7DownloadManager::DownloadFile(const String &url) {
    K7DownloadManager *manager = GetInstance();
    if (manager->FindDownload(url) != nullptr)
        return;
    const String name = LauncherText::DownloadName(url);
    if (name.empty()) {
        ConsoleOut(0) << "Download not started: the address \"" << Shown(url) << "\" names no file to save\n";
        emit manager->downloadFinished(url, String(kBadAddress), 0);
        return;
    }
    const QUrl address(DownloadTextToQt(url));
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https")) {
        ConsoleOut(0) << "Download not started: \"" << Shown(url) << "\" is not an http or https address\n";
        emit manager->downloadFinished(url, String(kBadAddress), 0);
        return;
    }
    // Two addresses of one name would append to one partial file.
    for (DownloadInfo *running : manager->mDownloads) {
        if (LauncherText::DownloadName(running->GetUrl()) == name) {
            ConsoleOut(0) << "Download not started: \"" << name << "\" is being downloaded from \""
                          << Shown(running->GetUrl()) << "\"\n";
            emit manager->downloadFinished(url, String(kBusy), 0);
            return;
        }
    }
    auto *item = new DownloadInfo(url);
    if (!item->IsFileOpen()) {
        ConsoleOut(0) << "Download not started: cannot write \"" << item->GetPartialPath() << "\"\n";
        delete item;
        emit manager->downloadFinished(url, String(kWriteFailed), 0);
        return;
    }
    manager->StartDownload(item);
}

void K7DownloadManager::StartDownload(DownloadInfo *item) {
    const int64_t size = item->GetFileSize();
    QNetworkRequest request(QUrl(DownloadTextToQt(item->GetUrl())));
    request.setRawHeader("Range", "bytes=" + QByteArray::number(static_cast<qint64>(size)) + "-");
    // Redirects are not followed: the address the page gave is the one that is fetched.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = mpNetworkManager->get(request);
    connect(reply, &QNetworkReply::readyRead, this, &K7DownloadManager::OnReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &K7DownloadManager::OnDownloadProgress);
    item->mpReply = reply;
    mDownloads.append(item);
}

void K7DownloadManager::Pause(const String &url) {
    if (gInstance == nullptr)
        return;
    if (DownloadInfo *item = gInstance->FindDownload(url)) {
        gInstance->mDownloads.removeOne(item);
        item->CloseFile();
        item->RemoveEmptyPartial();
        delete item;
    }
}

void K7DownloadManager::TakeStatus(DownloadInfo *item) {
    if (item->mStatus != DownloadInfo::Status::eUnknown)
        return;
    QNetworkReply *reply = item->mpReply;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return; // the headers are not in yet
    const int status = code.toInt();
    item->mHttpStatus = status;
    const int64_t onDisk = item->GetFileSize();
    if (status == 206) {
        const int64_t start = RangeStart(reply->rawHeader("Content-Range"));
        if (start == onDisk) {
            item->mStatus = DownloadInfo::Status::eAppend;
            return;
        }
        ConsoleOut(0) << "Download of \"" << Shown(item->GetUrl()) << "\": the server sent another range than bytes="
                      << onDisk << "-" << PartialFate(onDisk) << "\n";
        item->mStatus = DownloadInfo::Status::eWrongRange;
    } else if (status == 200) {
        // The whole file again: what was on disk is replaced, and progress counts from 0.
        item->mpFile->resize(0);
        item->mpFile->seek(0);
        item->mResumeOffset = 0;
        item->mStatus = DownloadInfo::Status::eRestart;
    } else if (status == 416) {
        item->mStatus = DownloadInfo::Status::eComplete;
    } else {
        ConsoleOut(0) << "Download of \"" << Shown(item->GetUrl()) << "\" failed with status " << status
                      << PartialFate(onDisk) << "\n";
        item->mStatus = DownloadInfo::Status::eRefused;
    }
}

void K7DownloadManager::OnReadyRead() {
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (reply == nullptr)
        return;
    const QByteArray bytes = reply->readAll();
    DownloadInfo *item = FindDownloadByReply(reply);
    if (item == nullptr)
        return;
    TakeStatus(item);
    if (item->mStatus != DownloadInfo::Status::eAppend && item->mStatus != DownloadInfo::Status::eRestart)
        return;
    if (!item->Append(bytes.constData(), bytes.size())) {
        const int error = item->mWriteError;
        const bool full = error == ENOSPC || error == EDQUOT;
        const int64_t onDisk = item->GetFileSize();
        const String kept = onDisk > 0 ? String("; \"") + item->GetPartialPath() + "\" keeps its " +
                                             std::to_string(onDisk).c_str() + " bytes for a resume"
                                       : String(PartialFate(onDisk));
        ConsoleOut(0) << "Download of \"" << Shown(item->GetUrl()) << "\" stopped: "
                      << (full ? String("the disk is full") : String("writing failed (") + std::strerror(error) + ")")
                      << kept << "\n";
        Finish(item, full ? kDiskFull : kWriteFailed);
        return;
    }
    item->UpdateSpeed(bytes.size());
    // Every chunk reports, with the last computed speed.
    emit downloadSpeedChanged(item->GetUrl(), item->mSpeed);
}

void K7DownloadManager::OnDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    DownloadInfo *item = FindDownloadByReply(qobject_cast<QNetworkReply *>(sender()));
    if (item == nullptr)
        return;
    TakeStatus(item);
    if (item->mStatus != DownloadInfo::Status::eAppend && item->mStatus != DownloadInfo::Status::eRestart)
        return;
    float fraction = -1.0f;
    if (bytesTotal >= 0 && bytesTotal + item->mResumeOffset > 0)
        fraction = static_cast<float>((static_cast<double>(item->mResumeOffset) + static_cast<double>(bytesReceived)) /
                                      static_cast<double>(bytesTotal + item->mResumeOffset));
    emit downloadProgressChanged(item->GetUrl(), fraction);
}

void K7DownloadManager::OnFinished(QNetworkReply *reply) {
    DownloadInfo *item = FindDownloadByReply(reply);
    if (item == nullptr)
        return;
    TakeStatus(item);
    const int64_t onDisk = item->CloseFile();
    const bool bodyTaken =
        item->mStatus == DownloadInfo::Status::eAppend || item->mStatus == DownloadInfo::Status::eRestart;
    // Qt may end a reply without an error when the server closes the connection before the
    // length it announced (it depends on whether the close or the last bytes are seen first):
    // the partial file must then stay partial, or a cut transfer would be renamed as complete.
    int64_t expected = -1;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (bodyTaken && length.isValid()) {
        const int64_t start =
            item->mStatus == DownloadInfo::Status::eAppend ? RangeStart(reply->rawHeader("Content-Range")) : 0;
        expected = start + static_cast<int64_t>(length.toLongLong());
    }
    const bool cutShort = expected >= 0 && onDisk < expected;
    const bool complete = item->mStatus == DownloadInfo::Status::eComplete ||
                          (reply->error() == QNetworkReply::NoError && bodyTaken && !cutShort);
    const char *outcome = kCut;
    if (cutShort && reply->error() == QNetworkReply::NoError) {
        ConsoleOut(0) << "Download of \"" << Shown(item->GetUrl()) << "\" stopped: the connection closed after "
                      << onDisk << " of " << expected << " bytes" << PartialFate(onDisk) << "\n";
    } else if (complete) {
        outcome = Land(item);
    } else if (item->mStatus == DownloadInfo::Status::eWrongRange) {
        outcome = kWrongRange;
    } else if (item->mStatus == DownloadInfo::Status::eRefused) {
        outcome = kRefused;
    } else {
        ConsoleOut(0) << "Download of \"" << Shown(item->GetUrl()) << "\" stopped: "
                      << reply->errorString().toUtf8().constData() << PartialFate(onDisk) << "\n";
    }
    Finish(item, outcome);
}

const char *K7DownloadManager::Land(DownloadInfo *item) {
    const String partial = item->GetPartialPath();
    const String target = item->GetTargetPath();
    String problem;
    const QVArchive::CheckResult checked = IsArchiveName(target) ? QVArchive::Check(partial, problem) : QVArchive::CheckResult::eSound;
    if (checked != QVArchive::CheckResult::eSound) {
        // Whole and still refused: a resume would ask for nothing more, so the next start must
        // fetch it from the beginning. An archive too costly to check may be sound; it is said so,
        // not called damaged.
        const bool costly = checked == QVArchive::CheckResult::eTooCostly;
        std::remove(partial.c_str());
        ConsoleOut(0) << "Download of \"" << Shown(item->GetUrl()) << "\": the archive that arrived "
                      << (costly ? "was refused as too costly to check (" : "is damaged (") << problem << "); "
                      << (QFile::exists(DownloadTextToQt(target)) ? "the one in the user folder is kept"
                                                                  : "nothing is installed")
                      << " and the next start fetches it anew\n";
        return costly ? kTooCostly : kDamaged;
    }
    // One rename replaces an older target: until it succeeds the older one stays whole.
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        ConsoleOut(0) << "Download of \"" << Shown(item->GetUrl()) << "\": could not rename \"" << partial << "\" to \""
                      << target << "\" (" << std::strerror(errno) << ")\n";
        return kWriteFailed;
    }
    return kDone;
}

void K7DownloadManager::Finish(DownloadInfo *item, const char *outcome) {
    mDownloads.removeOne(item);
    // The reply goes with the item; until then it is heard no more (its abort comes then).
    if (item->mpReply != nullptr)
        item->mpReply->disconnect(this);
    item->CloseFile();
    if (std::strcmp(outcome, kDone) != 0)
        item->RemoveEmptyPartial();
    const String url = item->GetUrl();
    const int status = item->mHttpStatus;
    item->deleteLater();
    // Last: the page may start the address again from its report.
    emit downloadFinished(url, String(outcome), status);
}
