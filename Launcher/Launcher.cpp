// The launcher window and its page object (Launcher.h).
#include "Launcher/Launcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QRegExp>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <QtWebKit/QWebSettings>
#include <QtWebKitWidgets/QWebFrame>
#include <QtWebKitWidgets/QWebPage>
#include <QtWebKitWidgets/QWebView>

#include "Core/Console.h"
#include "Core/File/FileStore.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Platform.h"
#include "GameApp/Window/GameWindow.h"
#include "Language/LocalizeInfo.h"
#include "Launcher/K7DownloadManager.h"
#include "Launcher/LauncherText.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Script/ScriptManager.h"

namespace {

constexpr int kWidth = 1020;
constexpr int kHeight = 760;

Launcher::SocialNetwork &Network() {
    static Launcher::SocialNetwork sNetwork{String("http://www.facebook.com"), String("https://login.facebook.com"),
                                            String("http://graph.facebook.com"), String(".facebook.com")};
    return sNetwork;
}

std::mutex gRunningMutex;
Launcher *gRunning = nullptr;
std::atomic<bool> gCloseRequested{false};

QString LauncherTextToQt(const String &text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
String ToEngine(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return String(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Whole-text match, case-sensitive, Qt's default pattern syntax.
bool RegexExactMatch(const String &pattern, const QString &text) {
    QRegExp expression(LauncherTextToQt(pattern), Qt::CaseSensitive);
    return expression.exactMatch(text);
}

bool RegexMatchesAny(const DCArray<String> &patterns, const QString &text) {
    for (int32_t i = 0; i < patterns.GetSize(); ++i)
        if (RegexExactMatch(patterns[i], text))
            return true;
    return false;
}

// WebKit runs all of its timers from one Qt timer of an object of its own, and asks for that
// timer again only when an earlier fire time comes up. The Qt timer belongs to the application
// object's event dispatcher: when the application object goes with it pending (a restart makes
// a new one), it is lost, and once WebKit's earliest timer has fallen due no later timer is ever
// earlier, so WebKit never asks again and every page of the next launcher stalls. The object is
// recognised by its class when its timer fires, the number of its pending Qt timer is noted as
// the application object goes, and the next launcher delivers that timer's event once on the new
// application object: WebKit then runs what is due and asks for its timer there.
constexpr const char *kWebKitTimerClass = "WebCore::SharedTimerQt";

struct WebKitTimerState {
    QPointer<QObject> object; // WebKit's timer object, once seen firing
    int lostTimerId = 0;      // its Qt timer pending when the application object went
};

WebKitTimerState &WebKitTimer() {
    static WebKitTimerState sState;
    return sState;
}

class WebKitTimerWatch : public QObject {
public:
    using QObject::QObject;
    // Every object of the application comes by, WebKit's among them, whose classes carry no type
    // information the sanitizer's vtable check can verify: only the class name is asked.
#if defined(__clang__) || defined(__GNUC__)
    __attribute__((no_sanitize("vptr")))
#endif
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Timer && watched != nullptr && watched != WebKitTimer().object.data() &&
            std::strcmp(watched->metaObject()->className(), kWebKitTimerClass) == 0)
            WebKitTimer().object = watched;
        return false;
    }
};

// Runs first in the application object's destruction, while its event dispatcher is still there.
void NoteLostWebKitTimer() {
    WebKitTimerState &state = WebKitTimer();
    state.lostTimerId = 0;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (state.object.isNull() || dispatcher == nullptr)
        return;
    const QList<QAbstractEventDispatcher::TimerInfo> timers = dispatcher->registeredTimers(state.object.data());
    if (!timers.isEmpty())
        state.lostTimerId = timers.first().timerId;
}

// Watches the application object for WebKit's timer object, once per application object.
void WatchWebKitTimer() {
    static QPointer<QObject> sWatch;
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr || !sWatch.isNull())
        return;
    sWatch = new WebKitTimerWatch(application);
    application->installEventFilter(sWatch.data());
    qAddPostRoutine(&NoteLostWebKitTimer);
}

void RestartLostWebKitTimer() {
    WebKitTimerState &state = WebKitTimer();
    const int id = state.lostTimerId;
    state.lostTimerId = 0;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (id == 0 || state.object.isNull() || dispatcher == nullptr)
        return;
    // A page made since may have had WebKit ask for its timer on this object already.
    if (!dispatcher->registeredTimers(state.object.data()).isEmpty())
        return;
    QTimerEvent event(id);
    QCoreApplication::sendEvent(state.object.data(), &event);
}

String LoginErrorPattern() { return Network().mMainSite + "/connect/login_success.html\\?error.*"; }

} // namespace

