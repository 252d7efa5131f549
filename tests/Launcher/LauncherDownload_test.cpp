// Resumable downloads from tools/extras-server.py on 127.0.0.1 into the user folder: the range
// each request asks for, the progress fractions and the speed, resuming after a cut transfer and
// after a pause, each answer status the server may give (and the bad ones), names that may not be
// used, a second start of a running address, the outcome every download ends with, a disk that
// fills up, bytes on disk as they arrive, archives that arrive damaged, and the reports reaching
// the page.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <QNetworkReply>

#include <random>
#include <utility>

#include "Core/File/FileMemory.h"
#include "Core/File/FileStore.h"
#include "Launcher/DownloadInfo.h"
#include "Launcher/K7DownloadManager.h"
#include "Launcher/LauncherText.h"
#include "Resource/Archive/QVArchive.h"
#include "tests/Launcher/LauncherFixture.h"
#include "tests/Resource/Archive/ZeroBlockArchive.h"

using namespace launcher_test;

namespace {

class Reports : public QObject {
public:
    explicit Reports(K7DownloadManager *manager) {
        QObject::connect(manager, &K7DownloadManager::downloadProgressChanged, this,
                         [this](String url, float fraction) { mProgress.emplace_back(url.c_str(), fraction); });
        QObject::connect(manager, &K7DownloadManager::downloadSpeedChanged, this,
                         [this](String url, float kbps) { mSpeed.emplace_back(url.c_str(), kbps); });
        QObject::connect(manager, &K7DownloadManager::downloadFinished, this, [this](String url, String outcome, int status) {
            mFinished.push_back(std::string(url.c_str()) + " " + outcome.c_str() + " " + std::to_string(status));
        });
    }
    std::vector<std::pair<std::string, float>> mProgress, mSpeed;
    // "<url> <outcome> <status>" per finished download.
    std::vector<std::string> mFinished;
};

// A disk with room for a given number of bytes: writes take what fits, then fail as a full
// disk's do (or with another error).
struct FillingDisk {
    static ssize_t Write(int descriptor, const void *bytes, size_t count) {
        if (sRoom == 0) {
            errno = sError;
            return -1;
        }
        const size_t taken = count < sRoom ? count : sRoom;
        const ssize_t written = ::write(descriptor, bytes, taken);
        if (written > 0)
            sRoom -= static_cast<size_t>(written);
        return written;
    }
    FillingDisk(size_t room, int error) {
        sRoom = room;
        sError = error;
        DownloadInfo::SetWriter(&Write);
    }
    ~FillingDisk() { DownloadInfo::SetWriter(nullptr); }
    FillingDisk(const FillingDisk &) = delete;
    FillingDisk &operator=(const FillingDisk &) = delete;
    static size_t sRoom;
    static int sError;
};
size_t FillingDisk::sRoom = 0;
int FillingDisk::sError = ENOSPC;

class LauncherDownload : public LauncherFixture {
protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        Mount();
        mTree.MakeFolder("served");
        std::mt19937 random(87);
        mServed.resize(3000);
        for (char &c : mServed)
            c = static_cast<char>(random() & 0xFF);
        WriteFile(mTree.Disk("served/extras.bin"), mServed);
        ASSERT_TRUE(mServer.Start(mTree.Disk("served"), mTree.Disk("")));
        String user = mpFileSystem->GetRootDirectoryName(FileStore::eRootUser);
        mUser = std::string(user.c_str());
        for (char &c : mUser)
            if (c == '\\')
                c = '/';
        if (mUser.back() != '/')
            mUser += '/';
        mpReports = std::make_unique<Reports>(K7DownloadManager::GetInstance());
    }
    void TearDown() override {
        mpReports.reset();
        mServer.Stop();
        LauncherFixture::TearDown();
    }

    std::string Target(const std::string &name = "extras.bin") const { return mUser + name; }
    std::string Partial() const { return Target() + ".temp"; }
    static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    // The one outcome reported since the last call ("" when none or more than one was).
    std::string TakeOutcome() {
        std::vector<std::string> finished;
        finished.swap(mpReports->mFinished);
        return finished.size() == 1 ? finished[0] : "";
    }
    std::string Outcome(const std::string &path, const char *outcome, int status) const {
        return mServer.Url(path) + " " + outcome + " " + std::to_string(status);
    }

