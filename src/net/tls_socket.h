#pragma once
// A TLS client connection (OpenSSL, TLS 1.3) with the send and receive surface of TcpSocket.
// The handshake never fails on the certificate alone: it records whether the chain verifies
// against the system's trust store for the host that was dialled, and the certificate's
// fingerprint, so that the caller decides whom to trust before it sends anything.
//
// Threads: one thread may receive while others send; calls into the TLS state are serialized
// inside, and no lock is held while waiting for the network.
#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "net/stream.h"
#include "net/tcp_socket.h"

namespace zandrel::net {

struct TlsBioState;

class TlsSocket final : public Stream {
  public:
    // Connects to host:port and completes the handshake, all within timeout_s; a handshake
    // that fails throws NetError(other) with OpenSSL's reason.
    static std::unique_ptr<TlsSocket> connect(const std::string& host, int port, double timeout_s);
    ~TlsSocket() override;
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    // The certificate chain verified against the system's store and names the host dialled.
    bool verified() const { return verify_error_.empty(); }
    // Why it did not verify ("self-signed certificate"); empty when it did.
    const std::string& verify_error() const { return verify_error_; }
    // SHA-256 of the server's certificate, as `openssl x509 -fingerprint -sha256` writes it.
    const std::string& fingerprint() const { return fingerprint_; }

    void set_timeout(double seconds) override { timeout_s_ = seconds; }
    double timeout() const override { return timeout_s_; }
    std::size_t recv_some(void* buffer, std::size_t len) override;
    int fd() const override { return socket_.fd(); }
    void shutdown_both() override { socket_.shutdown_both(); }
    void close() override;

  private:
    explicit TlsSocket(TcpSocket socket);
    void handshake(const std::string& host, double timeout_s);
    void write_all_within(const void* data, std::size_t len, double stall_timeout_s) override;
    struct Outcome;
    // Runs one TLS call under the lock and says how it went.
    template <typename Call>
    Outcome run(Call call);

    TcpSocket socket_;
    std::unique_ptr<TlsBioState> bio_;
    SSL* ssl_ = nullptr;
    std::mutex ssl_mutex_;
    double timeout_s_ = 0;
    std::string verify_error_;
    std::string fingerprint_;
};

}  // namespace zandrel::net
