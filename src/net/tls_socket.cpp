#include "net/tls_socket.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>

namespace zandrel::net {

// What the socket BIO needs: the descriptor, and the system's error of its last failed call,
// which OpenSSL's own calls may overwrite in errno before we read it.
struct TlsBioState {
    int fd = -1;
    int last_error = 0;
    bool at_end = false;
};

struct TlsSocket::Outcome {
    int error = SSL_ERROR_NONE;  // SSL_get_error's code
    int system_error = 0;        // errno of a failed send or receive
    std::string reason;          // OpenSSL's reason for a protocol failure
};

namespace {

using clock = std::chrono::steady_clock;

// After a send or receive failed with errno: a retry in `direction` when it would have blocked,
// else the error, kept for the caller.
int failed(BIO* bio, TlsBioState& self, int direction) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        BIO_set_flags(bio, direction | BIO_FLAGS_SHOULD_RETRY);
    else
        self.last_error = errno;
    return -1;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE once the server has
// gone; this one sends with MSG_NOSIGNAL, and never blocks, so that no lock is held while
// the network is slow.
int bio_write(BIO* bio, const char* data, int len) {
    auto* self = static_cast<TlsBioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n =
            ::send(self->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return failed(bio, *self, BIO_FLAGS_WRITE);
    }
}

int bio_read(BIO* bio, char* data, int len) {
    auto* self = static_cast<TlsBioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(self->fd, data, static_cast<std::size_t>(len), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            self->at_end = true;
            return 0;
        }
        if (errno != EINTR) return failed(bio, *self, BIO_FLAGS_READ);
    }
}

long bio_ctrl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return static_cast<TlsBioState*>(BIO_get_data(bio))->at_end ? 1 : 0;
        default:
            return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socket_bio_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zandrel socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// The last OpenSSL reason in this thread's queue, or a fallback.
std::string openssl_reason(const char* fallback) {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : fallback;
}

// A protocol failure, or an end that OpenSSL gives no reason for.
[[noreturn]] void throw_tls_failure(const std::string& reason) {
    throw NetError(ErrorKind::other, reason.empty() ? "the TLS connection was closed" : reason);
}

class Deadline {
  public:
    // 0 or less: no limit.
    explicit Deadline(double seconds)
        : limited_(seconds > 0),
          end_(clock::now() + std::chrono::duration_cast<clock::duration>(
                                  std::chrono::duration<double>(seconds))) {}

    // Waits until fd is ready for events; NetError(timeout) once the deadline has passed.
    void wait(int fd, short events) const {
        for (;;) {
            int wait_ms = -1;
            if (limited_) {
                const double left = std::chrono::duration<double>(end_ - clock::now()).count();
                if (left <= 0) throw_errno(ETIMEDOUT);
                wait_ms = static_cast<int>(std::min(std::ceil(left * 1000), double{INT_MAX}));
            }
            pollfd p{fd, events, 0};
            const int ready = ::poll(&p, 1, wait_ms);
            if (ready > 0) return;  // ready, or in error: the next call says which
            if (ready == 0) throw_errno(ETIMEDOUT);
            if (errno != EINTR) throw_errno(errno);
        }
    }

  private:
    bool limited_;
    clock::time_point end_;
};

bool is_ip_literal(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string sha256_fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
    return text;
}

}  // namespace

TlsSocket::TlsSocket(TcpSocket socket)
    : socket_(std::move(socket)), bio_(std::make_unique<TlsBioState>()) {
    bio_->fd = socket_.fd();
}

TlsSocket::~TlsSocket() { close(); }

std::unique_ptr<TlsSocket> TlsSocket::connect(const std::string& host, int port, double timeout_s) {
    std::unique_ptr<TlsSocket> tls(new TlsSocket(TcpSocket::connect(host, port, timeout_s)));
    tls->handshake(host, timeout_s);
    tls->timeout_s_ = timeout_s;
    return tls;
}

template <typename Call>
TlsSocket::Outcome TlsSocket::run(Call call) {
    std::lock_guard lock(ssl_mutex_);
    if (!ssl_) return {SSL_ERROR_SYSCALL, EBADF, {}};
    ERR_clear_error();
    bio_->last_error = 0;
    const int rc = call();
    Outcome outcome;
    if (rc <= 0) {
        outcome.error = SSL_get_error(ssl_, rc);
        outcome.system_error = bio_->last_error;
        if (outcome.error == SSL_ERROR_SSL) outcome.reason = openssl_reason("TLS failure");
    }
    ERR_clear_error();
    return outcome;
}

