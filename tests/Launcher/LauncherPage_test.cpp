// The launcher window under Qt's off-screen platform on a temporary game: the page object's Lua
// with its call back into the page, Launch and the window's close deciding Go's answer, the
// routing of addresses on the example social network, outside addresses sent to the browser and
// never shown, the window's title, the locale cookie from the game language, pages that cannot be
// shown, the page's Lua before the engine is up, and a second Qt application object (the
// engine's restart) showing it again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QMouseEvent>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "GameApp/GameEngine.h"
#include "Language/LocalizeInfo.h"
#include "Launcher/K7DownloadManager.h"
#include "Script/Lua/lua.h"
#include "tests/Launcher/LauncherFixture.h"

using namespace launcher_test;

namespace {

int CountLines(gameapp_test::ConsoleRecorder &console, const std::string &fragment) {
    int count = 0;
    for (const auto &line : console.Get())
        count += line.text.find(fragment) != std::string::npos ? 1 : 0;
    return count;
}

int PushTestVector(lua_State *L) {
    const Vector3 value(1.0f, 2.0f, 3.0f);
    ScriptManager::PushValue(L, &value, GetMetaClassDescription<Vector3>());
    return 1;
}
const ScriptFunctionRecord kTestRecords[] = {{"TestVector", &PushTestVector}};
const ScriptFunctionList kTestFunctions = {kTestRecords, 1};

class LauncherPage : public LauncherFixture {};

// A press and release of the left button on the middle of an element of the page, as the player
// clicks (the page's pixels are the view's times its zoom).
void Click(Launcher &launcher, const std::string &id) {
    const QVariant rect = launcher.GetView()->page()->mainFrame()->evaluateJavaScript(QString::fromStdString(
        "(function () { var r = document.getElementById('" + id + "').getBoundingClientRect();"
        " return [r.left + r.width / 2, r.top + r.height / 2]; })()"));
    const QVariantList centre = rect.toList();
    ASSERT_EQ(centre.size(), 2) << id;
    const double zoom = launcher.GetView()->zoomFactor();
    const QPointF at(centre[0].toDouble() * zoom, centre[1].toDouble() * zoom);
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(launcher.GetView(), &press);
    QCoreApplication::sendEvent(launcher.GetView(), &release);
}

TEST_F(LauncherPage, LuaRunsFromThePageAndItsResultsComeBack) {
    ScriptManager::AddFunctionList(&kTestFunctions);
    auto launcher = Make();
    ASSERT_NE(launcher->GetView(), nullptr);
    ASSERT_TRUE(launcher->HasPageObject());
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.ExecuteLua('return 1,%202', true)").toString(), QString("1"));
    EXPECT_EQ(Calls(*launcher), "[\"1\",\"2\"]");
    // A full collection follows, once the page's script is back in the event loop.
    EXPECT_TRUE(PumpUntil([&] { return Logged("Forcing full Lua garbage collection"); }));
    // Nothing returned: luaResult with no argument, the empty text back.
    Js(*launcher, "calls = []");
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.ExecuteLua('x = 1', true)").toString(), QString(""));
    EXPECT_EQ(Calls(*launcher), "[]");
    Js(*launcher, "calls = []");
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.ExecuteLua('return (', true)").toString(), QString("FAILED"));
    EXPECT_EQ(Calls(*launcher), "[\"FAILED\"]");
    Js(*launcher, "calls = []");
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.ExecuteLua('return TestVector()', true)").toString(),
              QString("1.000000,2.000000,3.000000"));
    EXPECT_EQ(Calls(*launcher), "[\"1.000000,2.000000,3.000000\"]");
    // Only %20 is decoded; without the call back the page hears nothing.
    Js(*launcher, "calls = []");
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.ExecuteLua('return \"a%2Cb\"', false)").toString(), QString("a%2Cb"));
    EXPECT_EQ(Calls(*launcher), "");
    // Quotes, line ends and bytes that are no UTF-8 arrive as they were, as texts.
    Js(*launcher, "calls = []");
    Js(*launcher, "KRVLauncherObject.ExecuteLua('return \"q\\\\\"\\\\n</script>\", \"\\\\255\"', true)");
    EXPECT_EQ(Js(*launcher, "calls.length").toInt(), 1);
    EXPECT_EQ(Js(*launcher, "JSON.parse(calls[0])[0]").toString(), QString("q\"\n</script>"));
    EXPECT_EQ(Js(*launcher, "JSON.parse(calls[0])[1]").toString(), QString(QChar(0xFFFD)));
    EXPECT_FALSE(launcher->GetLaunchGame());
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.mMode").toInt(), 2);
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.mAccessToken").toString(), QString("-1"));
    ScriptManager::RemoveFunctionList(&kTestFunctions);
}

