// The launcher's costs beside their yardsticks, in one run:
// - 64 MiB from tools/extras-server.py on 127.0.0.1 through K7DownloadManager (resumable: range
//   header, status check, partial file, rename) against a plain QNetworkAccessManager loop that
//   writes the same file; and the manager with a launcher page hearing every report (speed and
//   progress called into the page) against the manager alone.
// - ExecuteLua("return 1,2", true) from the page object against ScriptManager::ExecuteCommand
//   plus evaluateJavaScript of the same call text.
// Qt runs on its off-screen platform; the server is started once for the process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtWebKitWidgets/QWebFrame>
#include <QtWebKitWidgets/QWebPage>
#include <QtWebKitWidgets/QWebView>

#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Core/File/FileStore.h"
#include "Launcher/K7DownloadManager.h"
#include "Launcher/Launcher.h"
#include "Launcher/LauncherText.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Script/ScriptManager.h"
#include "tests/Launcher/LauncherTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr size_t kDownloadBytes = 64u << 20;

// The process's launcher world: a Qt application, a file system whose user folder and launcher
// pages are in a scratch folder, the server with its 64 MiB file, and one launcher.
struct World {
    std::string folder;
    std::unique_ptr<launcher_test::QtApp> app;
    FileSysBase fileSystem;
    DirectoryWin32 user;
    DirectoryWin32 pages;
    launcher_test::DownloadServer server;
    std::unique_ptr<Launcher> launcher;

    World() {
        ConsoleOut().SetThreshold(-1);
        char pattern[] = "/tmp/launcher_bench_XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        PlatformFolder::MakeDirectories((folder + "user").c_str());
        PlatformFolder::MakeDirectories((folder + "served").c_str());
        PlatformFolder::MakeDirectories((folder + "pages").c_str());
        std::string data(kDownloadBytes, '\0');
        std::mt19937 random(64);
        for (size_t i = 0; i < data.size(); i += 4)
            *reinterpret_cast<uint32_t *>(&data[i]) = random();
        launcher_test::WriteFile(folder + "served/big.bin", data);
        launcher_test::WriteFile(folder + "pages/index.html",
                                 "<html><head><script>var n = 0;"
                                 "function luaResult() { n++; }"
                                 "function UpdateDownloadSpeed(f, s) { n++; }"
                                 "function UpdateDownloadProgress(f, p) { n++; }</script></head><body></body></html>");
        app = std::make_unique<launcher_test::QtApp>();
        user.Initialize(String((folder + "user/").c_str()), false, 0);
        pages.Initialize(String((folder + "pages/").c_str()), false, 0);
        fileSystem.AddDirectory(&user, true);
        fileSystem.AddDirectory(&pages, false);
        fileSystem.SetRootDirectory(FileStore::eRootUser, &user);
        server.Start(folder + "served", folder);
    }
    ~World() {
        launcher.reset();
        server.Stop();
        PlatformFolder::RemoveTree(folder.c_str());
    }
    Launcher &GetLauncher() {
        if (launcher == nullptr)
            launcher = std::make_unique<Launcher>(String((folder + "pages/").c_str()), 2);
        return *launcher;
    }
    std::string Target() const { return folder + "user/big.bin"; }
};

// Made once and kept (Qt and WebKit are not taken down at exit); the server and the scratch
// folder go when the process ends.
World &GetWorld() {
    static World *sWorld = [] {
        bench_world::ReleaseHeldWorld(); // no other world's files beside this one's
        World *world = new World();
        std::atexit([] {
            GetWorld().server.Stop();
            PlatformFolder::RemoveTree(GetWorld().folder.c_str());
        });
        return world;
    }();
    return *sWorld;
}

void BM_DownloadPlainQt(benchmark::State &state) {
    World &world = GetWorld();
    QNetworkAccessManager network;
    for (auto _ : state) {
        QFile file(QString::fromStdString(world.Target()));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QString::fromStdString(world.server.Url("big.bin")))));
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
        launcher_test::PumpUntil([&] { return reply->isFinished(); });
        file.write(reply->readAll());
        file.close();
        delete reply;
        unlink(world.Target().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_DownloadPlainQt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void DownloadThroughManager(benchmark::State &state, bool page) {
    World &world = GetWorld();
    const String url(world.server.Url("big.bin").c_str());
    for (auto _ : state) {
        if (page)
            world.GetLauncher().DownloadFile(QString::fromUtf8(url.c_str()));
        else
            K7DownloadManager::DownloadFile(url);
        launcher_test::PumpUntil([] { return K7DownloadManager::GetInstance()->GetDownloadCount() == 0; });
        unlink(world.Target().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

void BM_DownloadManager(benchmark::State &state) {
    // The manager alone: no launcher hears its reports.
    GetWorld();
    DownloadThroughManager(state, false);
    SetAnchor(state, "BM_DownloadPlainQt/iterations:4/real_time");
}
BENCHMARK(BM_DownloadManager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_DownloadManagerWithPage(benchmark::State &state) {
    GetWorld().GetLauncher();
    DownloadThroughManager(state, true);
    SetAnchor(state, "BM_DownloadManager/iterations:4/real_time");
}
BENCHMARK(BM_DownloadManagerWithPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_ExecuteCommandAndEvaluate(benchmark::State &state) {
    Launcher &launcher = GetWorld().GetLauncher();
    QWebFrame *frame = launcher.GetView()->page()->mainFrame();
    for (auto _ : state) {
        DCArray<String> results = ScriptManager::ExecuteCommand(String("return 1,2"));
        frame->evaluateJavaScript(QString::fromUtf8(LauncherText::LuaResultCall(results).c_str()));
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_ExecuteCommandAndEvaluate)->Unit(benchmark::kMicrosecond);

void BM_ExecuteLua(benchmark::State &state) {
    Launcher &launcher = GetWorld().GetLauncher();
    for (auto _ : state)
        benchmark::DoNotOptimize(launcher.ExecuteLua(QStringLiteral("return 1,2"), true));
    SetAnchor(state, "BM_ExecuteCommandAndEvaluate");
}
BENCHMARK(BM_ExecuteLua)->Unit(benchmark::kMicrosecond);

} // namespace
