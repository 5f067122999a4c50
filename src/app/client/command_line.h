#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "settings/settings.h"

namespace zandrel {

struct CommandLineHelp {
    std::string text;  // usage and option help, for standard output, exit 0
};
struct CommandLineError {
    std::string text;  // usage and the error line, for standard error, exit 2
};

using CommandLineResult = std::variant<CommandLine, CommandLineHelp, CommandLineError>;

// Reads --server, --server-port and --client-port (unambiguous prefixes, "--opt=value" or
// "--opt value") and -h/--help.
CommandLineResult parse_command_line(const std::vector<std::string>& args);

std::string usage_text(const std::string& program);

}  // namespace zandrel
