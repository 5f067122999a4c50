/*
 * Turns argv into a program mode and carries a client start up to the point where a client can be
 * built. ClientStart runs in a fixed order, log, options, then folder lock, and a set exit status
 * means the caller must stop there. The lock lives in a member, so the folder stays held until the
 * ClientStart is destroyed.
 */
#include "app/client/program_start.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <typeinfo>

#include "app/client/command_line.h"
#include "app/client/control_client.h"
#include "base/app_log.h"
#include "zandrel_version.h"

namespace zandrel {
namespace {

// The client's options (without `--headless`), or the exit status once the help or the error
// is printed.
std::variant<CommandLine, int> client_command_line(const std::vector<std::string>& args) {
    const auto parsed = parse_command_line(client_arguments(args));
    if (const auto* help = std::get_if<CommandLineHelp>(&parsed)) {
        std::fputs(help->text.c_str(), stdout);
        return 0;
    }
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
        std::fputs(error->text.c_str(), stderr);
        return 2;
    }
    return std::get<CommandLine>(parsed);
}

}  // namespace

ProgramMode program_mode(const std::vector<std::string>& args) {
    // Only the first word after the program name selects ctl, and it is tested first, so "ctl
    // --version" is still ctl.
    if (args.size() > 1 && args[1] == "ctl") return ProgramMode::ctl;
    const auto has = [&](const char* word) {
        // The search skips the program name; the empty check keeps begin() + 1 from passing the
        // end.
        return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), word) != args.end();
    };
    if (has("--version")) return ProgramMode::version;
    if (has("--headless")) return ProgramMode::headless;
    return ProgramMode::window;
}

std::vector<std::string> client_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    // Index 0 is the program name and is kept whatever it says.
    for (std::size_t i = 0; i < args.size(); ++i)
        if (i == 0 || args[i] != "--headless") out.push_back(args[i]);
    return out;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (!args.empty()) args[0] = "zandrel";
    return args;
}

ClientStart::ClientStart(const std::vector<std::string>& args) {
    // The log comes first because taking the lock may write to it.
    log::configure("p2p_client.log");
    auto parsed = client_command_line(args);
    if (const int* status = std::get_if<int>(&parsed)) {
        exit_status_ = *status;
        return;
    }
    command_line_ = std::move(std::get<CommandLine>(parsed));
    // Built in place, as an InstanceLock can't be copied. A lock that could not be made is not
    // busy, so the start goes on.
    if (lock_.emplace("").busy()) exit_status_ = hand_over_to_running_client("");
}

int report_start_failure(const std::exception& e) {
    std::printf("Error starting client: %s\n", e.what());
    std::fflush(stdout);
    // typeid on the reference names the thrown type, not std::exception.
    std::fprintf(stderr, "Traceback: %s: %s\n", typeid(e).name(), e.what());
    return 1;
}

int print_version() {
    std::puts("zandrel " ZANDREL_VERSION);
    return 0;
}

std::string headless_program_path() {
    std::error_code ec;
    // The link leads to the running binary itself, however the program was invoked.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto dir = self.parent_path();
    // The first executable candidate wins; "/usr/bin/../libexec/zandrel/zandrel-headless" is
    // returned as "/usr/libexec/zandrel/zandrel-headless".
    for (const auto& candidate :
         {dir / "zandrel-headless", dir / ".." / "libexec" / "zandrel" / "zandrel-headless"})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
    return {};
}

int hand_over_to_running_client(const std::string& folder) {
    std::string error;
    const auto reply = control_request(folder, "raise", {}, 5000, &error);
    // No reply, or one without a true "ok", selects the plainer line; the status is 0 either way.
    if (reply && reply->value("ok", false))
        std::puts("Zandrel is already running on this data folder; its window was raised");
    else
        std::puts("Zandrel is already running on this data folder");
    std::fflush(stdout);
    return 0;
}

}  // namespace zandrel