    // Starts a download and waits until the manager holds no running one.
    void Download(const std::string &path) {
        K7DownloadManager::DownloadFile(String(mServer.Url(path).c_str()));
        ASSERT_TRUE(PumpUntil([] { return K7DownloadManager::GetInstance()->GetDownloadCount() == 0; })) << path;
    }
    std::string LastRange() const {
        std::vector<std::string> requests = mServer.Requests();
        return requests.empty() ? "" : requests.back().substr(requests.back().rfind(' ') + 1);
    }

    // An archive the archive tool (the engine's own builder) makes of text files of the given
    // sizes, in deflated blocks of 1 KiB.
    std::string MakeArchive(const std::string &name, const std::vector<size_t> &sizes) {
        const std::string folder = "sources_" + name;
        mTree.MakeFolder(folder);
        std::mt19937 random(static_cast<unsigned>(sizes.size() * 31 + sizes[0]));
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string text;
            while (text.size() < sizes[i])
                text += "line " + std::to_string(random() % 1000) + " of " + name + "\n";
            WriteFile(mTree.Disk(folder + "/" + name + std::to_string(i) + ".txt"), text.substr(0, sizes[i]));
        }
        const std::string archive = mTree.Disk(folder + ".qvarch");
        const std::string command = std::string(ENGINE_BINARY_DIR) + "/tools/archive-tool build '" + mTree.Disk(folder) +
                                    "' '" + archive + "' --mode 2 --block-kb 1 >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadFile(archive);
    }

    std::string mServed;
    std::string mUser;
    DownloadServer mServer;
    std::unique_ptr<Reports> mpReports;
};

TEST_F(LauncherDownload, AFreshAddressAsksFromZeroAndLandsWhole) {
    Download("extras.bin");
    EXPECT_EQ(LastRange(), "bytes=0-");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
    EXPECT_EQ(TakeOutcome(), Outcome("extras.bin", "done", 206));
    ASSERT_FALSE(mpReports->mProgress.empty());
    for (const auto &report : mpReports->mProgress) {
        EXPECT_EQ(report.first, mServer.Url("extras.bin"));
        EXPECT_GE(report.second, 0.0f);
        EXPECT_LE(report.second, 1.0f);
    }
    EXPECT_EQ(mpReports->mProgress.back().second, 1.0f);
    EXPECT_FALSE(mpReports->mSpeed.empty()) << "a speed report per chunk";
}

TEST_F(LauncherDownload, APartialFileResumesWithItsSizeAndCountsItsBytesDone) {
    WriteFile(Partial(), mServed.substr(0, 1000));
    // 500 of the 2000 bytes that remain arrive, then the server holds the rest.
    K7DownloadManager::DownloadFile(String(mServer.Url("hold/500/extras.bin").c_str()));
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto &report : mpReports->mProgress)
            if (report.second == 0.5f)
                return true;
        return false;
    }));
    EXPECT_EQ(LastRange(), "bytes=1000-");
    EXPECT_EQ(std::string(LauncherText::ProgressCall(String("URL"), 0.5f).c_str()),
              "UpdateDownloadProgress( 'URL', 0.500000 )");
    // Paused: the partial file keeps what arrived; the next start resumes there.
    K7DownloadManager::Pause(String(mServer.Url("hold/500/extras.bin").c_str()));
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0);
    EXPECT_EQ(ReadFile(Partial()), mServed.substr(0, 1500));
    EXPECT_FALSE(Exists(Target()));
    Download("extras.bin");
    EXPECT_EQ(LastRange(), "bytes=1500-");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
}

TEST_F(LauncherDownload, ATransferCutHalfWayResumesOnTheNextStart) {
    Download("cut/1500/extras.bin");
    EXPECT_EQ(ReadFile(Partial()), mServed.substr(0, 1500));
    EXPECT_FALSE(Exists(Target()));
    EXPECT_TRUE(Logged("the partial file is kept"));
    EXPECT_EQ(TakeOutcome(), Outcome("cut/1500/extras.bin", "cut", 206));
    Download("extras.bin");
    EXPECT_EQ(LastRange(), "bytes=1500-");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
    EXPECT_EQ(TakeOutcome(), Outcome("extras.bin", "done", 206));
}

