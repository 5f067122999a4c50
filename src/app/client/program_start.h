#pragma once
// What both programs do before they build a client: the mode chosen by the first words, the
// version line, the way to the headless program, the log, the client's options and the hold on
// the data folder, with the hand-over to a client already running on it.
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/client/instance_lock.h"
#include "settings/settings.h"

namespace zandrel {

enum class ProgramMode { window, headless, ctl, version };

// The command line as both programs read it, the program named "zandrel" whatever its file.
std::vector<std::string> program_arguments(int argc, char** argv);

// `ctl` as the first word, `--version` or `--headless` anywhere among the options.
ProgramMode program_mode(const std::vector<std::string>& args);
// The arguments without `--headless`, for the command line both programs share (--server,
// --server-port, --client-port, --help).
std::vector<std::string> client_arguments(const std::vector<std::string>& args);
// What both programs do before they build a client: the log, the client's options and the hold
// on the data folder (the working directory), kept for as long as this lives. Where no client
// is to be built (the help or an error was printed, or the client already running on the folder
// was told), the exit status.
class ClientStart {
  public:
    explicit ClientStart(const std::vector<std::string>& args);
    std::optional<int> exit_status() const { return exit_status_; }
    const CommandLine& command_line() const { return command_line_; }

  private:
    CommandLine command_line_;
    std::optional<InstanceLock> lock_;
    std::optional<int> exit_status_;
};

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
