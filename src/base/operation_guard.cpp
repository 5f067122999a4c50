#include "base/operation_guard.h"

#include <fmt/format.h>

#include "base/app_log.h"

namespace zandrel {

std::string report_failure(std::string_view operation, std::exception_ptr failure) {
    std::string why = "unknown error";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    std::string line = fmt::format("Error in {}: {}", operation, why);
    // Logging itself must not throw out of an edge.
    try {
        log::error(line);
    } catch (...) {
    }
    return line;
}

}  // namespace zandrel
