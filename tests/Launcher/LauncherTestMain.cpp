// The launcher tests' process: Qt and QtWebKit keep allocations (fonts, platform plugins, the
// script engine's heaps, the network's caches) until the process ends; under the leak checker
// of the sanitized build those are not the launcher's leaks.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\nleak:libqoffscreen.so\nleak:libqxcb.so\n"
           "leak:libdbus-1.so\nleak:libQt5WebKit.so\nleak:libQt5WebKitWidgets.so\nleak:libQt5Network.so\n"
           "leak:libfontconfig.so\nleak:libicuuc.so\n";
}
