#pragma once
// HTTP(S) GET on libcurl: status and body, or a failure of kind timeout, connect (refused,
// unreachable, name not resolved) or other. gzip/deflate/br are decoded by libcurl.
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zandrel::net {

enum class HttpFailureKind { timeout, connect, too_large, other };

class HttpError : public std::runtime_error {
  public:
    HttpError(HttpFailureKind kind, const std::string& what)
        : std::runtime_error(what), kind_(kind) {}
    HttpFailureKind kind() const { return kind_; }

  private:
    HttpFailureKind kind_;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The wait for each read (and for connecting): a transfer that stops moving for this long
    // fails as a timeout, one that keeps moving goes on up to ceiling_factor times as long.
    double timeout_s = 10;
    static constexpr long ceiling_factor = 4;
    // A body larger than this ends the transfer with HttpFailureKind::too_large.
    std::size_t max_body_bytes = 16u * 1024u * 1024u;
    bool verify_certificates = true;
    bool follow_redirects = true;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;
    std::string final_url;
};

// Throws HttpError on any failure to get a response; any HTTP status is a response.
HttpResponse http_get(const HttpRequest& request);

}  // namespace zandrel::net
