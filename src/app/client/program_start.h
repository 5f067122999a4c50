#pragma once
// What both programs decide before the client's own options: the mode chosen by the first
// words, the version line, the way to the headless program, and the hand-over to a client
// already running on the data folder.
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "core/settings.h"

namespace zandrel {

enum class ProgramMode { window, headless, ctl, version };

// `ctl` as the first word, `--version` or `--headless` anywhere among the options.
ProgramMode program_mode(const std::vector<std::string>& args);
// The arguments without `--headless`, for the original command line.
std::vector<std::string> client_arguments(const std::vector<std::string>& args);
// The client's options (without `--headless`), or the exit status once the help or the error
// is printed.
std::variant<CommandLine, int> client_command_line(const std::vector<std::string>& args);
// Prints the start-up failure as the program always has; returns the exit status, 1.
int report_start_failure(const std::exception& e);

// Prints "zandrel 1.2.3"; returns the exit status, 0.
int print_version();

// The headless program: beside this one (the build tree), else in ../libexec/zandrel (an
// installation). Empty when neither exists.
std::string headless_program_path();

// For a second start on a data folder that another client holds ("" is the working
// directory): asks the running client to raise its window (a headless one has none), prints a
// line saying so and returns the exit status, 0.
int hand_over_to_running_client(const std::string& folder);

}  // namespace zandrel
