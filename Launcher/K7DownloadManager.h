// K7DownloadManager: the launcher page's downloads over HTTP, one request per address, into the
// user folder. Each download resumes: its bytes go to "<name>.temp" beside the target, every
// request asks for the bytes from the partial file's size on ("Range: bytes=<size>-"), and a
// download that ends well gives the partial file the target's name, replacing an older target.
// While data arrives the manager reports per address the speed (kilobytes of 1024 bytes per
// second) and the fraction done (-1 while the total is unknown).
//
// The reply's status decides what its body is: 206 (partial content starting at the partial
// file's end) is appended; 200 (the whole file again: the server ignored the range) replaces the
// partial file; 416 (nothing left to send) means the partial file is complete; anything else
// (errors, redirects, which are not followed, and a 206 for another range) leaves the partial
// file as it was, with one console line. A transfer cut part way keeps what arrived, so the next
// DownloadFile resumes there.
//
// The manager is one object per Qt application: made on first use and destroyed, with its
// running downloads, just before the application object goes (a Qt post-routine), so a restart's
// new application object gets a new manager.
// Invariants: at most one running item per address (byte for byte); all of it runs on the thread
// of the Qt event loop; the items are owned by the manager.
#pragma once

#include <cstdint>

#include <QList>
#include <QObject>

#include "Core/String.h"

class DownloadInfo;
class QNetworkAccessManager;
class QNetworkReply;

class K7DownloadManager : public QObject {
    Q_OBJECT
public:
    static K7DownloadManager *GetInstance();
    // Whether the manager exists now (without making it).
    static bool HasInstance();
    static void DestroyInstance();

    // Starts a download of `url` unless one runs. An address whose name may not be used (see
    // LauncherText::DownloadName), that is not http or https, or whose partial file cannot be
    // opened starts nothing (one console line).
    static void DownloadFile(const String &url);
    // Stops the running download of `url`, keeping its partial file; no finish, no rename.
    static void Pause(const String &url);

    DownloadInfo *FindDownload(const String &url) const;
    DownloadInfo *FindDownloadByReply(const QNetworkReply *reply) const;
    int GetDownloadCount() const { return mDownloads.size(); }
    QNetworkAccessManager *GetNetworkManager() const { return mpNetworkManager; }

signals:
    void downloadSpeedChanged(String url, float kbps);
    void downloadProgressChanged(String url, float newPercent);

public slots:
    void OnFinished(QNetworkReply *reply);
    void OnReadyRead();
    void OnDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    K7DownloadManager();
    ~K7DownloadManager() override;
    void StartDownload(DownloadInfo *item);
    // Takes the reply's status once its headers are in (DownloadInfo::Status).
    void TakeStatus(DownloadInfo *item);
    void Remove(DownloadInfo *item);

    QNetworkAccessManager *mpNetworkManager = nullptr;
    QList<DownloadInfo *> mDownloads;
};
