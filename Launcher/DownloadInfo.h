// DownloadInfo: one running download of the download manager (K7DownloadManager.h): the
// address the page gave, the reply of its request, the partial file in the user folder that
// receives the bytes ("<name>.temp", kept until the download finishes), the target's name, the
// size the partial file had when the item was made (the resume offset, 64-bit) and the speed
// measured over windows of at least a second on a monotonic clock that starts with the item.
//
// Invariants: the partial file is open for appending for the item's whole life and its bytes
// survive the item; the speed is never below 0 and changes only when a window closes; the
// item owns its reply (aborted and deleted with the item).
#pragma once

#include <cstdint>

#include <QObject>

#include "Core/String.h"

class QFile;
class QNetworkReply;

class DownloadInfo : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock; tests install their own.
    using Clock = int64_t (*)();
    static void SetClock(Clock clock);
    static int64_t Now();

    // Opens (creating it when missing) the partial file of `url`'s name in the user folder for
    // appending; the name must be one LauncherText::DownloadName accepts.
    explicit DownloadInfo(const String &url);
    ~DownloadInfo() override;
    DownloadInfo(const DownloadInfo &) = delete;
    DownloadInfo &operator=(const DownloadInfo &) = delete;

    String GetUrl() const { return mUrl; }
    // The user folder's path followed by the address's file name; the same with ".temp".
    String GetTargetPath();
    String GetPartialPath();
    // Counts bytes just received into the window; closes it when 1000 ms or more have passed.
    void UpdateSpeed(int64_t bytes);
    // Whether the partial file is open for writing.
    bool IsFileOpen() const;

    QNetworkReply *mpReply = nullptr;
    QFile *mpFile = nullptr;
    float mSpeed = 0.0f;
    int64_t mResumeOffset = 0;
    // How the reply's status was taken: not yet, append (206), write from 0 (200), complete
    // (416), or refused (any other status, a range that does not start at the partial's end).
    enum class Status { eUnknown, eAppend, eRestart, eComplete, eRefused };
    Status mStatus = Status::eUnknown;

private:
    String mUrl;
    String mTargetPath;
    String mPartialPath;
    float mBytesInWindow = 0.0f;
    int64_t mWindowStart = 0;
};
