// The launcher's test fixture: an installed game in a temporary tree (the engine fixture of the
// application's tests) with "Launcher/" pages in its game data, a platform that records the
// addresses it is asked to open instead of starting a browser, the example social network, the
// script function library, and a Qt application object on the off-screen platform.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTimer>
#include <QVariant>
#include <QtWebKitWidgets/QWebFrame>
#include <QtWebKitWidgets/QWebPage>
#include <QtWebKitWidgets/QWebView>

#include "Launcher/Launcher.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/GameApp/GameAppTestSupport.h"
#include "tests/Launcher/LauncherTestSupport.h"

namespace launcher_test {

class RecordingPlatform : public Platform_PC {
public:
    bool IsOnline() override { return mbOnline; }
    void OpenURL(const String &url) override { mOpened.push_back(url.c_str()); }
    bool mbOnline = false;
    std::vector<std::string> mOpened;
};

// Records what the page is called with: luaResult's arguments as JSON, the reports as text.
constexpr const char *kRecordingScript =
    "<script>var calls = [];"
    "function luaResult() { calls.push(JSON.stringify(Array.prototype.slice.call(arguments))); }"
    "function UpdateDownloadSpeed(f, s) { calls.push('speed ' + f + ' ' + s); }"
    "function UpdateDownloadProgress(f, p) { calls.push('progress ' + f + ' ' + p); }"
    "function UpdateDownloadResult(f, o, s) { calls.push('result ' + f + ' ' + o + ' ' + s); }</script>";

class LauncherFixture : public gameapp_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        delete mpPlatform;
        mpRecorder = new RecordingPlatform();
        mpPlatform = mpRecorder;
        mpPlatform->SetDocumentsFolder(String(mTree.Disk("docs").c_str()));
        Platform::SetInstance(mpPlatform);
        Launcher::SetSocialNetwork({String("http://social.example"), String("https://login.social.example"),
                                    String("http://graph.social.example"), String(".social.example")});
        Launcher::ClearCloseRequest();
        InstallScriptFunctionLibrary();
        mpApp = std::make_unique<QtApp>();
        MakeGameData();
        mTree.MakeFolder("start/Pack/default/Launcher/images");
        WritePage("index.html", std::string("<html><head><title>index</title>") + kRecordingScript +
                                    "</head><body><h1>index</h1></body></html>\n\n");
        WritePage("success.html", std::string("<html><head>") + kRecordingScript + "</head><body>success</body></html>");
        WritePage("page2.html", std::string("<html><head>") + kRecordingScript + "</head><body>page2</body></html>");
    }

    void TearDown() override {
        Launcher::ClearCloseRequest();
        ScriptManager::Shutdown();
        mpApp.reset();
        if (mpMounted != nullptr) {
            mpFileSystem->RemoveDirectoryA(mpMounted);
            delete mpMounted;
            mpMounted = nullptr;
        }
        EngineFixture::TearDown();
    }

    void WritePage(const std::string &name, const std::string &bytes) {
        mTree.Write("start/Pack/default/Launcher/" + name, bytes);
    }
    std::string LauncherFolder() { return mTree.Disk("start/Pack/default/Launcher/"); }

    // The roots mounted as the start-up mounts them.
    void Mount() {
        if (!mbMounted) {
            MountAll();
            mbMounted = true;
        }
    }

    // A launcher made directly (as Go makes it), with its folder searched for the pages.
    std::unique_ptr<Launcher> Make(int mode = 2) {
        Mount();
        if (mpMounted == nullptr) {
            mpMounted = new DirectoryWin32();
            mpMounted->Initialize(String(LauncherFolder().c_str()), false, 0);
            mpFileSystem->AddDirectory(mpMounted, false);
        }
        return std::make_unique<Launcher>(String(LauncherFolder().c_str()), mode);
    }

    // Runs Go with `action` on the running launcher once its loop runs; a closing after two
    // minutes keeps a broken test from hanging (what a test waits for is the window closing).
    bool RunGo(int mode, const std::function<void(Launcher &)> &action) {
        Mount();
        QTimer::singleShot(0, [action] {
            if (Launcher *launcher = Launcher::GetRunning())
                action(*launcher);
        });
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [] { Launcher::RequestClose(); });
        safety.start(120000);
        return Launcher::Go(mode);
    }

    static QVariant Js(Launcher &launcher, const std::string &script) {
        return launcher.GetView()->page()->mainFrame()->evaluateJavaScript(QString::fromStdString(script));
    }
    static std::string Calls(Launcher &launcher) { return Js(launcher, "calls.join('|')").toString().toStdString(); }
    static std::string PageName(Launcher &launcher) {
        return launcher.GetView()->page()->mainFrame()->url().fileName().toStdString();
    }

    RecordingPlatform *mpRecorder = nullptr;
    std::unique_ptr<QtApp> mpApp;
    DirectoryWin32 *mpMounted = nullptr;
    bool mbMounted = false;
};

} // namespace launcher_test