// The page of every launcher view: it goes only to the launcher folder's own pages. The web
// engine is fit for trusted content only, so an address outside the folder is never shown: a
// web address the top of the page goes to (a link, a script's navigation, a new window) opens
// in the system's browser, and anything else is refused with a console line.
class LauncherWebPage : public QWebPage {
public:
    LauncherWebPage(Launcher &launcher, QObject *parent) : QWebPage(parent), mLauncher(launcher) {}

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override {
        const QUrl url = request.url();
        if (mLauncher.IsInFolder(url))
            return QWebPage::acceptNavigationRequest(frame, request, type);
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
        // A frame inside the page (not its top, not a new window) would show it inside the view.
        if (web && (frame == nullptr || frame == mainFrame()))
            mLauncher.BrowseTo(url.toString(QUrl::FullyEncoded));
        else
            ConsoleOut(0) << "The launcher shows only its own pages; \""
                          << ToEngine(url.toString(QUrl::FullyEncoded)).substr(0, 200) << "\" is not shown.\n";
        return false;
    }

private:
    Launcher &mLauncher;
};

// --- Configuration and the engine's entry -----------------------------------------------------

void Launcher::SetSocialNetwork(const SocialNetwork &network) { Network() = network; }
const Launcher::SocialNetwork &Launcher::GetSocialNetwork() { return Network(); }

Launcher *Launcher::GetRunning() {
    std::lock_guard<std::mutex> lock(gRunningMutex);
    return gRunning;
}

void Launcher::RequestClose() {
    std::lock_guard<std::mutex> lock(gRunningMutex);
    gCloseRequested = true;
    if (gRunning != nullptr) {
        Launcher *launcher = gRunning;
        QMetaObject::invokeMethod(
            launcher, [launcher] { launcher->CloseWindow(); }, Qt::QueuedConnection);
    }
}

void Launcher::ClearCloseRequest() { gCloseRequested = false; }

bool Launcher::GoFromEngine(int iMode) {
    const char *skip = std::getenv("KRV_NO_LAUNCHER");
    if (skip != nullptr && std::strcmp(skip, "1") == 0)
        return true;
    const QString platform = QGuiApplication::platformName();
    if (QApplication::instance() == nullptr || platform == "offscreen" || platform == "minimal") {
        // Said once, before the game; after it there is nothing to say.
        if (iMode == 2)
            ConsoleOut(0) << "No display to show the launcher on: the game starts straight.\n";
        return true;
    }
    return Go(iMode);
}

void InstallLauncher() { EngineSubsystems::Get().mpLauncherGo = &Launcher::GoFromEngine; }

