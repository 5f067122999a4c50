/*
 * Reads a wait in milliseconds from an environment variable, or gives the caller's fallback.
 */
#include "base/environment_wait.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zandrel {

std::chrono::milliseconds wait_from_environment(const char* name,
                                                std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const std::string_view value(text);
    int ms = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // The whole text must be a number: "250ms" and " 250" give the fallback, as do negative values
    // and ones too large for int, while "0" is accepted.
    if (error != std::errc() || end != value.data() + value.size() || ms < 0) return fallback;
    return std::chrono::milliseconds(ms);
}

}  // namespace zandrel
