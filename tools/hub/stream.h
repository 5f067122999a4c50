#pragma once
// A member's byte stream, read and written on its session's strand.
#include <asio.hpp>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zandrel::hub {

using tcp = asio::ip::tcp;

struct IoResult {
    std::error_code error;
    std::size_t bytes = 0;
};

class Stream {
  public:
    explicit Stream(tcp::socket socket) : socket_(std::move(socket)) {}

    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer);
    asio::awaitable<IoResult> write_some(const std::vector<asio::const_buffer>& buffers);
    // Ends both directions; pending reads and writes complete with an error.
    void close();
    // The peer's address as text, or "unknown" once the socket is gone.
    std::string remote_ip() const;

  private:
    tcp::socket socket_;
};

}  // namespace zandrel::hub
