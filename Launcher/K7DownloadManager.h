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
// DownloadFile resumes there; so does a write that fails (a full disk), which stops the transfer
// at once. An attempt that leaves an empty partial file removes it.
//
// A download lands only whole and sound: a complete ".qvarch" archive is first opened as the
// engine will mount it (header, directory, every block); a damaged one, or one whose blocks
// would cost more to check than the check's bound on inflation, replaces nothing, and as no
// resume can mend a whole file, its partial file goes too. The target is replaced in one
// rename, so an older target stays until the new one is there.
//
// Every download ends with exactly one downloadFinished (one console line says why when it is
// not "done"), with the outcome as a word:
//   "done"        the file is in the user folder under its name
//   "cut"         the transfer stopped early (connection closed, network error); what arrived
//                 is kept and the next start resumes it
//   "range"       the server answered another range than the one asked for; nothing changed
//   "status"      the server answered an error status (or a redirect); nothing changed
//   "diskfull"    the disk is full; what was written is kept for a resume
//   "writefailed" the partial file could not be made or written, or the target not renamed
//   "damaged"     the archive arrived damaged; the user folder's older one, if any, is kept
//   "costly"      the archive was refused unchecked: checking it would inflate more than the
//                 check's bound; the user folder's older one, if any, is kept
//   "address"     nothing started: the address names no usable file or is not http(s)
//   "busy"        nothing started: another address is downloading to the same file
// A pause ends a download without it.
//
// The manager is one object per Qt application: made on first use and destroyed, with its
// running downloads, just before the application object goes (a Qt post-routine), so a restart's
// new application object gets a new manager.
// Invariants: at most one running item per address (byte for byte); all of it runs on the thread
// of the Qt event loop; the items are owned by the manager.
#pragma once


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
    // `status` is the server's HTTP status (0 when no answer came).
    void downloadFinished(String url, String outcome, int status);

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
    // Gives a complete partial file the target's name once it is sound; answers the outcome.
    const char *Land(DownloadInfo *item);
    // Ends a running item: out of the list, its file closed (an empty one removed unless it
    // landed), its reply heard no more, the item deleted later; then the outcome is reported.
    void Finish(DownloadInfo *item, const char *outcome);

    QNetworkAccessManager *mpNetworkManager = nullptr;
    QList<DownloadInfo *> mDownloads;
};
