#pragma once
// The completion of a detached coroutine: what ended it by throwing is logged, once.
#include <exception>

#include "base/app_log.h"

namespace zandrel::hub {

inline void log_failure(const char* what, std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        log::error("{} failed: {}", what, x.what());
    }
}

}  // namespace zandrel::hub
