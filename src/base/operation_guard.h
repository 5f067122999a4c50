#pragma once
// The edge of an operation that the event loop runs (a slot, a timer, a queued closure): what
// goes wrong inside is logged once and handed back for the user, and never reaches the loop,
// since no failure after start-up may end the client.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zandrel {

// Logs "Error in {operation}: {e}" at ERROR and returns that text.
std::string report_failure(std::string_view operation, std::exception_ptr failure);

// Runs fn; a failure is logged once and its text returned.
template <typename Fn>
std::optional<std::string> run_guarded(std::string_view operation, Fn&& fn) {
    try {
        std::forward<Fn>(fn)();
        return std::nullopt;
    } catch (...) {
        return report_failure(operation, std::current_exception());
    }
}

// fn as a closure for a timer or a queued call, under run_guarded.
template <typename Fn>
auto guarded(std::string operation, Fn fn) {
    return [operation = std::move(operation), fn = std::move(fn)]() mutable {
        run_guarded(operation, fn);
    };
}

}  // namespace zandrel