bool Launcher::Go(int iMode) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (QApplication::instance() == nullptr || fileSystem == nullptr)
        return true;
    String folder = fileSystem->GetRootDirectoryName(FileStore::eRootGameData) + "Launcher\\";
    folder.ReplaceAll("\\", "/");
    // A game without a launcher folder starts straight.
    if (!QFileInfo(LauncherTextToQt(folder)).isDir())
        return true;
    // The folder joins the back of the search list for the run, so the pages' names resolve.
    auto *mounted = new DirectoryWin32();
    mounted->Initialize(folder, false, 0);
    fileSystem->AddDirectory(mounted, false);
    bool launch = true;
    String page;
    if (!LauncherText::ReadPage(String("index.html"), page)) {
        // Nothing to show: no window could ever close, so the game starts at once.
    } else if (gCloseRequested) {
        ConsoleOut(0) << "Quit requested: the launcher does not open.\n";
        launch = false;
    } else {
        const bool hadScriptState = ScriptManager::GetState() != nullptr;
        {
            Launcher launcher(folder, iMode);
            if (launcher.mpWebView != nullptr) {
                {
                    std::lock_guard<std::mutex> lock(gRunningMutex);
                    gRunning = &launcher;
                    // A quit that came while the window was being made closes it at once.
                    if (gCloseRequested)
                        QMetaObject::invokeMethod(
                            &launcher, [&launcher] { launcher.CloseWindow(); }, Qt::QueuedConnection);
                }
                // The cursor shows by default under Qt: nothing to count up or down. A loop of
                // the launcher's own, not the application's exec: the end of that one (its
                // aboutToQuit) makes WebKit drop the timer that runs all of its timers, for good.
                QEventLoop loop;
                launcher.mpLoop = &loop;
                loop.exec();
                launcher.mpLoop = nullptr;
                {
                    std::lock_guard<std::mutex> lock(gRunningMutex);
                    gRunning = nullptr;
                }
            }
            launch = launcher.mbLaunchGame;
        }
        // After the game (the script runtime already shut down) the launcher leaves none behind.
        if (!hadScriptState && iMode != 2)
            ScriptManager::Shutdown();
    }
    fileSystem->RemoveDirectoryA(mounted);
    delete mounted;
    return launch;
}

// --- Construction and views -------------------------------------------------------------------

Launcher::Launcher(const String &folder, int iMode) : QObject(nullptr), mMode(iMode) {
    mAccessToken = QStringLiteral("-1");
    mExpiresIn = QStringLiteral("-1");
    String diskFolder = folder;
    diskFolder.ReplaceAll("\\", "/");
    if (!diskFolder.empty() && diskFolder.back() != '/')
        diskFolder += '/';
    mFolderUrl = QUrl::fromLocalFile(LauncherTextToQt(diskFolder));
    mBaseUrl = ToEngine(mFolderUrl.toString(QUrl::FullyEncoded));
    WatchWebKitTimer();
    RestartLostWebKitTimer();
    mpCookieJar = new QNetworkCookieJar();
    const String language = LocalizeInfo::GetCurrentLanguage();
    if (LauncherText::HasLocaleCookie(language)) {
        const SocialNetwork &network = Network();
        const String locale = LauncherText::LocaleOf(language);
        QNetworkCookie cookie(QByteArray("locale"), QByteArray(locale.data(), static_cast<int>(locale.size())));
        cookie.setDomain(LauncherTextToQt(network.mCookieDomain));
        cookie.setPath(QStringLiteral("/"));
        mpCookieJar->setCookiesFromUrl({cookie}, QUrl(LauncherTextToQt(network.mMainSite)));
    }
    K7DownloadManager *manager = K7DownloadManager::GetInstance();
    connect(manager, &K7DownloadManager::downloadSpeedChanged, this, &Launcher::OnDownloadSpeedChanged);
    connect(manager, &K7DownloadManager::downloadProgressChanged, this, &Launcher::OnDownloadProgressChanged);
    connect(manager, &K7DownloadManager::downloadFinished, this, &Launcher::OnDownloadFinished);
    ScriptManager::Initialize();
    LoadLocalPage(String("index.html"));
}

Launcher::~Launcher() {
    CollectNow();
    // The views go now (the event loop that would run their deferred deletion has ended), then
    // the jar they shared.
    for (QPointer<QWebView> &old : mOldViews)
        delete old.data();
    mOldViews.clear();
    delete mpWebView.data();
    delete mpCookieJar;
    // WebKit keeps the fonts it drew with for the process; they belong to this Qt application
    // object, and a restart's new one must not draw with them.
    QWebSettings::clearMemoryCaches();
    DrainWebKitTimers();
}

