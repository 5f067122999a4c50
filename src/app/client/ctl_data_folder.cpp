/*
 * Splits the words after ctl into a data folder and the rest, and looks for a default folder only
 * when none was given. Scanning stops at the first word without a leading --, so {"--json",
 * "--data", "/d", "say", "--data"} gives the folder /d and the words --json, say, --data.
 */
#include "app/client/ctl_data_folder.h"

#include <unistd.h>

#include <cstdlib>

#include "app/client/control_server.h"

namespace zandrel {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string default_folder() {
    if (const std::string home = environment("ZANDREL_HOME"); !home.empty()) return home;
    if (::access(control_socket_name, F_OK) == 0) return "";
    const std::string user_home = environment("HOME");
    return user_home.empty() ? "" : user_home + "/.local/share/zandrel";
}

}  // namespace

CtlTarget ctl_target(const std::vector<std::string>& words) {
    CtlTarget target;
    bool given = false;
    std::size_t i = 0;
    // Options come before the command; the command's own words are left alone.
    for (; i < words.size() && words[i].rfind("--", 0) == 0; ++i) {
        const std::string& word = words[i];
        if (word.rfind("--data=", 0) == 0) {
            target.folder = word.substr(7);
            given = true;
        } else if (word == "--data" && i + 1 < words.size()) {
            target.folder = words[++i];
            given = true;
        } else {
            target.words.push_back(word);
        }
    }
    target.words.insert(target.words.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.end());
    // The flag is tested, not an empty folder, since --data= names the working directory.
    if (!given) target.folder = default_folder();
    return target;
}

}  // namespace zandrel
