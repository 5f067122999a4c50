/*
 * Picks one page view for the website tab and steps down to a plainer one when building or loading
 * it fails. The HTML view is tried first, Chromium only where no HTML view is available, and a
 * text view last; a broken HTML view gives way to rich text, a broken Chromium view to plain text.
 * Load checks and fetch results arrive later, so they first test the state, the view pointers or
 * the render number to see whether they still matter. The host builds the views, and Go and
 * Refresh act on whichever pointer is set.
 */
#include "website/zandrel_browser.h"

#include <fmt/format.h>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <stdexcept>

#include "base/app_log.h"
#include "base/operation_guard.h"
#include "website/page_renderings.h"

namespace zandrel::website {
namespace {

using namespace std::chrono_literals;

constexpr auto choice_delay = 100ms;
constexpr auto html_view_grace = 5000ms;

}  // namespace

// host_name_ is derived from the address_ member, since the parameter has been moved from by then;
// address_ must therefore stay declared before host_name_. No view is chosen until
// init_zandrel_browser() is called.
ZandrelBrowser::ZandrelBrowser(PageViewHost& host, PageFetcher& fetcher, Desktop& desktop,
                               std::string address, RunLater run_later, QObject* parent)
    : QObject(parent),
      host_(host),
      fetcher_(fetcher),
      desktop_(desktop),
      address_(std::move(address)),
      host_name_(QUrl(QString::fromStdString(address_)).host().toStdString()),
      run_later_(std::move(run_later)) {
    if (!run_later_)
        run_later_ = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            // With this as the timer's context object, Qt drops the call if the browser is
            // destroyed first. The callbacks capture a bare this, so a run_later passed in has to
            // keep the same rule.
            QTimer::singleShot(delay, this, guarded("the website tab's timer", std::move(fn)));
        };
}

void ZandrelBrowser::init_zandrel_browser() {
    run_later_(choice_delay, [this] { init_browser_after_startup(); });
}

void ZandrelBrowser::init_browser_after_startup() {
    if (host_.html_view_available())
        init_html_browser();
    else if (host_.chromium_browser_available())
        init_cef_browser();
    else
        init_simple_browser();
}

void ZandrelBrowser::init_html_browser() {
    try {
        html_frame_ = &host_.create_html_view();
        html_frame_->load_url(address_);
        state_ = State::html_loading;
        run_later_(html_view_grace, [this] { check_html_browser_loading(); });
        host_.set_status({"Loading Zandrel website...", StatusColour::blue});
    } catch (const std::exception& e) {
        log::error("HTML browser initialization error: {}", e.what());
        // A view that was built but could not start loading must not keep Go and Refresh.
        take_down_html_view();
        // If set_status was what threw, the check is already scheduled; leaving html_loading makes
        // it return without doing anything.
        state_ = State::starting;
        host_.set_status({fmt::format("HTML browser error: {}", e.what()), StatusColour::red});
        init_enhanced_simple_browser();
    }
}

void ZandrelBrowser::check_html_browser_loading() {
    if (state_ != State::html_loading || !html_frame_) return;
    std::string shown;
    try {
        shown = html_frame_->current_url().value_or("");
    } catch (const std::exception&) {
        shown.clear();
    }
    if (!shown.empty() && shown.find(host_name_) != std::string::npos) {
        state_ = State::html_showing;
        host_.set_status({"Zandrel website loaded successfully", StatusColour::green});
        return;
    }
    load_html_content_manually();
}

void ZandrelBrowser::load_html_content_manually() {
    // The result may arrive after the browser is destroyed; the QPointer is null by then and the
    // result is dropped.
    QPointer<ZandrelBrowser> self(this);
    fetcher_.fetch(FetchForm::html_view, address_, [self](const PageFetchResult& result) {
        if (self) self->on_manual_fetch(result);
    });
}