void Launcher::DrainWebKitTimers() {
    // WebKit runs all of its timers from one Qt timer of the application object's event loop,
    // and asks for it again only when an earlier fire time comes up. Left due when the
    // application object goes (a restart makes a new one), it never fires again and every page of
    // the next launcher stalls. A zero-delay timer in a scratch page fires after every timer due
    // before it, so once it has fired nothing is left due.
    // The wait is bounded by this thread's processor time rather than the clock: on a machine
    // loaded many times over the loop may get little processor in each second, and a give-up on
    // the clock would leave the timer due. A timer that can no longer fire still ends the wait:
    // the loop spins without waiting, so its processor time grows; the clock bound is a last
    // resort. It cannot fire when WebKit's timer was lost already, which happens when one of
    // its timers falls due while no application object exists (the drain only fires what is due
    // now): that is said on the console, as the next launcher's pages will stall.
    QWebPage page;
    QWebFrame *frame = page.mainFrame();
    frame->evaluateJavaScript(QStringLiteral("window.drained = false; setTimeout(function () { window.drained = true; }, 0);"));
    const auto threadSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    constexpr double kProcessorSeconds = 2.0;
    constexpr qint64 kClockMilliseconds = 30000;
    const double started = threadSeconds();
    QElapsedTimer waited;
    waited.start();
    bool drained = false;
    while (!(drained = frame->evaluateJavaScript(QStringLiteral("window.drained")).toBool()) &&
           threadSeconds() - started < kProcessorSeconds && waited.elapsed() < kClockMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!drained)
        ConsoleOut(0) << "Launcher: WebKit's timers did not drain; a later launcher's pages may stall.\n";
}

void Launcher::CreateWebView() {
    if (mpWebView != nullptr) {
        mpWebView->removeEventFilter(this);
        mpWebView->hide();
        mpWebView->deleteLater();
        mOldViews.append(mpWebView);
    }
    mpWebView = new QWebView();
    mpWebView->setPage(new LauncherWebPage(*this, mpWebView));
    mbLocalView = false;
    AddPageObject();
}

void Launcher::SetUpWebView(QWebView *view) {
    // Texts cross as UTF-8 everywhere (explicit conversions; Qt 5 has no C-string codec).
    // Centred in the part of its screen that windows may use; on a screen too small for the
    // page's 1020 x 760 the window and the page are scaled down together, so all of it shows.
    QScreen *screen = view->screen() != nullptr ? view->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
    const double scale = std::min({1.0, static_cast<double>(area.width()) / kWidth,
                                   static_cast<double>(area.height()) / kHeight});
    const int width = std::max(1, static_cast<int>(std::lround(kWidth * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(kHeight * scale)));
    const int left = area.x() + static_cast<int>((area.width() - width) * 0.5);
    const int top = area.y() + static_cast<int>((area.height() - height) * 0.5);
    view->setGeometry(QRect(QPoint(left, top), QPoint(left + width - 1, top + height - 1)));
    view->setFixedSize(width, height);
    view->setZoomFactor(scale);
    QFont font(QStringLiteral("Verdana"), 16, 75, false);
    view->setFont(font);
    QWebSettings *settings = view->settings();
    settings->setAttribute(QWebSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebSettings::PrivateBrowsingEnabled, true);
    settings->setAttribute(QWebSettings::AutoLoadImages, true);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, true);
    connect(view->page()->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
            &Launcher::OnWindowObjectCleared);
    AddPageObject();
    view->setFocusPolicy(Qt::StrongFocus);
    view->setFocus(Qt::ActiveWindowFocusReason);
    if (QNetworkAccessManager *network = view->page()->networkAccessManager()) {
        network->setCookieJar(mpCookieJar);
        mpCookieJar->setParent(nullptr);
    }
    const QUrl icon = mFolderUrl.resolved(QUrl(QStringLiteral("images/gameapp.png")));
    view->setWindowIcon(QIcon(icon.toLocalFile()));
    // The game's own window's name: the game's scripts have not run yet to name it otherwise.
    view->setWindowTitle(LauncherTextToQt(GameWindow_PC::GetGameWindowName()));
    view->installEventFilter(this);
}