TEST_F(LauncherDownload, ReceivedBytesAreOnDiskWhileTheTransferRuns) {
    // 500 bytes arrive, then the server holds the rest: a process killed now would leave them.
    // (Qt reports the progress of bytes after their readyRead, whatever pieces they came in.)
    K7DownloadManager::DownloadFile(String(mServer.Url("hold/500/extras.bin").c_str()));
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto &report : mpReports->mProgress)
            if (report.second == static_cast<float>(500.0 / 3000.0))
                return true;
        return false;
    }));
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 1);
    EXPECT_EQ(ReadFile(Partial()), mServed.substr(0, 500));
    K7DownloadManager::Pause(String(mServer.Url("hold/500/extras.bin").c_str()));
    EXPECT_TRUE(mpReports->mFinished.empty()) << "a pause reports no end";
}

TEST_F(LauncherDownload, AFailedWriteStopsTheTransferKeepsWhatWasWrittenAndKeepsTheOlderTarget) {
    const struct {
        int error;
        bool olderTarget;
        const char *outcome;
        const char *said;
    } cases[] = {
        {ENOSPC, false, "diskfull", "stopped: the disk is full"},
        {ENOSPC, true, "diskfull", "stopped: the disk is full"},
        {EDQUOT, false, "diskfull", "stopped: the disk is full"},
        {EIO, true, "writefailed", "stopped: writing failed (Input/output error)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.outcome << " " << c.error << (c.olderTarget ? " over an older target" : ""));
        unlink(Partial().c_str());
        unlink(Target().c_str());
        if (c.olderTarget)
            WriteFile(Target(), "the older copy");
        mConsole.Clear();
        mpReports->mProgress.clear();
        {
            // Room for 1000 bytes; the server sends 2000, then holds the rest until the test ends:
            // only a transfer stopped by the failed write ends before that.
            FillingDisk disk(1000, c.error);
            K7DownloadManager::DownloadFile(String(mServer.Url("hold/2000/extras.bin").c_str()));
            ASSERT_TRUE(PumpUntil([&] { return !mpReports->mFinished.empty(); }));
        }
        EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0);
        EXPECT_EQ(TakeOutcome(), Outcome("hold/2000/extras.bin", c.outcome, 206));
        EXPECT_TRUE(ReadFile(Partial()) == mServed.substr(0, 1000)) << ReadFile(Partial()).size();
        EXPECT_EQ(ReadFile(Target()), c.olderTarget ? "the older copy" : "");
        EXPECT_EQ(Exists(Target()), c.olderTarget);
        EXPECT_TRUE(Logged(c.said));
        EXPECT_TRUE(Logged("keeps its 1000 bytes for a resume"));
        EXPECT_FALSE(Logged("connection closed"));
        for (const auto &report : mpReports->mProgress)
            EXPECT_LT(report.second, 1.0f);
        // With room again, the next start resumes from what was written and lands whole.
        Download("extras.bin");
        EXPECT_EQ(LastRange(), "bytes=1000-");
        EXPECT_TRUE(ReadFile(Target()) == mServed);
        EXPECT_FALSE(Exists(Partial()));
        EXPECT_EQ(TakeOutcome(), Outcome("extras.bin", "done", 206));
    }
}

// A disk already full takes not one byte: the line says that no partial file is kept (the empty
// one is removed), not that one keeps its bytes.
TEST_F(LauncherDownload, ADiskFullFromTheFirstByteSaysNoPartialFileIsKept) {
    {
        FillingDisk disk(0, ENOSPC);
        K7DownloadManager::DownloadFile(String(mServer.Url("hold/2000/extras.bin").c_str()));
        ASSERT_TRUE(PumpUntil([&] { return !mpReports->mFinished.empty(); }));
    }
    EXPECT_EQ(TakeOutcome(), Outcome("hold/2000/extras.bin", "diskfull", 206));
    EXPECT_TRUE(Logged("stopped: the disk is full; no partial file is kept"));
    EXPECT_FALSE(Logged("keeps its"));
    EXPECT_FALSE(Exists(Partial()));
    EXPECT_FALSE(Exists(Target()));
}

