// The players' locales that tests run the engine under (a decimal comma, a Turkish 'i', Latin-1),
// made with localedef when the machine does not have them: a machine of its own needs none of
// them, and Debian's "locales" package provides their sources. The made locales go to one folder
// of the build tree, shared by every test program under a lock, and a program that should use
// them gets LOCPATH naming that folder.
#pragma once

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "tests/Platform/ChildProcess.h"

namespace locale_test {

// The locale's parts for localedef: "de_DE.UTF-8" is the source "de_DE" in the charmap "UTF-8",
// "de_DE.ISO-8859-1" the same source in Latin-1.
inline bool SplitLocaleName(const std::string &name, std::string &source, std::string &charmap) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size())
        return false;
    source = name.substr(0, dot);
    charmap = name.substr(dot + 1);
    return true;
}

// Whether the C library loads the locale from the system's own locales. (Asked only of those: the
// C library remembers a locale it did not find in a folder for the rest of the process, so the
// made ones are asked for only once they are there.)
inline bool SystemHasLocale(const std::string &name) {
    const char *before = std::getenv("LOCPATH");
    const std::string saved = before != nullptr ? before : "";
    unsetenv("LOCPATH");
    locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (before != nullptr)
        setenv("LOCPATH", saved.c_str(), 1);
    if (locale == static_cast<locale_t>(nullptr))
        return false;
    freelocale(locale);
    return true;
}

// Makes the locales available and answers the LOCPATH a program needs for them: empty when the
// system has them all, else the build tree's folder of made locales. Sets `problem` and answers
// empty when one cannot be made (its sources or localedef missing).
inline std::string EnsureLocales(std::initializer_list<const char *> names, std::string &problem) {
    problem.clear();
    bool systemHasAll = true;
    for (const char *name : names)
        systemHasAll = systemHasAll && SystemHasLocale(name);
    if (systemHasAll)
        return std::string();
    const std::string folder = std::string(ENGINE_BINARY_DIR) + "/test-locales";
    mkdir(folder.c_str(), 0755);
    // One test program at a time makes them; the others wait and find them made.
    const int lock = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        problem = "cannot lock " + folder + "/.lock";
        if (lock >= 0)
            close(lock);
        return std::string();
    }
    for (const char *name : names) {
        // A locale's folder is there only once localedef wrote it whole: it writes into a folder
        // of its own, renamed into place after.
        const std::string made = folder + "/" + name;
        struct stat info;
        if (stat(made.c_str(), &info) == 0)
            continue;
        std::string source, charmap;
        if (!SplitLocaleName(name, source, charmap)) {
            problem = std::string("not a locale name with a charmap: ") + name;
            break;
        }
        const std::string staged = made + ".making";
        const std::string log = made + ".log";
        platform_test::ChildOptions options;
        options.outputFile = log;
        platform_test::RunChild({"/bin/rm", "-rf", staged});
        // localedef answers 1 for warnings (the Latin-1 charmap lacks characters the source
        // names) and still writes the locale; 2 and more are errors.
        const int status = platform_test::RunChild({"/usr/bin/localedef", "-i", source, "-f", charmap, staged}, options);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1 || stat((staged + "/LC_CTYPE").c_str(), &info) != 0 ||
            rename(staged.c_str(), made.c_str()) != 0) {
            problem = std::string("localedef could not make ") + name + " in " + folder + " (is Debian's \"locales\" " +
                      "package installed?); see " + log;
            break;
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return problem.empty() ? folder : std::string();
}

// While it lives, this process runs in the locale `name` for `category` (LC_ALL, or LC_NUMERIC
// alone); the "C" locale comes back afterwards. `locales` is what EnsureLocales
// answered.
class ProcessLocale {
public:
    ProcessLocale(int category, const char *name, const std::string &locales) : mCategory(category) {
        if (!locales.empty())
            setenv("LOCPATH", locales.c_str(), 1);
        mbSet = setlocale(category, name) != nullptr;
        if (!locales.empty())
            unsetenv("LOCPATH");
    }
    ~ProcessLocale() { setlocale(mCategory, "C"); }
    ProcessLocale(const ProcessLocale &) = delete;
    ProcessLocale &operator=(const ProcessLocale &) = delete;
    bool IsSet() const { return mbSet; }

private:
    int mCategory;
    bool mbSet = false;
};

} // namespace locale_test
