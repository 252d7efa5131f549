// Launcher: the window before (and after) the game. A fixed 1020 x 760 window titled with the
// game window's name, centred on its screen (scaled down with its page to fit a smaller one),
// shows the local page "index.html" of the game data's "Launcher" folder in a web view; the
// page's scripts reach the engine through one page object, "KRVLauncherObject": start the game
// or another program (Launch), run Lua and get its results (ExecuteLua, with "luaResult(...)"
// called back in the page), test whether the machine is online, open addresses in the browser,
// load further local pages, download files resumably (K7DownloadManager.h, with speed,
// progress and the end called back as "UpdateDownloadSpeed( 'file', kbps )",
// "UpdateDownloadProgress( 'file', fraction )" and "UpdateDownloadResult( 'file', 'outcome',
// status )") and read a social network's login token.
//
// The engine runs Go(2) during its start, where a false answer stops the start, and Go(4) during
// its shutdown; the whole launcher lives inside one Go, which runs a Qt event loop until the
// window closes. The page learns the mode from the read-only property mMode.
//
// Sound behaviour where the reference was unsafe: the views show only the launcher folder's own
// pages, and only they get the page object; every web address a page goes to opens in the
// system's browser instead (the web engine is not fit for content from outside), so no outside
// page can run Lua or start programs; every text put into a page call is a script string
// literal; a missing or empty "index.html" answers true at once (the game starts) instead of
// waiting for a window that never comes; SIGINT or SIGTERM while the window shows closes it
// (RequestClose).
//
// Invariants: everything but RequestClose runs on the main thread, inside Go's event loop; the
// cookie jar outlives every view of its launcher; at most one launcher runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtWebKitWidgets/QWebView>

#include "Core/String.h"

class QEventLoop;
class QNetworkCookieJar;

class Launcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mAccessToken READ GetAccessToken)
    Q_PROPERTY(QString mExpiresIn READ GetExpiresIn)
    Q_PROPERTY(int mMode READ GetMode)
public:
    // The social network whose login the page may run: its main site and graph host (plain web
    // scheme), its login host (secure scheme), and the domain of the "locale" cookie. The home
    // address is the main site's.
    struct SocialNetwork {
        String mMainSite;
        String mLoginHost;
        String mGraphHost;
        String mCookieDomain;
    };
    static void SetSocialNetwork(const SocialNetwork &network);
    static const SocialNetwork &GetSocialNetwork();

    // The launcher's run: shows "index.html" of the launcher folder and answers, once the
    // window closed, whether the game is to start. True at once when there is no page to show.
    static bool Go(int iMode);
    // What the engine calls (InstallLauncher): Go, unless KRV_NO_LAUNCHER=1 is set or there is
    // no display to show a window on (Qt's off-screen platform), which start the game straight.
    static bool GoFromEngine(int iMode);
    // Safe from any thread: closes the running launcher's window (answering false), or makes the
    // next Go answer false at once; the quit signals call it.
    static void RequestClose();
    // Forgets an earlier RequestClose (tests).
    static void ClearCloseRequest();
    // The launcher of the running Go (null when none runs).
    static Launcher *GetRunning();

    // `folder` is the launcher folder's disk path ending with a separator.
    Launcher(const String &folder, int iMode);
    ~Launcher() override;
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    QString GetAccessToken() const { return mAccessToken; }
    QString GetExpiresIn() const { return mExpiresIn; }
    int GetMode() const { return mMode; }
    bool GetLaunchGame() const { return mbLaunchGame; }
    QWebView *GetView() const { return mpWebView; }
    QNetworkCookieJar *GetCookieJar() const { return mpCookieJar; }
    const String &GetBaseUrl() const { return mBaseUrl; }
    // Evaluates script in the current view's main frame (nothing without one).
    void EvaluateJavaScript(const String &script);
    // Whether the current view's page holds the page object now.
    bool HasPageObject();

public slots:
    void OnSetTitle(QString title);
    void OnWindowObjectCleared();
    QString ExecuteLua(QString val, bool callback);
    void OnLinkClicked(QUrl url);
    void OnUrlChanged(QUrl url);
    void OnDownloadSpeedChanged(String file, float kbps);
    void OnDownloadProgressChanged(String file, float progress);
    void DownloadFile(QString fileUrl);
    void Pause(QString fileUrl);
    bool CheckOnline();
    void Launch(QString exeFile);
    void LoadURL(QString url);
    void BrowseTo(QString url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateWebView();
    void SetUpWebView(QWebView *view);
    void AddPageObject();
    void LoadLocalPage(const String &name);
    // Whether the current view shows a page of the launcher folder.
    bool IsLocalPage();
    // Whether an address is a page of the launcher folder (or the blank page before one).
    bool IsInFolder(const QUrl &url) const;
    void OnDownloadFinished(const String &file, const String &outcome, int status);
    // Row 1 of the routing: the login token in the fragment; true when it was there.
    bool CaptureToken(const QUrl &url);
    void CloseWindow();
    // The full Lua collection that follows the page's Lua (deferred to the event loop).
    void CollectNow();
    static void DrainWebKitTimers();
    // Ends Go's event loop.
    void EndLoop();

    String mBaseUrl;
    QPointer<QWebView> mpWebView;
    int mMode = 0;
    bool mbLaunchGame = false;
    QString mAccessToken;
    QString mExpiresIn;
    QNetworkCookieJar *mpCookieJar = nullptr;
    // The launcher folder as a file address (ends with '/'), and whether the current view was
    // made for a local page.
    QUrl mFolderUrl;
    bool mbLocalView = false;
    QEventLoop *mpLoop = nullptr;
    bool mbCollectPending = false;
    QList<QPointer<QWebView>> mOldViews;

    friend class LauncherRun;
    friend class LauncherWebPage;
};

// Puts Launcher::GoFromEngine into the engine's table of subsystem entries.
void InstallLauncher();
