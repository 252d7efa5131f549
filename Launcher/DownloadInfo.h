// DownloadInfo: one running download of the download manager (K7DownloadManager.h): the
// address the page gave, the reply of its request, the partial file in the user folder that
// receives the bytes ("<name>.temp", kept until the download finishes), the target's name, the
// size the partial file had when the item was made (the resume offset, 64-bit) and the speed
// measured over windows of at least a second on a monotonic clock that starts with the item.
//
// Received bytes go to the partial file unbuffered, each chunk straight to the system as it
// arrives, so a process that is killed part way leaves every byte it received on disk and the
// next start resumes exactly there; a chunk that does not reach the file whole is a failed write
// (the system's error code is kept), never dropped unnoticed.
//
// Invariants: the partial file is open for appending from the item's making until CloseFile or
// the item's end, and its bytes survive the item; the speed is never below 0 and changes only
// when a window closes; the item owns its reply (aborted and deleted with the item).
#pragma once

#include <sys/types.h>

#include <cstddef>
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
    // How a chunk reaches the partial file's descriptor: the system's write, unless a test
    // installs one that fails as a full disk does (null puts the system's back).
    using Writer = ssize_t (*)(int descriptor, const void *bytes, size_t count);
    static void SetWriter(Writer writer);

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
    // Appends `count` bytes to the partial file; false when they did not all reach it, with the
    // system's error code in mWriteError (what did reach it stays).
    bool Append(const char *bytes, int64_t count);
    // The partial file's size on disk (-1 when it cannot be asked).
    int64_t GetFileSize() const;
    // Closes the partial file (once); answers the size it was closed at (-1 when it was not open).
    int64_t CloseFile();
    // Removes the partial file when it holds nothing: an attempt that brought nothing leaves
    // nothing to resume, and no empty file behind.
    void RemoveEmptyPartial();

    QNetworkReply *mpReply = nullptr;
    QFile *mpFile = nullptr;
    float mSpeed = 0.0f;
    int64_t mResumeOffset = 0;
    // How the reply's status was taken: not yet, append (206), write from 0 (200), complete
    // (416), another range than the partial's end (a 206 that does not start there), or refused
    // (any other status).
    enum class Status { eUnknown, eAppend, eRestart, eComplete, eWrongRange, eRefused };
    Status mStatus = Status::eUnknown;
    // The reply's HTTP status once taken (0 before, or without an answer).
    int mHttpStatus = 0;
    // The system's error code of the write that failed (0 while none has).
    int mWriteError = 0;

private:
    String mUrl;
    String mTargetPath;
    String mPartialPath;
    float mBytesInWindow = 0.0f;
    int64_t mWindowStart = 0;
};
