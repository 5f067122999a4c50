#pragma once
// Moves the running coroutine onto the given executor (a strand, to own its state).
#include <asio.hpp>

namespace zandrel::hub {

template <typename Executor>
auto resume_on(const Executor& executor) {
    return asio::post(asio::bind_executor(executor, asio::use_awaitable));
}

}  // namespace zandrel::hub
