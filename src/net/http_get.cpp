/*
 * Performs one blocking HTTP GET through libcurl and returns the response or throws HttpError. Two
 * callbacks can end the transfer early, on_data() when the body would outgrow its cap and
 * on_progress() when no byte has moved for too long. Both leave a flag in their struct, and
 * http_get() looks at these flags before curl's own code, which would not tell the real cause.
 * Calls share nothing but libcurl's global setup.
 */
#include "net/http_get.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace zandrel::net {
namespace {

struct Sink {
    std::string body;
    std::size_t cap = 0;
    bool overflow = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // A chunk that would pass the cap is refused whole: with a cap of 100 and 90 bytes held, 20
    // more stop the transfer, while 10 more just fit.
    if (sink->body.size() + n > sink->cap) {
        sink->overflow = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

// Ends a transfer when no byte has moved either way for `wait`: the time-out applies to each
// read, as a slow transfer that is still arriving must go on.
struct StallWatch {
    std::chrono::steady_clock::duration wait;
    // Runs from construction, so a transfer in which nothing ever moves stalls too.
    std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
    curl_off_t last_down = 0, last_up = 0;
    bool stalled = false;
};

// libcurl calls this while idle as well, which is how a stall is noticed. With a wait of 5 seconds
// and the last byte at second 12, the first call from second 17 on ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* watch = static_cast<StallWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (down != watch->last_down || up != watch->last_up) {
        watch->last_down = down;
        watch->last_up = up;
        watch->last_move = now;
        return 0;
    }
    if (now - watch->last_move < watch->wait) return 0;
    watch->stalled = true;
    return 1;  // makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
}

void global_init_once() {
    // Threads that arrive during the first call wait until the setup is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpFailureKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailureKind::timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailureKind::connect;
        default:
            return HttpFailureKind::other;
    }
}

}  // namespace

HttpResponse http_get(const HttpRequest& request) {
    global_init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw HttpError(HttpFailureKind::other, "could not create an HTTP handle");
    CURL* h = curl.get();

    Sink sink;
    sink.cap = request.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // libcurl keeps a pointer to this list, so it must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                            &curl_slist_free_all);

    const long timeout_ms = static_cast<long>(request.timeout_s * 1000);
    StallWatch watch{std::chrono::milliseconds(timeout_ms)};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // An overall limit on top of the stall check, so that a body which trickles in without a pause
    // still comes to an end.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms * HttpRequest::ceiling_factor);
    // libcurl calls the progress function only when this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, request.verify_certificates ? 1L : 0L);
    // 2 is the setting that requires the certificate to match the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, request.verify_certificates ? 2L : 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Set for redirects too, so a server cannot lead the request on to another scheme such as
    // file.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    const CURLcode code = curl_easy_perform(h);
    if (sink.overflow)
        throw HttpError(
            HttpFailureKind::too_large,
            "response body larger than " + std::to_string(request.max_body_bytes) + " bytes");
    if (watch.stalled)
        throw HttpError(HttpFailureKind::timeout, "Operation timed out: nothing received for " +
                                                      std::to_string(timeout_ms) + " milliseconds");
    if (code != CURLE_OK) {
        // The buffer stays empty when libcurl has no details to give; the general text for the
        // code then stands in.
        std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
        throw HttpError(kind_of(code), text);
    }
    HttpResponse response;
    // A status such as 404 is not an error here: it comes back in the response for the caller to
    // judge.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // The text belongs to the curl handle and goes with it; the pointer is null when the server
    // sent no content type.
    char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.content_type = type;
    char* url = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        response.final_url = url;
    response.body = std::move(sink.body);
    return response;
}

}  // namespace zandrel::net