TEST_F(LauncherPage, BadTextsInEverySlotAreHandledAsTexts) {
    auto launcher = Make();
    const std::string texts[] = {"''", "'" + std::string(65536, 'x') + "'", "'\\xff\\xfe\\u0000'", "'%20%20'"};
    for (const std::string &text : texts) {
        for (const char *slot : {"ExecuteLua(%s, true)", "DownloadFile(%s)", "Pause(%s)", "LoadURL(%s)",
                                 "OnSetTitle(%s)", "BrowseTo(%s)"}) {
            std::string call = "KRVLauncherObject." + std::string(slot);
            call.replace(call.find("%s"), 2, text);
            Js(*launcher, call);
        }
    }
    // Nothing started a download or changed the page; the window is still the index.
    EXPECT_EQ(K7DownloadManager::GetInstance()->GetDownloadCount(), 0);
    EXPECT_EQ(PageName(*launcher), "index.html");
}

TEST_F(LauncherPage, LaunchingThisGameFromAnotherFolderAnswersTrue) {
    GameEngine::SetExecutablePath(mTree.Disk("bin/krv").c_str());
    const bool launch = RunGo(2, [](Launcher &launcher) { Js(launcher, "KRVLauncherObject.Launch('/elsewhere/krv')"); });
    EXPECT_TRUE(launch);
    EXPECT_EQ(Launcher::GetRunning(), nullptr);
}

TEST_F(LauncherPage, LaunchingAnotherProgramStartsItAndAnswersFalse) {
    // A program named like the game but in other letter case is another program.
    mTree.MakeFolder("other");
    const std::string program = mTree.Disk("other/KRV");
    const std::string marker = mTree.Disk("other/started");
    WriteFile(program, "#!/bin/sh\ntouch '" + marker + "'\n");
    chmod(program.c_str(), 0755);
    const bool launch = RunGo(2, [&](Launcher &launcher) { Js(launcher, "KRVLauncherObject.Launch('" + program + "')"); });
    EXPECT_FALSE(launch);
    EXPECT_TRUE(PumpUntil([&] { return access(marker.c_str(), F_OK) == 0; })) << "the program ran";
    // An empty name starts nothing and closes the window.
    EXPECT_FALSE(RunGo(2, [](Launcher &launcher) { Js(launcher, "KRVLauncherObject.Launch('')"); }));
}

TEST_F(LauncherPage, ClosingTheWindowAnswersFalse) {
    EXPECT_FALSE(RunGo(2, [](Launcher &launcher) { launcher.GetView()->close(); }));
    // So does a quit signal while it shows, and one before it shows keeps it shut.
    EXPECT_FALSE(RunGo(2, [](Launcher &) { Launcher::RequestClose(); }));
    EXPECT_FALSE(Launcher::Go(2));
}

TEST_F(LauncherPage, AMissingOrEmptyStartPageStartsTheGameAtOnce) {
    Mount();
    const std::string cases[] = {"", std::string("\0<html>", 7), "\r\n\n"};
    for (const std::string &bytes : cases) {
        WritePage("index.html", bytes);
        EXPECT_TRUE(Launcher::Go(2));
    }
    ASSERT_EQ(unlink((LauncherFolder() + "index.html").c_str()), 0);
    EXPECT_TRUE(Launcher::Go(2));
    EXPECT_TRUE(Launcher::Go(4));
    // A page cut at a zero byte shows what came before it.
    WritePage("index.html", std::string("<html><body>before</body></html>\0after", 38));
    EXPECT_FALSE(RunGo(2, [](Launcher &launcher) {
        EXPECT_EQ(Js(launcher, "document.body.textContent").toString(), QString("before"));
        launcher.GetView()->close();
    }));
}

