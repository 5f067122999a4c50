#include "website/page_fetch.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <atomic>
#include <thread>

#include "base/operation_guard.h"
#include "desktop/ui_dispatch.h"

namespace zandrel::website {
namespace {

constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// The name runs up to a quote, semicolon or white space: text/html; charset="iso-8859-1" gives
// iso-8859-1. An empty result means that no charset was named.
std::string charset_of(const std::string& content_type) {
    static const QRegularExpression charset(QStringLiteral(R"re(charset\s*=\s*"?([^";\s]+))re"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto m = charset.match(QString::fromStdString(content_type));
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

}  // namespace

net::HttpRequest page_request(FetchForm form, const std::string& url) {
    net::HttpRequest request;
    request.url = url;
    switch (form) {
        case FetchForm::html_view:
            request.headers = {{"User-Agent", user_agent}};
            request.timeout_s = 10;
            break;
        case FetchForm::rich_text:
            // libcurl decodes whichever of these encodings the response names.
            request.headers = {
                {"User-Agent", user_agent},
                {"Accept",
                 "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
                {"Accept-Language", "en-US,en;q=0.5"},
                {"Accept-Encoding", "gzip, deflate, br"},
                {"Connection", "keep-alive"},
                {"Upgrade-Insecure-Requests", "1"},
            };
            request.timeout_s = 15;
            break;
        case FetchForm::plain_text:
            request.timeout_s = 10;
            break;
    }
    // Set after the switch so that it holds for each form.
    request.verify_certificates = true;
    return request;
}

std::string body_text(const std::string& bytes, const std::string& content_type) {
    const QByteArray data = QByteArray::fromStdString(bytes);
    if (const std::string charset = charset_of(content_type); !charset.empty()) {
        QStringDecoder named(charset.c_str());
        // A name Qt has no decoder for falls through to the UTF-8 attempt below.
        if (named.isValid()) return QString(named(data)).toStdString();
    }
    // Stateless makes a sequence cut off at the end of the body count as an error instead of being
    // held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on the conversion to QString, so hasError() means something only after this
    // line; with auto the work would be put off.
    const QString text = utf8(data);
    if (!utf8.hasError()) return text.toStdString();
    // Latin-1 gives each byte a character, so this step cannot fail: a lone byte E9, invalid as
    // UTF-8, becomes é.
    return QString::fromLatin1(data).toStdString();
}

PageFetchResult fetch_page(FetchForm form, const std::string& url) {
    PageFetchResult result;
    try {
        const net::HttpResponse response = net::http_get(page_request(form, url));
        // The status is not judged here; callers must tell 200 from the rest.
        result.outcome = FetchOutcome::response;
        result.status = response.status;
        result.body = body_text(response.body, response.content_type);
    } catch (const net::HttpError& e) {
        switch (e.kind()) {
            case net::HttpFailureKind::timeout:
                result.outcome = FetchOutcome::timeout;
                break;
            case net::HttpFailureKind::connect:
                result.outcome = FetchOutcome::connect_failed;
                break;
            default:
                result.outcome = FetchOutcome::failed;
                break;
        }
        result.error = e.what();
    } catch (const std::exception& e) {
        // Replaces the response outcome if decoding throws after it was set.
        result.outcome = FetchOutcome::failed;
        result.error = e.what();
    }
    return result;
}

// The flag is atomic because the worker thread sets it while join_finished() reads it from the
// caller's thread.
struct ThreadedPageFetcher::Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
};

ThreadedPageFetcher::ThreadedPageFetcher(QObject* parent) : QObject(parent) {}

ThreadedPageFetcher::~ThreadedPageFetcher() {
    // Destroying a std::thread that is still joinable ends the program, so each one is joined
    // before workers_ goes.
    for (auto& w : workers_) w->thread.join();
}

void ThreadedPageFetcher::fetch(FetchForm form, const std::string& url, Done done) {
    join_finished();
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    // The result is posted to this object, so it is dropped if the object is gone by then;
    // the destructor joins first, so the post itself never meets a dead object.
    w->thread = std::thread([this, w, form, url, done = std::move(done)]() mutable {
        PageFetchResult result = fetch_page(form, url);
        ui_dispatch(this, guarded("fetch_page", [done = std::move(done),
                                                 result = std::move(result)] { done(result); }));
        w->finished = true;
    });
    workers_.push_back(std::move(worker));
}

// Running workers are kept, so fetch() never waits for a slow page. A finished one stays in the
// list until the next fetch or the destructor.
void ThreadedPageFetcher::join_finished() {
    std::erase_if(workers_, [](const std::unique_ptr<Worker>& w) {
        if (!w->finished) return false;
        w->thread.join();
        return true;
    });
}

}  // namespace zandrel::website