// A finished reply as Qt may give one when the server closes the connection before the length
// it announced: no error, the status and headers of the answer, and no more body.
class EndedReply : public QNetworkReply {
public:
    EndedReply(int status, const QByteArray &contentRange, qint64 length) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        if (!contentRange.isEmpty())
            setRawHeader("Content-Range", contentRange);
        if (length >= 0)
            setRawHeader("Content-Length", QByteArray::number(length));
        setError(QNetworkReply::NoError, QString());
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

TEST_F(LauncherDownload, AReplyEndingWithoutErrorShortOfItsLengthKeepsThePartialFile) {
    const struct {
        int status;
        const char *contentRange;
        qint64 length;   // Content-Length (-1 none)
        size_t held;     // bytes the file holds at the end: a 206 appends to the 1000 on disk, a
                         // 200 starts the file again
        int64_t expected; // the length the console line names; -1: the file becomes the target
    } cases[] = {
        {206, "bytes 1000-2999/3000", 2000, 1000, 3000}, // 2000 announced, none came
        {206, "bytes 1000-1999/2000", 1000, 1000, 2000},
        {206, "bytes 1000-999/1000", 0, 1000, -1},       // an empty rest: everything is there
        {200, "", 3000, 0, 3000},                        // the whole file announced, none came
        {200, "", -1, 0, -1},                            // no length: the close ends the body
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.contentRange << " " << c.length);
        unlink(Target().c_str());
        WriteFile(Partial(), mServed.substr(0, 1000));
        // A real request whose answer is held; the manager is then handed the ended reply in its
        // place, as its network manager would hand it.
        const std::string url = mServer.Url("hold/0/extras.bin");
        K7DownloadManager::DownloadFile(String(url.c_str()));
        DownloadInfo *item = K7DownloadManager::GetInstance()->FindDownload(String(url.c_str()));
        ASSERT_NE(item, nullptr);
        QNetworkReply *held = item->mpReply;
        auto *ended = new EndedReply(c.status, c.contentRange, c.length);
        item->mpReply = ended; // the item owns it from here
        K7DownloadManager::GetInstance()->OnFinished(ended);
        EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0);
        held->abort();
        held->deleteLater();
        PumpUntil([] { return true; });
        const std::string kept = mServed.substr(0, c.held);
        if (c.expected < 0) {
            EXPECT_TRUE(ReadFile(Target()) == kept) << ReadFile(Target()).size();
            EXPECT_FALSE(Exists(Partial()));
        } else {
            // An attempt that leaves nothing to resume leaves no empty partial file either.
            EXPECT_EQ(Exists(Partial()), c.held > 0);
            EXPECT_TRUE(ReadFile(Partial()) == kept) << ReadFile(Partial()).size();
            EXPECT_FALSE(Exists(Target()));
            // The line says what is left: the partial file when it holds bytes, none when empty.
            EXPECT_TRUE(Logged("stopped: the connection closed after " + std::to_string(c.held) + " of " +
                               std::to_string(c.expected) + " bytes; " +
                               (c.held > 0 ? "the partial file is kept" : "no partial file is kept")));
        }
    }
}