bool Launcher::IsInFolder(const QUrl &url) const {
    if (url.isEmpty() || url == QUrl(QStringLiteral("about:blank")))
        return true; // the page of a local view before its text arrives
    return url.isLocalFile() && mFolderUrl.isParentOf(url);
}

bool Launcher::IsLocalPage() {
    if (mpWebView == nullptr || !mbLocalView)
        return false;
    QWebPage *page = mpWebView->page();
    QWebFrame *frame = page != nullptr ? page->mainFrame() : nullptr;
    return frame != nullptr && IsInFolder(frame->url());
}

void Launcher::AddPageObject() {
    if (mpWebView == nullptr)
        return;
    QWebPage *page = mpWebView->page();
    QWebFrame *frame = page != nullptr ? page->mainFrame() : nullptr;
    if (frame == nullptr)
        return;
    frame->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    frame->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    if (IsLocalPage())
        frame->addToJavaScriptWindowObject(QStringLiteral("KRVLauncherObject"), this);
}

bool Launcher::HasPageObject() {
    if (mpWebView == nullptr || mpWebView->page() == nullptr)
        return false;
    const QVariant type =
        mpWebView->page()->mainFrame()->evaluateJavaScript(QStringLiteral("typeof KRVLauncherObject"));
    return type.toString() == QStringLiteral("object");
}

void Launcher::LoadLocalPage(const String &name) {
    String text;
    if (!LauncherText::ReadPage(name, text))
        return;
    String address = mBaseUrl + name;
    address.ReplaceAll("\\", "/");
    CreateWebView();
    mbLocalView = true;
    SetUpWebView(mpWebView);
    mpWebView->setHtml(LauncherTextToQt(text), QUrl(LauncherTextToQt(address)));
    mpWebView->show();
}

void Launcher::EvaluateJavaScript(const String &script) {
    if (mpWebView == nullptr || mpWebView->page() == nullptr || mpWebView->page()->mainFrame() == nullptr)
        return;
    mpWebView->page()->mainFrame()->evaluateJavaScript(LauncherTextToQt(script));
}

void Launcher::CloseWindow() {
    if (mpWebView != nullptr)
        mpWebView->close();
    else
        EndLoop();
}

void Launcher::EndLoop() {
    if (mpLoop != nullptr)
        mpLoop->quit();
    else
        QCoreApplication::quit();
}

bool Launcher::eventFilter(QObject *watched, QEvent *event) {
    // Only while Go runs: a launcher made on its own (tests) has no loop to end.
    if (event->type() == QEvent::Close && watched == mpWebView.data() && GetRunning() == this)
        EndLoop();
    return QObject::eventFilter(watched, event);
}

// --- The page object --------------------------------------------------------------------------

void Launcher::OnSetTitle(QString title) {
    if (mpWebView != nullptr)
        mpWebView->setWindowTitle(title);
}

void Launcher::OnWindowObjectCleared() { AddPageObject(); }

void Launcher::CollectNow() {
    if (!mbCollectPending)
        return;
    mbCollectPending = false;
    if (ScriptManager::GetState() != nullptr)
        ScriptManager::CollectGarbage();
}

QString Launcher::ExecuteLua(QString val, bool callback) {
    String command = ToEngine(val);
    command.ReplaceAll("%20", " ");
    if (ScriptManager::GetState() == nullptr)
        ScriptManager::Initialize();
    ScriptManager::SetStringResultMode(true);
    DCArray<String> results = ScriptManager::ExecuteCommand(command);
    ScriptManager::SetStringResultMode(false);
    // The full collection after the page's Lua runs once the page's script has returned to the
    // event loop, once for a burst of calls: it costs many times the call itself.
    if (!mbCollectPending) {
        mbCollectPending = true;
        QTimer::singleShot(0, this, [this] { CollectNow(); });
    }
    if (callback)
        EvaluateJavaScript(LauncherText::LuaResultCall(results));
    return results.GetSize() > 0 ? LauncherTextToQt(results[0]) : QString();
}

