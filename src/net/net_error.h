#pragma once
#include <stdexcept>
#include <string>

namespace zandrel::net {

enum class ErrorKind { timeout, refused, address_in_use, closed, other };

// A socket failure carrying the system's own text ("Connection refused", "Address already in
// use", "timed out") and a kind that callers switch on.
class NetError : public std::runtime_error {
  public:
    NetError(ErrorKind kind, const std::string& what, int code = 0)
        : std::runtime_error(what), kind_(kind), code_(code) {}
    ErrorKind kind() const { return kind_; }
    int code() const { return code_; }

  private:
    ErrorKind kind_;
    int code_;
};

// Builds a NetError from errno after a failed call; the kind follows the code.
[[noreturn]] void throw_errno(int code);

}  // namespace zandrel::net
