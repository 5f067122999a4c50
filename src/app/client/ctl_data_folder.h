#pragma once
// Which client `zandrel ctl` talks to: the one of a data folder, found wherever ctl is started.
#include <string>
#include <vector>

namespace zandrel {

struct CtlTarget {
    std::string folder;              // the data folder; "" is the working directory
    std::vector<std::string> words;  // the words after "ctl", without --data and its folder
};

// The folder given with `--data FOLDER` (or `--data=FOLDER`) among the options before the
// command; else $ZANDREL_HOME; else the working directory when a client's control socket is
// there; else ~/.local/share/zandrel, where the package's wrapper and scripts/run start it.
// A --data without its folder stays among the words, for the usage error.
CtlTarget ctl_target(const std::vector<std::string>& words);

}  // namespace zandrel