void TlsSocket::handshake(const std::string& host, double timeout_s) {
    const Deadline deadline(timeout_s);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) throw NetError(ErrorKind::other, openssl_reason("cannot set up TLS"));
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_default_verify_paths(context);
    // The chain is checked all the same; the caller reads the outcome and decides.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // A server that closes without a close_notify ends the stream like a TCP close: messages
    // on this connection delimit themselves, so a cut shows as an incomplete message.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ssl_ = SSL_new(context);
    SSL_CTX_free(context);  // the connection holds its own reference
    if (!ssl_) throw NetError(ErrorKind::other, openssl_reason("cannot set up TLS"));
    BIO* bio = BIO_new(socket_bio_method());
    if (!bio) throw NetError(ErrorKind::other, openssl_reason("cannot set up TLS"));
    BIO_set_data(bio, bio_.get());
    SSL_set_bio(ssl_, bio, bio);
    if (is_ip_literal(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    for (;;) {
        const Outcome outcome = run([&] { return SSL_connect(ssl_); });
        if (outcome.error == SSL_ERROR_NONE) break;
        if (outcome.error == SSL_ERROR_WANT_READ) {
            deadline.wait(fd(), POLLIN);
        } else if (outcome.error == SSL_ERROR_WANT_WRITE) {
            deadline.wait(fd(), POLLOUT);
        } else if (outcome.error == SSL_ERROR_SYSCALL && outcome.system_error) {
            throw_errno(outcome.system_error);
        } else {
            throw NetError(ErrorKind::other,
                           fmt::format("TLS handshake failed: {}",
                                       outcome.reason.empty() ? "the server closed the connection"
                                                              : outcome.reason));
        }
    }
    std::lock_guard lock(ssl_mutex_);
    X509* certificate = SSL_get0_peer_certificate(ssl_);
    if (!certificate) {
        verify_error_ = "the server sent no certificate";
        return;
    }
    fingerprint_ = sha256_fingerprint(certificate);
    const long verdict = SSL_get_verify_result(ssl_);
    if (verdict != X509_V_OK) verify_error_ = X509_verify_cert_error_string(verdict);
}

std::size_t TlsSocket::recv_some(void* buffer, std::size_t len) {
    const Deadline deadline(timeout_s_);
    for (;;) {
        std::size_t got = 0;
        const Outcome outcome = run([&] { return SSL_read_ex(ssl_, buffer, len, &got); });
        switch (outcome.error) {
            case SSL_ERROR_NONE:
                return got;
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            case SSL_ERROR_WANT_READ:
                deadline.wait(fd(), POLLIN);
                break;
            case SSL_ERROR_WANT_WRITE:
                deadline.wait(fd(), POLLOUT);
                break;
            case SSL_ERROR_SYSCALL:
                if (outcome.system_error == 0) return 0;
                throw_errno(outcome.system_error);
            default:
                throw_tls_failure(outcome.reason);
        }
    }
}

void TlsSocket::write_all_within(const void* data, std::size_t len, double stall_timeout_s) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        std::size_t written = 0;
        const Outcome outcome = run([&] { return SSL_write_ex(ssl_, p, len, &written); });
        switch (outcome.error) {
            case SSL_ERROR_NONE:
                p += written;
                len -= written;
                break;
            case SSL_ERROR_WANT_WRITE:
                Deadline(stall_timeout_s).wait(fd(), POLLOUT);
                break;
            case SSL_ERROR_WANT_READ:
                Deadline(stall_timeout_s).wait(fd(), POLLIN);
                break;
            case SSL_ERROR_SYSCALL:
                throw_errno(outcome.system_error ? outcome.system_error : EPIPE);
            default:
                throw_tls_failure(outcome.reason);
        }
    }
}

void TlsSocket::close() {
    {
        std::lock_guard lock(ssl_mutex_);
        if (ssl_) {
            // One try at telling the server; a close never waits for the network.
            if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
            ERR_clear_error();
        }
    }
    socket_.close();
}

}  // namespace zandrel::net