TEST_F(LauncherDownload, EachAnswerStatusTreatsThePartialFileSoundly) {
    const struct {
        const char *path;
        size_t partial;      // bytes on disk before (0: no partial file)
        bool complete;       // the target is the served file afterwards
        const char *logged;  // a console line ("" none)
        const char *outcome; // what the end is reported as, with the status
        int status;
    } cases[] = {
        {"status/404/extras.bin", 1000, false, "failed with status 404", "status", 404},
        {"status/500/extras.bin", 1000, false, "failed with status 500", "status", 500},
        {"redirect/extras.bin", 1000, false, "failed with status 302", "status", 302},
        {"badrange/extras.bin", 1000, false, "another range", "range", 206},
        // A failed first attempt leaves no empty partial file behind.
        {"status/404/extras.bin", 0, false, "failed with status 404", "status", 404},
        {"redirect/extras.bin", 0, false, "failed with status 302", "status", 302},
        // A server that ignores the range sends the whole file again: it replaces the partial.
        {"norange/extras.bin", 1000, true, "", "done", 200},
        // Nothing left to send: the partial file is complete.
        {"extras.bin", 3000, true, "", "done", 416},
    };
    for (const auto &c : cases) {
        unlink(Target().c_str());
        unlink(Partial().c_str());
        if (c.partial > 0)
            WriteFile(Partial(), mServed.substr(0, c.partial));
        mConsole.Clear();
        const size_t before = mServer.Requests().size();
        Download(c.path);
        EXPECT_EQ(mServer.Requests().size(), before + 1) << c.path << ": one request, redirects not followed";
        EXPECT_EQ(LastRange(), "bytes=" + std::to_string(c.partial) + "-") << c.path;
        if (c.complete) {
            EXPECT_EQ(ReadFile(Target()), mServed) << c.path;
            EXPECT_FALSE(Exists(Partial())) << c.path;
        } else {
            EXPECT_EQ(Exists(Partial()), c.partial > 0) << c.path;
            EXPECT_EQ(ReadFile(Partial()), mServed.substr(0, c.partial)) << c.path << ": kept as it was";
            EXPECT_FALSE(Exists(Target())) << c.path;
        }
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(Logged(c.logged)) << c.path;
            // Each message follows what happened: a partial file is said to be kept only when
            // there is one.
            EXPECT_EQ(Logged("the partial file is kept"), c.partial > 0) << c.path;
            EXPECT_EQ(Logged("no partial file is kept"), c.partial == 0) << c.path;
        }
        EXPECT_EQ(TakeOutcome(), Outcome(c.path, c.outcome, c.status));
    }
}

TEST_F(LauncherDownload, ALengthNoBodyHasAndAServerThatIsNotThereEndCut) {
    // 10 GiB announced, the 3000 bytes sent, then the connection closes.
    Download("length/10737418240/extras.bin");
    EXPECT_TRUE(ReadFile(Partial()) == mServed);
    EXPECT_FALSE(Exists(Target()));
    EXPECT_EQ(TakeOutcome(), Outcome("length/10737418240/extras.bin", "cut", 206));
    for (const auto &report : mpReports->mProgress)
        EXPECT_LT(report.second, 0.001f);
    // Nothing listens: no answer, no status, no partial file.
    unlink(Partial().c_str());
    const std::string nobody = "http://127.0.0.1:1/extras.bin";
    K7DownloadManager::DownloadFile(String(nobody.c_str()));
    ASSERT_TRUE(PumpUntil([] { return K7DownloadManager::GetInstance()->GetDownloadCount() == 0; }));
    EXPECT_EQ(TakeOutcome(), nobody + " cut 0");
    EXPECT_FALSE(Exists(Partial()));
}

TEST_F(LauncherDownload, ALengthBeyondTheBodyKeepsWhatCameAndTheNextStartCompletes) {
    WriteFile(Partial(), mServed.substr(0, 1000));
    Download("overlength/extras.bin");
    EXPECT_EQ(ReadFile(Partial()), mServed) << "every byte the server had";
    EXPECT_FALSE(Exists(Target()));
    Download("extras.bin");
    EXPECT_EQ(LastRange(), "bytes=3000-");
    EXPECT_EQ(ReadFile(Target()), mServed);
}

TEST_F(LauncherDownload, AnUnknownTotalReportsMinusOne) {
    Download("late/1000/nolength/extras.bin");
    ASSERT_GE(mpReports->mProgress.size(), 1u);
    // While the body comes the total is unknown; Qt's last report, at the end, knows it.
    EXPECT_EQ(mpReports->mProgress.front().second, -1.0f);
    for (size_t i = 0; i + 1 < mpReports->mProgress.size(); ++i)
        EXPECT_EQ(mpReports->mProgress[i].second, -1.0f) << i;
    EXPECT_EQ(ReadFile(Target()), mServed);
}

