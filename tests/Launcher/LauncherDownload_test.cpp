// Resumable downloads from tools/extras-server.py on 127.0.0.1 into the user folder: the range
// each request asks for, the progress fractions and the speed, resuming after a cut transfer and
// after a pause, each answer status the server may give (and the bad ones), names that may not be
// used, a second start of a running address, and the reports reaching the page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QNetworkReply>

#include <random>
#include <utility>

#include "Core/File/FileStore.h"
#include "Launcher/LauncherText.h"
#include "tests/Launcher/LauncherFixture.h"

using namespace launcher_test;

namespace {

class Reports : public QObject {
public:
    explicit Reports(K7DownloadManager *manager) {
        QObject::connect(manager, &K7DownloadManager::downloadProgressChanged, this,
                         [this](String url, float fraction) { mProgress.emplace_back(url.c_str(), fraction); });
        QObject::connect(manager, &K7DownloadManager::downloadSpeedChanged, this,
                         [this](String url, float kbps) { mSpeed.emplace_back(url.c_str(), kbps); });
    }
    std::vector<std::pair<std::string, float>> mProgress, mSpeed;
};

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
        WriteFile(mTree.Disk("served/extras.qvarch"), mServed);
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

    std::string Target() const { return mUser + "extras.qvarch"; }
    std::string Partial() const { return Target() + ".temp"; }
    static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    // Starts a download and waits until the manager holds no running one.
    void Download(const std::string &path) {
        K7DownloadManager::DownloadFile(String(mServer.Url(path).c_str()));
        ASSERT_TRUE(PumpUntil([] { return K7DownloadManager::GetInstance()->GetDownloadCount() == 0; })) << path;
    }
    std::string LastRange() const {
        std::vector<std::string> requests = mServer.Requests();
        return requests.empty() ? "" : requests.back().substr(requests.back().rfind(' ') + 1);
    }

    std::string mServed;
    std::string mUser;
    DownloadServer mServer;
    std::unique_ptr<Reports> mpReports;
};

TEST_F(LauncherDownload, AFreshAddressAsksFromZeroAndLandsWhole) {
    Download("extras.qvarch");
    EXPECT_EQ(LastRange(), "bytes=0-");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
    ASSERT_FALSE(mpReports->mProgress.empty());
    for (const auto &report : mpReports->mProgress) {
        EXPECT_EQ(report.first, mServer.Url("extras.qvarch"));
        EXPECT_GE(report.second, 0.0f);
        EXPECT_LE(report.second, 1.0f);
    }
    EXPECT_EQ(mpReports->mProgress.back().second, 1.0f);
    EXPECT_FALSE(mpReports->mSpeed.empty()) << "a speed report per chunk";
}

TEST_F(LauncherDownload, APartialFileResumesWithItsSizeAndCountsItsBytesDone) {
    WriteFile(Partial(), mServed.substr(0, 1000));
    // 500 of the 2000 bytes that remain arrive, then the server holds the rest.
    K7DownloadManager::DownloadFile(String(mServer.Url("hold/500/extras.qvarch").c_str()));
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
    K7DownloadManager::Pause(String(mServer.Url("hold/500/extras.qvarch").c_str()));
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0);
    EXPECT_EQ(ReadFile(Partial()), mServed.substr(0, 1500));
    EXPECT_FALSE(Exists(Target()));
    Download("extras.qvarch");
    EXPECT_EQ(LastRange(), "bytes=1500-");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
}

TEST_F(LauncherDownload, ATransferCutHalfWayResumesOnTheNextStart) {
    Download("cut/1500/extras.qvarch");
    EXPECT_EQ(ReadFile(Partial()), mServed.substr(0, 1500));
    EXPECT_FALSE(Exists(Target()));
    EXPECT_TRUE(Logged("the partial file is kept"));
    Download("extras.qvarch");
    EXPECT_EQ(LastRange(), "bytes=1500-");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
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
        const std::string url = mServer.Url("hold/0/extras.qvarch");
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
            EXPECT_TRUE(Exists(Partial()));
            EXPECT_TRUE(ReadFile(Partial()) == kept) << ReadFile(Partial()).size();
            EXPECT_FALSE(Exists(Target()));
            EXPECT_TRUE(Logged("stopped: the connection closed after " + std::to_string(c.held) + " of " +
                               std::to_string(c.expected) + " bytes; the partial file is kept"));
        }
    }
}