// Only a response with status 200 whose body the view accepts keeps the HTML view. A failed fetch,
// another status such as 404 and an exception from set_html all reach the shared fallback at the
// end.
void ZandrelBrowser::on_manual_fetch(const PageFetchResult& result) {
    if (state_ != State::html_loading || !html_frame_) return;
    std::string error;
    if (result.outcome != FetchOutcome::response) {
        error = result.error;
    } else if (result.status != 200) {
        error = fmt::format("HTTP {}", result.status);
    } else {
        try {
            html_frame_->set_html(result.body, address_);
            state_ = State::html_showing;
            host_.set_status({"Zandrel website content loaded", StatusColour::green});
            return;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    log::error("Manual HTML loading failed: {}", error);
    host_.set_status({"Loading failed, using simple browser", StatusColour::orange});
    take_down_html_view();
    init_enhanced_simple_browser();
}

void ZandrelBrowser::take_down_html_view() {
    if (!html_frame_) return;
    // Cleared before the host is called, so that even an exception from the host leaves no pointer
    // to a view being removed.
    html_frame_ = nullptr;
    host_.take_down_html_view();
}

void ZandrelBrowser::init_cef_browser() {
    try {
        cef_browser_ = &host_.create_chromium_browser(address_);
        state_ = State::chromium;
        host_.set_status({"Zandrel website loaded (CEF)", StatusColour::green});
    } catch (const std::exception& e) {
        // The pointer is already set if set_status was what threw; Go and Refresh would then keep
        // choosing Chromium over the text view built next.
        cef_browser_ = nullptr;
        log::error("CEF GUI error: {}", e.what());
        host_.set_status({fmt::format("CEF error: {}", e.what()), StatusColour::red});
        init_simple_browser();
    }
}

void ZandrelBrowser::init_enhanced_simple_browser() {
    try {
        simple_browser_text_ = &host_.create_rich_text_view();
    } catch (const std::exception& e) {
        log::error("Enhanced simple browser GUI error: {}", e.what());
        show_minimal_browser();
        return;
    }
    state_ = State::rich_text;
    load_enhanced_website_content();
}

void ZandrelBrowser::init_simple_browser() {
    try {
        simple_browser_text_ = &host_.create_plain_text_view();
    } catch (const std::exception& e) {
        log::error("Simple browser GUI error: {}", e.what());
        show_minimal_browser();
        return;
    }
    state_ = State::plain_text;
    load_actual_website_content();
}

void ZandrelBrowser::load_enhanced_website_content() { fetch_into_text_view(FetchForm::rich_text); }

void ZandrelBrowser::load_actual_website_content() { fetch_into_text_view(FetchForm::plain_text); }

void ZandrelBrowser::fetch_into_text_view(FetchForm form) {
    if (!simple_browser_text_) return;
    const bool rich = form == FetchForm::rich_text;
    // Numbers this render so that a late answer can be recognised: if Refresh starts render 2
    // while fetch 1 is under way, the callback holding 1 finds text_render_ at 2 and adds nothing
    // to the cleared view.
    const unsigned render = ++text_render_;
    simple_browser_text_->clear();
    simple_browser_text_->append(rich ? rich_intro(address_) : plain_intro(address_));
    QPointer<ZandrelBrowser> self(this);
    fetcher_.fetch(form, address_, [self, render, rich](const PageFetchResult& result) {
        if (!self || render != self->text_render_ || !self->simple_browser_text_) return;
        const Rendering r =
            rich ? rich_outcome(self->address_, result) : plain_outcome(self->address_, result);
        self->simple_browser_text_->append(r.texts);
        self->host_.set_status(r.status);
    });
}

// The last fallback: if even the notice cannot be shown, the error is logged and nothing further
// is tried.
void ZandrelBrowser::show_minimal_browser() {
    try {
        const QString now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        host_.show_notice(minimal_notice(address_, now.toStdString()));
        state_ = State::notice;
        host_.set_status({"Ready to access Zandrel", StatusColour::blue});
    } catch (const std::exception& e) {
        log::error("Minimal browser error: {}", e.what());
    }
}

void ZandrelBrowser::load_zandrel_url() {
    const QString typed = QString::fromStdString(host_.address_bar_text()).trimmed();
    if (typed.isEmpty()) return;
    QString url = typed;
    // The scheme test is case-sensitive: "HTTP://host" gets the prefix as well.
    if (!url.startsWith(QStringLiteral("http://")) && !url.startsWith(QStringLiteral("https://")))
        url.prepend(QStringLiteral("https://"));
    const std::string address = url.toStdString();
    host_.set_address_bar_text(address);
    try {
        if (html_frame_) {
            html_frame_->load_url(address);
        } else if (cef_browser_) {
            cef_browser_->load_url(address);
        } else {
            // With a text view or the notice up, Go leaves the tab as it is and hands the address
            // to the desktop, without a "Loading" status.
            open_in_desktop_browser(address);
            return;
        }
        host_.set_status({fmt::format("Loading: {}", address), StatusColour::blue});
    } catch (const std::exception& e) {
        log::error("Error loading URL: {}", e.what());
    }
}

void ZandrelBrowser::refresh_zandrel_browser() {
    try {
        if (html_frame_) {
            html_frame_->load_url(host_.address_bar_text());
            host_.set_status({"Refreshing...", StatusColour::blue});
        } else if (cef_browser_) {
            cef_browser_->reload();
            host_.set_status({"Refreshing...", StatusColour::blue});
        } else if (simple_browser_text_) {
            load_actual_website_content();
        } else {
            load_zandrel_url();
        }
    } catch (const std::exception& e) {
        log::error("Error refreshing browser: {}", e.what());
    }
}

void ZandrelBrowser::open_external() {
    try {
        open_in_desktop_browser(address_);
    } catch (const std::exception& e) {
        log::error("Error opening external browser: {}", e.what());
    }
}

// Turns the desktop's false into an exception, so that the callers' catch blocks log a refused
// open like other failures.
void ZandrelBrowser::open_in_desktop_browser(const std::string& url) {
    if (!desktop_.open_url(url)) throw std::runtime_error("could not open " + url);
}

}  // namespace zandrel::website