TEST_F(LauncherDownload, ADamagedArchiveNeverReplacesWhatThePlayerHad) {
    const std::string older = MakeArchive("older", {1500});
    const std::string good = MakeArchive("extras", {5000, 3000});
    // Where the second block's stored bytes are, as the engine reads the archive.
    int64_t secondBlock = 0;
    {
        auto *file = new FileMemory();
        file->Write(good.data(), static_cast<uint32_t>(good.size()));
        file->Seek(0, FileInterface::eSeekBegin);
        QVArchive probe;
        ASSERT_TRUE(probe.ReadHeaderFrom("probe.qvarch", file));
        ASSERT_GE(probe.GetBlockCount(), 3);
        secondBlock = probe.GetDataStart() + probe.GetBlockSize(0);
    }
    std::string damagedBlock = good;
    for (size_t i = 0; i < 40; ++i)
        damagedBlock[static_cast<size_t>(secondBlock) + i] ^= 0x5A;
    std::string damagedHeader = good;
    damagedHeader.replace(0, 4, std::string(4, '\0'));
    const struct {
        const char *damage;
        const std::string *served;
        bool older; // the player has an older archive of that name
    } cases[] = {
        {"block", &damagedBlock, false}, {"block", &damagedBlock, true},
        {"header", &damagedHeader, false}, {"header", &damagedHeader, true},
    };
    const std::string target = Target("extras.qvarch");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "damaged " << c.damage << (c.older ? " over an older archive" : ""));
        unlink(target.c_str());
        if (c.older)
            WriteFile(target, older);
        mConsole.Clear();
        WriteFile(mTree.Disk("served/extras.qvarch"), *c.served);
        Download("extras.qvarch");
        EXPECT_EQ(TakeOutcome(), Outcome("extras.qvarch", "damaged", 206));
        EXPECT_EQ(Exists(target), c.older);
        EXPECT_TRUE(ReadFile(target) == (c.older ? older : "")) << "what the player had stays";
        EXPECT_FALSE(Exists(target + ".temp")) << "a whole damaged file is no start for a resume";
        EXPECT_TRUE(Logged("the archive that arrived is damaged"));
        EXPECT_TRUE(Logged(c.older ? "the one in the user folder is kept" : "nothing is installed"));
        // The sound archive, fetched anew from its beginning, replaces what was there.
        WriteFile(mTree.Disk("served/extras.qvarch"), good);
        Download("extras.qvarch");
        EXPECT_EQ(LastRange(), "bytes=0-");
        EXPECT_EQ(TakeOutcome(), Outcome("extras.qvarch", "done", 206));
        EXPECT_TRUE(ReadFile(target) == good);
    }
}

TEST_F(LauncherDownload, AnArchiveThatStandsForGigabytesIsRefusedWithItsReason) {
    // About 2 MB whose 1024 blocks would inflate to 2 GiB of zeros, and a file whose directory
    // says it is 64 MiB, past what a directory may be: the check refuses each before inflating
    // it, and says why: too costly to check, which is not damaged. What the player had stays.
    const std::string stored = std::to_string(archive_test::DeflatedZeroBlock(2048).size() * 1024);
    const std::string record = archive_test::Words({0, 1}) + archive_test::Record("small.txt", 0, 14);
    const int64_t directorySize = int64_t{64} << 20;
    const struct {
        std::string served;
        std::string reason;
    } hostiles[] = {
        {archive_test::ZeroBlockArchive(1024, 2048), "(the blocks would inflate to 2147483648 bytes from " + stored + ", more than the "},
        {archive_test::DirectoryArchive(archive_test::DeflatedRepeat(record, std::string(1, '\0'),
                                                                     directorySize - static_cast<int64_t>(record.size())),
                                        directorySize),
         "(the directory is 67108864 bytes, more than the 33554432 an archive may hold)"},
    };
    const std::string older = MakeArchive("older", {1500});
    for (const auto &hostile : hostiles) {
        for (bool hadOlder : {false, true}) {
            SCOPED_TRACE(hostile.reason + (hadOlder ? ", over an older archive" : ", nothing installed before"));
            unlink(Target("extras.qvarch").c_str());
            if (hadOlder)
                WriteFile(Target("extras.qvarch"), older);
            mConsole.Clear();
            WriteFile(mTree.Disk("served/extras.qvarch"), hostile.served);
            Download("extras.qvarch");
            EXPECT_EQ(TakeOutcome(), Outcome("extras.qvarch", "costly", 206));
            EXPECT_TRUE(Logged("the archive that arrived was refused as too costly to check " + hostile.reason));
            EXPECT_FALSE(Logged("damaged"));
            EXPECT_TRUE(Logged(hadOlder ? "the one in the user folder is kept" : "nothing is installed"));
            EXPECT_TRUE(ReadFile(Target("extras.qvarch")) == (hadOlder ? older : ""));
            EXPECT_FALSE(Exists(Target("extras.qvarch") + ".temp"));
        }
    }
}

