#pragma once
// The website tab's three page fetches. They differ in request headers and time-out; each
// counts only status 200 as success and takes the body as text.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http_get.h"

namespace zandrel::website {

enum class FetchForm {
    html_view,  // the manual fetch whose HTML goes into the HTML view
    rich_text,  // the rich text view: browser-like headers, 15 s
    plain_text  // the plain text view: the HTTP client's defaults
};

enum class FetchOutcome { response, timeout, connect_failed, failed };

struct PageFetchResult {
    FetchOutcome outcome = FetchOutcome::failed;
    long status = 0;    // when outcome is response
    std::string body;   // UTF-8, when outcome is response
    std::string error;  // the failure's text otherwise
};

net::HttpRequest page_request(FetchForm form, const std::string& url);

// The body as UTF-8 text: decoded by the charset the Content-Type names, else as UTF-8 when it
// is valid UTF-8, else as Latin-1.
std::string body_text(const std::string& bytes, const std::string& content_type);

// Blocks for at most the form's time-out.
PageFetchResult fetch_page(FetchForm form, const std::string& url);

// Runs fetches away from the caller and hands each result back on the UI thread.
class PageFetcher {
  public:
    using Done = std::function<void(PageFetchResult)>;
    virtual ~PageFetcher() = default;
    virtual void fetch(FetchForm form, const std::string& url, Done done) = 0;
};

// One worker thread per fetch, so the window stays responsive while a page is slow. The
// destructor waits for running fetches (each bounded by its time-out); results that arrive
// after it are dropped.
class ThreadedPageFetcher : public QObject, public PageFetcher {
    Q_OBJECT
  public:
    explicit ThreadedPageFetcher(QObject* parent = nullptr);
    ~ThreadedPageFetcher() override;

    void fetch(FetchForm form, const std::string& url, Done done) override;

  private:
    struct Worker;
    void join_finished();
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace zandrel::website