TEST_F(LauncherPage, TheEngineStartsStraightWithoutADisplayOrWhenToldTo) {
    Mount();
    const char *before = std::getenv("KRV_NO_LAUNCHER");
    const std::string kept = before != nullptr ? before : "";
    unsetenv("KRV_NO_LAUNCHER");
    // Qt's off-screen platform: nobody could press Play.
    EXPECT_TRUE(Launcher::GoFromEngine(2));
    EXPECT_TRUE(Logged("No display to show the launcher on"));
    EXPECT_TRUE(Launcher::GoFromEngine(4));
    EXPECT_EQ(CountLines(mConsole, "No display to show the launcher on"), 1) << "said once, before the game";
    setenv("KRV_NO_LAUNCHER", "1", 1);
    EXPECT_TRUE(Launcher::GoFromEngine(2));
    EXPECT_EQ(CountLines(mConsole, "No display to show the launcher on"), 1);
    if (before != nullptr)
        setenv("KRV_NO_LAUNCHER", kept.c_str(), 1);
    else
        unsetenv("KRV_NO_LAUNCHER");
}

TEST_F(LauncherPage, AddressesAreRoutedOnTheSocialNetworksPatterns) {
    auto launcher = Make();
    // Row 1: the token, greedy up to the last "&expires_in=".
    launcher->OnLinkClicked(QUrl("http://social.example/connect/login_success.html#access_token=a&expires_in=1&expires_in=2"));
    EXPECT_EQ(launcher->GetAccessToken(), QString("a&expires_in=1"));
    EXPECT_EQ(launcher->GetExpiresIn(), QString("2"));
    EXPECT_EQ(PageName(*launcher), "success.html");
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.mAccessToken").toString(), QString("a&expires_in=1"));

    const struct {
        const char *address;
        const char *page;    // the page shown afterwards
        const char *browsed; // what the browser was asked to open ("" none)
    } rows[] = {
        {"page2.html", "page2.html", ""},                                               // row 7
        {"http://graph.social.example/me?x=1", "page2.html", ""},                      // row 2
        {"http://social.example/logout.php?next=1", "success.html", ""},               // row 3
        {"page2.html", "page2.html", ""},                                               //
        {"http://social.example/connect/login_success.html?error=denied", "success.html", ""}, // row 3
        {"http://social.example/r.php?ref=1", "success.html", "http://social.example"},      // row 4
        {"http://social.example/apps/application.php?id=2", "success.html", "http://social.example/apps/application.php?id=2"},
        {"https://login.social.example/reset.php", "success.html", "https://login.social.example/reset.php"},
        {"https://login.social.example/help/1", "success.html", "https://login.social.example/help/1"},
        {"https://news.social.example/today", "success.html", "https://news.social.example/today"}, // row 6
        {"missing.html", "success.html", ""}, // row 7, no such page: nothing changes
    };
    for (const auto &row : rows) {
        mpRecorder->mOpened.clear();
        launcher->OnLinkClicked(QUrl(row.address));
        EXPECT_EQ(PageName(*launcher), row.page) << row.address;
        if (row.browsed[0] != '\0') {
            ASSERT_EQ(mpRecorder->mOpened.size(), 1u) << row.address;
            EXPECT_EQ(mpRecorder->mOpened[0], row.browsed);
        } else {
            EXPECT_TRUE(mpRecorder->mOpened.empty()) << row.address;
        }
    }
    // LoadURL takes a local page name: a web address is no local page, so nothing changes.
    QWebView *view = launcher->GetView();
    launcher->LoadURL("http://x/y");
    EXPECT_EQ(launcher->GetView(), view);
    launcher->LoadURL("page2.html");
    EXPECT_EQ(PageName(*launcher), "page2.html");
    // A changed address applies row 1 and the login error only.
    launcher->OnUrlChanged(QUrl("http://social.example/r.php"));
    EXPECT_EQ(PageName(*launcher), "page2.html");
    EXPECT_TRUE(mpRecorder->mOpened.empty() || mpRecorder->mOpened.size() == 1u);
    launcher->OnUrlChanged(QUrl("http://social.example/connect/login_success.html?error=x"));
    EXPECT_EQ(PageName(*launcher), "success.html");
    launcher->OnUrlChanged(QUrl("http://x/#access_token=t&expires_in=9"));
    EXPECT_EQ(launcher->GetAccessToken(), QString("t"));
    EXPECT_EQ(launcher->GetExpiresIn(), QString("9"));
}