TEST_F(LauncherDownload, AnOlderTargetIsReplaced) {
    WriteFile(Target(), "an older copy");
    Download("extras.bin");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
}

TEST_F(LauncherDownload, NamesThatMayNotBeUsedStartNothing) {
    const std::string port = std::to_string(mServer.Port());
    for (const std::string &url : {"http://127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/..",
                                   "http://127.0.0.1:" + port + "/a/.?x", "ftp://127.0.0.1:" + port + "/extras.bin",
                                   std::string("file:///etc/passwd"), std::string("")}) {
        K7DownloadManager::DownloadFile(String(url.c_str()));
        EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0) << url;
    }
    EXPECT_TRUE(mServer.Requests().empty());
    EXPECT_TRUE(Logged("Download not started"));
    ASSERT_EQ(mpReports->mFinished.size(), 6u);
    for (const std::string &finished : mpReports->mFinished)
        EXPECT_EQ(finished.substr(finished.rfind(' ', finished.size() - 3)), " address 0") << finished;
    EXPECT_FALSE(Exists(mUser + ".temp"));
    EXPECT_FALSE(Exists(mUser + "passwd.temp"));
}

TEST_F(LauncherDownload, ASecondStartOfARunningAddressAndAPauseOfAnUnknownOneDoNothing) {
    const String url(mServer.Url("hold/100/extras.bin").c_str());
    K7DownloadManager::DownloadFile(url);
    K7DownloadManager::DownloadFile(url);
    K7DownloadManager::Pause(String("http://127.0.0.1:1/unknown.bin"));
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !mpReports->mSpeed.empty(); }));
    EXPECT_EQ(mServer.Requests().size(), 1u);
    EXPECT_TRUE(mpReports->mFinished.empty());
    // Another address of the same name would write into the same partial file.
    K7DownloadManager::DownloadFile(String(mServer.Url("extras.bin").c_str()));
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 1);
    EXPECT_EQ(TakeOutcome(), Outcome("extras.bin", "busy", 0));
    EXPECT_EQ(mServer.Requests().size(), 1u);
    K7DownloadManager::Pause(url);
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0);
}

int64_t gNow = 0;
int64_t TestClock() { return gNow; }

TEST_F(LauncherDownload, SpeedIsMeasuredOverWindowsOfASecondFromTheItemsStart) {
    gNow = 50000;
    DownloadInfo::SetClock(&TestClock);
    {
        DownloadInfo item(String("http://127.0.0.1:1/speed.bin"));
        // 4096 bytes every 100 ms: 40960 bytes / 1000 ms x 1000 / 1024 = 40 kilobytes a second.
        for (int chunk = 1; chunk <= 25; ++chunk) {
            gNow += 100;
            item.UpdateSpeed(4096);
            if (chunk < 10)
                EXPECT_EQ(item.mSpeed, 0.0f) << chunk << ": the first window is still open";
            else
                EXPECT_EQ(item.mSpeed, 40.0f) << chunk << ": held between windows";
        }
        EXPECT_EQ(std::string(LauncherText::SpeedCall(String("URL"), item.mSpeed).c_str()),
                  "UpdateDownloadSpeed( 'URL', 40.000000 )");
        // The window that closed at 2000 ms holds 5 chunks; 1500 ms later, 20480 bytes over
        // 2000 ms are 10 kilobytes a second.
        gNow += 1500;
        item.UpdateSpeed(0);
        EXPECT_EQ(item.mSpeed, 10.0f);
    }
    DownloadInfo::SetClock(nullptr);
    unlink((mUser + "speed.bin.temp").c_str());
}

