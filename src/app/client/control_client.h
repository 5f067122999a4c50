#pragma once
// The other end of the control socket: one request to the client running on a data folder,
// and `zandrel ctl`, which prints the reply as a plain table or, with --json, as JSON.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "wire/message.h"

namespace zandrel {

// Sends one request to the control socket of the folder ("" is the working directory) and
// waits up to timeout_ms for the reply. Nothing, with the reason in *error, when no client
// answers there.
std::optional<wire::Json> control_request(const std::string& folder, const std::string& command,
                                          const std::vector<std::string>& arguments, int timeout_ms,
                                          std::string* error);

// `zandrel ctl [--json] COMMAND [ARGUMENT...]`, given the words after "ctl". Returns the exit
// status: 0 done, 1 refused or no client, 2 a usage error.
int run_ctl(const std::vector<std::string>& words, const std::string& folder, std::FILE* out,
            std::FILE* err);

// The reply's result as text: a table for lists, "name  value" lines for the status; every
// text in it with its control and bidirectional characters written out (base/visible_text.h),
// so that a peer's name cannot act on the terminal or forge a row. --json prints the reply as
// it came instead.
std::string format_reply(const std::string& command, const wire::Json& result);

}  // namespace zandrel