TEST_F(LauncherPage, OutsideAddressesOpenInTheBrowserAndTheViewKeepsItsOwnPages) {
    mTree.MakeFolder("served");
    WriteFile(mTree.Disk("served/remote.html"), "<html><body>remote</body></html>");
    DownloadServer server;
    ASSERT_TRUE(server.Start(mTree.Disk("served"), mTree.Disk("")));
    const std::string remote = server.Url("remote.html");
    WritePage("links.html", std::string("<html><head>") + kRecordingScript +
                                "<style>a { display: block; height: 40px; }</style></head><body>links" +
                                "<a id='out' href='" + remote + "?link'>out</a>" +
                                "<a id='window' target='_blank' href='" + remote + "?window'>window</a>" +
                                "<a id='own' href='page2.html'>own</a></body></html>");
    auto launcher = Make();
    ASSERT_TRUE(launcher->HasPageObject());
    const auto opened = [&](size_t count) { return PumpUntil([&] { return mpRecorder->mOpened.size() >= count; }); };
    // The page asks the launcher to follow a web address.
    launcher->OnLinkClicked(QUrl(QString::fromStdString(remote + "?asked")));
    ASSERT_TRUE(opened(1));
    EXPECT_EQ(mpRecorder->mOpened.back(), remote + "?asked");
    // The page sends itself there.
    Js(*launcher, "window.location.href = '" + remote + "?script'");
    ASSERT_TRUE(opened(2));
    EXPECT_EQ(mpRecorder->mOpened.back(), remote + "?script");
    // The player follows a link of the page, or one to a new window.
    launcher->LoadURL("links.html");
    Click(*launcher, "out");
    ASSERT_TRUE(opened(3));
    EXPECT_EQ(mpRecorder->mOpened.back(), remote + "?link");
    Click(*launcher, "window");
    ASSERT_TRUE(opened(4));
    EXPECT_EQ(mpRecorder->mOpened.back(), remote + "?window");
    // A frame inside the page would show the address in the view: refused, and not opened.
    Js(*launcher, "var f = document.createElement('iframe'); f.src = '" + remote + "?frame'; document.body.appendChild(f)");
    EXPECT_TRUE(PumpUntil([&] { return Logged("?frame\" is not shown"); }));
    EXPECT_EQ(mpRecorder->mOpened.size(), 4u);
    // Through all of it the view showed the launcher's page with its object; its own links stay in it.
    EXPECT_EQ(PageName(*launcher), "links.html");
    EXPECT_TRUE(launcher->HasPageObject());
    Click(*launcher, "own");
    ASSERT_TRUE(PumpUntil([&] { return PageName(*launcher) == "page2.html" && launcher->HasPageObject(); }));
    EXPECT_EQ(mpRecorder->mOpened.size(), 4u);
    EXPECT_TRUE(server.Requests().empty()) << "nothing outside was fetched";
}

TEST_F(LauncherPage, TheWindowIsTitledWithTheGameWindowsName) {
    Mount();
    {
        auto launcher = Make();
        EXPECT_EQ(launcher->GetView()->windowTitle().toStdString(), "Quorvel Games") << "no preferences yet";
    }
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Window Name"), String("The Courtyard Demo"));
    auto launcher = Make();
    EXPECT_EQ(launcher->GetView()->windowTitle().toStdString(), "The Courtyard Demo");
    launcher->LoadURL("page2.html");
    EXPECT_EQ(launcher->GetView()->windowTitle().toStdString(), "The Courtyard Demo") << "every view";
}

TEST_F(LauncherPage, TheLocaleCookieFollowsTheGameLanguage) {
    for (const char *language : {"french", "polish", "german"})
        mTree.MakeFolder(std::string("start/Pack/default/Localized/") + language);
    Mount();
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    const struct {
        const char *language;
        bool cookie;
        const char *value;
    } cases[] = {{"english", false, ""}, {"french", true, "fr_FR"}, {"polish", true, ""}, {"German", true, "de_DE"}};
    for (const auto &c : cases) {
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language"), String(c.language));
        auto launcher = Make();
        const QList<QNetworkCookie> cookies = launcher->GetCookieJar()->cookiesForUrl(QUrl("http://social.example/"));
        if (!c.cookie) {
            EXPECT_TRUE(cookies.isEmpty()) << c.language;
            continue;
        }
        ASSERT_EQ(cookies.size(), 1) << c.language;
        EXPECT_EQ(cookies[0].name(), QByteArray("locale"));
        EXPECT_EQ(cookies[0].value(), QByteArray(c.value)) << c.language;
        EXPECT_EQ(cookies[0].domain(), QString(".social.example"));
        EXPECT_EQ(cookies[0].path(), QString("/"));
        // Every view's network access shares the jar.
        EXPECT_EQ(launcher->GetView()->page()->networkAccessManager()->cookieJar(), launcher->GetCookieJar());
    }
    // A language without its folder is not the current one.
    GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language"), String("italian"));
    EXPECT_EQ(std::string(LocalizeInfo::GetCurrentLanguage().c_str()), "english");
}

