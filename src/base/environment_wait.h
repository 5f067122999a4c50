#pragma once
// Waits that tests shorten from the environment, for clients they run as programs as well as
// in process. A variable that is unset, or not a whole number of milliseconds, leaves the
// default.
#include <chrono>

namespace zandrel {

std::chrono::milliseconds wait_from_environment(const char* name,
                                                std::chrono::milliseconds fallback);

}  // namespace zandrel