TEST_F(LauncherDownload, ThePageHearsEveryReport) {
    auto launcher = Make();
    const std::string url = mServer.Url("extras.bin");
    Js(*launcher, "KRVLauncherObject.DownloadFile('" + url + "')");
    ASSERT_TRUE(PumpUntil([&] { return Calls(*launcher).find("progress " + url + " 1") != std::string::npos; }));
    EXPECT_NE(Calls(*launcher).find("speed " + url + " "), std::string::npos);
    EXPECT_TRUE(PumpUntil([] { return K7DownloadManager::GetInstance()->GetDownloadCount() == 0; }));
    EXPECT_EQ(ReadFile(Target()), mServed);
    // The end comes last, once the file is there.
    const std::string calls = Calls(*launcher);
    EXPECT_EQ(calls.substr(calls.rfind('|') + 1), "result " + url + " done 206");
    // A page that starts nothing hears that too.
    Js(*launcher, "calls = []; KRVLauncherObject.DownloadFile('" + mServer.Url("") + "')");
    EXPECT_EQ(Calls(*launcher), "result " + mServer.Url("") + " address 0");
}

// The demo's own page (demo/launcher/) on its "Get extras", for every way a download can end.
TEST_F(LauncherDownload, TheDemoPageShowsHowEachDownloadEnded) {
    for (const char *name : {"index.html", "launcher.js"})
        WritePage(name, ReadFile(std::string(ENGINE_SOURCE_DIR) + "/demo/launcher/" + name));
    WritePage("extras.js", "var extrasUrl = \"" + mServer.Url("extras.bin") + "\";\n");
    const std::string good = MakeArchive("extras", {5000, 3000});
    std::string damaged = good;
    damaged.replace(0, 4, std::string(4, '\0'));
    WriteFile(mTree.Disk("served/extras.qvarch"), damaged);
    WriteFile(mTree.Disk("served/costly.qvarch"), archive_test::ZeroBlockArchive(1024, 2048));
    auto launcher = Make();
    ASSERT_TRUE(PumpUntil([&] { return Logged("The launcher page is up."); }));
    const auto message = [&] { return Js(*launcher, "document.getElementById('message').textContent").toString().toStdString(); };
    const auto bar = [&] { return Js(*launcher, "document.getElementById('fill').style.width").toString().toStdString(); };
    const struct {
        const char *path;
        size_t partial;     // bytes on disk before
        size_t room;        // bytes the disk takes (0: as many as come)
        const char *shown;  // what the page says afterwards
        const char *width;  // the bar's width ("" any)
    } cases[] = {
        {"status/404/extras.bin", 0, 0, "The extras server refused the download (404).", ""},
        {"badrange/extras.bin", 1000, 0, "The extras server sent the wrong part of the file. Nothing was changed; try again later.", ""},
        // 1500 of the 3000 bytes, then the server closes.
        {"cut/1500/extras.bin", 0, 0, "The transfer stopped early. Press Get extras to go on where it stopped.", "50%"},
        {"length/10737418240/extras.bin", 0, 0, "The transfer stopped early. Press Get extras to go on where it stopped.", "0%"},
        {"extras.bin", 0, 2000, "Your disk is full. Make some room, then press Get extras to go on where it stopped.", ""},
        {"extras.qvarch", 0, 0, "The extras arrived damaged and were not installed; your game folder is as it was. "
                             "Press Get extras to fetch them again.", ""},
        {"costly.qvarch", 0, 0, "The extras were refused as too costly to check and were not installed; your game folder is as it was.", ""},
        {"", 0, 0, "The extras address is not one the launcher can fetch.", ""},
        {"extras.bin", 0, 0, "The extras are in your game folder.", "100%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        unlink(Partial().c_str());
        if (c.partial > 0)
            WriteFile(Partial(), mServed.substr(0, c.partial));
        mConsole.Clear();
        std::unique_ptr<FillingDisk> disk(c.room > 0 ? new FillingDisk(c.room, ENOSPC) : nullptr);
        Js(*launcher, "document.getElementById('fill').style.width = '0%'; extrasUrl = '" + mServer.Url(c.path) + "'; getExtras()");
        ASSERT_TRUE(PumpUntil([&] { return K7DownloadManager::GetInstance()->GetDownloadCount() == 0 && message() != "Fetching the extras..."; }));
        EXPECT_EQ(message(), c.shown);
        if (c.width[0] != '\0') {
            EXPECT_EQ(bar(), c.width);
        }
        EXPECT_EQ(Logged("extras downloaded"), std::string(c.shown) == "The extras are in your game folder.");
    }
    EXPECT_TRUE(ReadFile(Target()) == mServed);
}

} // namespace