TEST_F(LauncherPage, PageLuaBeforeTheEngineIsUpDoesNotCrash) {
    auto launcher = Make();
    for (const char *chunk : {"SceneOpen('courtyard')", "CursorHide(true)", "CursorHide(false)",
                              "RenderSetCurQualityLevel(9)", "return SceneOpen('x'), RenderSetCurQualityLevel(1)"})
        Js(*launcher, std::string("KRVLauncherObject.ExecuteLua(\"") + chunk + "\", true)");
    EXPECT_EQ(Js(*launcher, "KRVLauncherObject.ExecuteLua('return 7', false)").toString(), QString("7"));
}

TEST_F(LauncherPage, CheckOnlineAndBrowseToUseThePlatform) {
    auto launcher = Make();
    EXPECT_FALSE(Js(*launcher, "KRVLauncherObject.CheckOnline()").toBool());
    mpRecorder->mbOnline = true;
    EXPECT_TRUE(Js(*launcher, "KRVLauncherObject.CheckOnline()").toBool());
    Js(*launcher, "KRVLauncherObject.BrowseTo('http://example.org/a b')");
    ASSERT_EQ(mpRecorder->mOpened.size(), 1u);
    EXPECT_EQ(mpRecorder->mOpened[0], "http://example.org/a b");
    Js(*launcher, "KRVLauncherObject.OnSetTitle('T\\u00e9')");
    EXPECT_EQ(launcher->GetView()->windowTitle(), QString::fromUtf8("T\xC3\xA9"));
}

TEST_F(LauncherPage, ARestartShowsTheLauncherOnTheNewApplicationObject) {
    for (int turn = 0; turn < 2; ++turn) {
        if (turn == 1) {
            mpApp.reset();
            EXPECT_FALSE(K7DownloadManager::HasInstance()) << "the manager went with the application object";
            mpApp = std::make_unique<QtApp>();
        }
        bool shown = false;
        EXPECT_TRUE(RunGo(turn == 0 ? 2 : 4, [&](Launcher &launcher) {
            shown = launcher.GetView() != nullptr && launcher.GetView()->isVisible() && launcher.HasPageObject();
            // The page's timers run on the new object too (WebKit's timer survives the old one).
            Js(launcher, "setTimeout(function () { KRVLauncherObject.Launch('krv'); }, 10)");
        }));
        EXPECT_TRUE(shown) << "turn " << turn;
    }
}

TEST_F(LauncherPage, AWebKitTimerThatFellDueWithoutAnApplicationObjectDoesNotStallTheNextLauncher) {
    {
        // WebKit's timer fires at least once under a launcher.
        auto first = Make();
        Js(*first, "window.fired = false; setTimeout(function () { window.fired = true; }, 0)");
        ASSERT_TRUE(PumpUntil([&] { return Js(*first, "window.fired").toBool(); }));
    }
    // A page outside any launcher leaves a WebKit timer pending as the application object goes,
    // and it falls due before the next one is made.
    auto *keeper = new QWebPage();
    keeper->mainFrame()->evaluateJavaScript(QStringLiteral("setTimeout(function () {}, 200)"));
    mpApp.reset();
    usleep(600 * 1000);
    mpApp = std::make_unique<QtApp>();
    bool shown = false;
    EXPECT_TRUE(RunGo(2, [&](Launcher &launcher) {
        shown = launcher.HasPageObject();
        Js(launcher, "setTimeout(function () { KRVLauncherObject.Launch('krv'); }, 10)");
    })) << "the page's timer never fired";
    EXPECT_TRUE(shown);
    delete keeper;
}

} // namespace
