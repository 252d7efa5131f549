// The launcher targets' seeds: the demo launcher's own pages (and one cut by a zero byte, one
// with trailing line ends) for the page-text step, and addresses of each kind the name step
// tells apart for the download names.
#include <string>

#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

void LauncherSeeds(const std::string &root) {
    const std::string index = ReadSource(root + "/demo/launcher/index.html");
    Put("launcher_page", "index.html", index);
    Put("launcher_page", "success.html", ReadSource(root + "/demo/launcher/success.html"));
    Put("launcher_page", "cut_at_zero.html", index.substr(0, 64) + std::string(1, '\0') + index.substr(64));
    Put("launcher_page", "line_ends.html", "<p>a</p>\r\n\n\r\r\n");
    const char *addresses[] = {
        "http://127.0.0.1:8000/extras.qvarch",
        "http://127.0.0.1:8000/dir/extras.qvarch?token=1&x=/y#part",
        "http://127.0.0.1:8000/",
        "http://127.0.0.1:8000/..",
        "http://host/a\\b/c.zip",
        "https://host/%2e%2e",
    };
    int n = 0;
    for (const char *address : addresses)
        Put("download_name", "address_" + std::to_string(n++), address);
}

} // namespace fuzz_seeds
