#include "stream.h"

namespace zandrel::hub {

asio::awaitable<IoResult> Stream::read_some(asio::mutable_buffer buffer) {
    IoResult r;
    r.bytes = co_await socket_.async_read_some(buffer,
                                               asio::redirect_error(asio::use_awaitable, r.error));
    co_return r;
}

asio::awaitable<IoResult> Stream::write_some(const std::vector<asio::const_buffer>& buffers) {
    IoResult r;
    r.bytes = co_await socket_.async_write_some(buffers,
                                                asio::redirect_error(asio::use_awaitable, r.error));
    co_return r;
}

void Stream::close() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

std::string Stream::remote_ip() const {
    std::error_code error;
    const auto endpoint = socket_.remote_endpoint(error);
    return error ? std::string("unknown") : endpoint.address().to_string();
}

}  // namespace zandrel::hub