bool Launcher::CaptureToken(const QUrl &url) {
    QRegExp token(QStringLiteral(".*access_token=(.*)&expires_in=(.*)"), Qt::CaseSensitive);
    if (token.indexIn(url.fragment(QUrl::FullyDecoded)) < 0)
        return false;
    mAccessToken = token.cap(1);
    mExpiresIn = token.cap(2);
    LoadLocalPage(String("success.html"));
    return true;
}

void Launcher::OnLinkClicked(QUrl url) {
    if (CaptureToken(url))
        return;
    const SocialNetwork &network = Network();
    const QString text = url.toString(QUrl::FullyDecoded);
    if (RegexExactMatch(network.mGraphHost + "/.*", text))
        return;
    DCArray<String> logout;
    logout.Add(network.mMainSite + "/logout.php.*");
    logout.Add(LoginErrorPattern());
    if (RegexMatchesAny(logout, text)) {
        LoadLocalPage(String("success.html"));
        return;
    }
    if (RegexExactMatch(network.mMainSite + "/r.php.*", text)) {
        if (Platform *platform = Platform::GetInstance())
            platform->OpenURL(network.mMainSite);
        return;
    }
    // Web addresses are never shown in the view (LauncherWebPage): the browser shows them, the
    // social network's application, reset and help pages among them.
    if (text.startsWith(QStringLiteral("http"))) {
        BrowseTo(text);
        return;
    }
    LoadLocalPage(ToEngine(text));
}

void Launcher::OnUrlChanged(QUrl url) {
    if (CaptureToken(url))
        return;
    if (RegexExactMatch(LoginErrorPattern(), url.toString(QUrl::FullyDecoded)))
        LoadLocalPage(String("success.html"));
}

void Launcher::OnDownloadSpeedChanged(String file, float kbps) { EvaluateJavaScript(LauncherText::SpeedCall(file, kbps)); }

void Launcher::OnDownloadProgressChanged(String file, float progress) {
    EvaluateJavaScript(LauncherText::ProgressCall(file, progress));
}

void Launcher::OnDownloadFinished(const String &file, const String &outcome, int status) {
    EvaluateJavaScript(LauncherText::ResultCall(file, outcome, status));
}

void Launcher::DownloadFile(QString fileUrl) { K7DownloadManager::DownloadFile(ToEngine(fileUrl)); }

void Launcher::Pause(QString fileUrl) { K7DownloadManager::Pause(ToEngine(fileUrl)); }

bool Launcher::CheckOnline() {
    Platform *platform = Platform::GetInstance();
    return platform != nullptr && platform->IsOnline();
}

void Launcher::Launch(QString exeFile) {
    const String program = ToEngine(exeFile);
    const char *running = GameEngine::GetExecutablePath();
    const String name = program.FileName();
    if (!name.empty() && name == String(running != nullptr ? running : "").FileName()) {
        mbLaunchGame = true;
    } else {
        mbLaunchGame = false;
        // Started directly, never through a shell; whether it started is not the launcher's
        // business (it closes either way).
        if (program.empty() || !QProcess::startDetached(exeFile, QStringList(), LauncherTextToQt(program.Directory())))
            ConsoleOut(0) << "The launcher could not start \"" << program << "\"\n";
    }
    CloseWindow();
}

void Launcher::LoadURL(QString url) { LoadLocalPage(ToEngine(url)); }

void Launcher::BrowseTo(QString url) {
    if (Platform *platform = Platform::GetInstance())
        platform->OpenURL(ToEngine(url));
}