TEST_F(LauncherDownload, EachAnswerStatusTreatsThePartialFileSoundly) {
    const struct {
        const char *path;
        size_t partial;     // bytes on disk before
        bool complete;      // the target is the served file afterwards
        const char *logged; // a console line ("" none)
    } cases[] = {
        {"status/404/extras.qvarch", 1000, false, "failed with status 404"},
        {"status/500/extras.qvarch", 1000, false, "failed with status 500"},
        {"redirect/extras.qvarch", 1000, false, "failed with status 302"},
        {"badrange/extras.qvarch", 1000, false, "another range"},
        // A server that ignores the range sends the whole file again: it replaces the partial.
        {"norange/extras.qvarch", 1000, true, ""},
        // Nothing left to send: the partial file is complete.
        {"extras.qvarch", 3000, true, ""},
    };
    for (const auto &c : cases) {
        unlink(Target().c_str());
        WriteFile(Partial(), mServed.substr(0, c.partial));
        const size_t before = mServer.Requests().size();
        Download(c.path);
        EXPECT_EQ(mServer.Requests().size(), before + 1) << c.path << ": one request, redirects not followed";
        EXPECT_EQ(LastRange(), "bytes=" + std::to_string(c.partial) + "-") << c.path;
        if (c.complete) {
            EXPECT_EQ(ReadFile(Target()), mServed) << c.path;
            EXPECT_FALSE(Exists(Partial())) << c.path;
        } else {
            EXPECT_EQ(ReadFile(Partial()), mServed.substr(0, c.partial)) << c.path << ": kept as it was";
            EXPECT_FALSE(Exists(Target())) << c.path;
        }
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(Logged(c.logged)) << c.path;
        }
    }
}

TEST_F(LauncherDownload, ALengthBeyondTheBodyKeepsWhatCameAndTheNextStartCompletes) {
    WriteFile(Partial(), mServed.substr(0, 1000));
    Download("overlength/extras.qvarch");
    EXPECT_EQ(ReadFile(Partial()), mServed) << "every byte the server had";
    EXPECT_FALSE(Exists(Target()));
    Download("extras.qvarch");
    EXPECT_EQ(LastRange(), "bytes=3000-");
    EXPECT_EQ(ReadFile(Target()), mServed);
}

TEST_F(LauncherDownload, AnUnknownTotalReportsMinusOne) {
    Download("late/1000/nolength/extras.qvarch");
    ASSERT_GE(mpReports->mProgress.size(), 1u);
    // While the body comes the total is unknown; Qt's last report, at the end, knows it.
    EXPECT_EQ(mpReports->mProgress.front().second, -1.0f);
    for (size_t i = 0; i + 1 < mpReports->mProgress.size(); ++i)
        EXPECT_EQ(mpReports->mProgress[i].second, -1.0f) << i;
    EXPECT_EQ(ReadFile(Target()), mServed);
}

TEST_F(LauncherDownload, AnOlderTargetIsReplaced) {
    WriteFile(Target(), "an older copy");
    Download("extras.qvarch");
    EXPECT_EQ(ReadFile(Target()), mServed);
    EXPECT_FALSE(Exists(Partial()));
}

TEST_F(LauncherDownload, NamesThatMayNotBeUsedStartNothing) {
    const std::string port = std::to_string(mServer.Port());
    for (const std::string &url : {"http://127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/..",
                                   "http://127.0.0.1:" + port + "/a/.?x", "ftp://127.0.0.1:" + port + "/extras.qvarch",
                                   std::string("file:///etc/passwd"), std::string("")}) {
        K7DownloadManager::DownloadFile(String(url.c_str()));
        EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0) << url;
    }
    EXPECT_TRUE(mServer.Requests().empty());
    EXPECT_TRUE(Logged("Download not started"));
    EXPECT_FALSE(Exists(mUser + ".temp"));
    EXPECT_FALSE(Exists(mUser + "passwd.temp"));
}

TEST_F(LauncherDownload, ASecondStartOfARunningAddressAndAPauseOfAnUnknownOneDoNothing) {
    const String url(mServer.Url("hold/100/extras.qvarch").c_str());
    K7DownloadManager::DownloadFile(url);
    K7DownloadManager::DownloadFile(url);
    K7DownloadManager::Pause(String("http://127.0.0.1:1/unknown.bin"));
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !mpReports->mSpeed.empty(); }));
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
    const std::string url = mServer.Url("extras.qvarch");
    Js(*launcher, "KRVLauncherObject.DownloadFile('" + url + "')");
    ASSERT_TRUE(PumpUntil([&] { return Calls(*launcher).find("progress " + url + " 1") != std::string::npos; }));
    EXPECT_NE(Calls(*launcher).find("speed " + url + " "), std::string::npos);
    EXPECT_TRUE(PumpUntil([] { return K7DownloadManager::GetInstance()->GetDownloadCount() == 0; }));
    EXPECT_EQ(ReadFile(Target()), mServed);
}

} // namespace
