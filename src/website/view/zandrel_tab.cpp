/*
 * Builds the website tab and serves as the host through which ZandrelBrowser creates views, sets
 * the status and reads the address bar. Buttons and the return key call into browser_, which works
 * back through the tab's host methods. Views are built as children of browser_frame_, and place()
 * records the latest as active. Construction only wires things up; create_zandrel_tab() starts the
 * browser once the tab is in the notebook.
 */
#include "website/view/zandrel_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "website/view/html_view_engine.h"
#include "website/view/styled_text_view.h"
#include "website/view/web_engine_html_view.h"

namespace zandrel::website {
namespace {

// The return after the switch covers a value outside the enum with an invalid QColor.
QColor status_colour(StatusColour c) {
    switch (c) {
        case StatusColour::blue:
            return QColor(0x00, 0x00, 0xff);
        case StatusColour::green:
            return QColor(0x00, 0x80, 0x00);
        case StatusColour::orange:
            return QColor(0xff, 0xa5, 0x00);
        case StatusColour::red:
            return QColor(0xff, 0x00, 0x00);
    }
    return {};
}

}  // namespace

ZandrelTab::ZandrelTab(Desktop& desktop, ZandrelTabOptions options, QWidget* parent)
    : QWidget(parent),
      desktop_(desktop),
      options_(std::move(options)),
      fetcher_(std::make_unique<ThreadedPageFetcher>()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(5);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("URL:"), this));
    // Reads options_ because the options parameter has already been moved from.
    address_bar_ = new QLineEdit(QString::fromStdString(options_.address), this);
    // Room for about 60 average characters; the stretch factor below gives the bar any spare width
    // as well.
    address_bar_->setMinimumWidth(address_bar_->fontMetrics().averageCharWidth() * 60);
    controls->addWidget(address_bar_, 1);
    go_button_ = new QPushButton(QStringLiteral("Go"), this);
    refresh_button_ = new QPushButton(QStringLiteral("Refresh"), this);
    external_button_ = new QPushButton(QStringLiteral("External"), this);
    controls->addWidget(go_button_);
    controls->addWidget(refresh_button_);
    controls->addWidget(external_button_);
    outer->addLayout(controls);

    browser_status_ = new QLabel(this);
    outer->addWidget(browser_status_);

    browser_frame_ = new QWidget(this);
    frame_layout_ = new QVBoxLayout(browser_frame_);
    frame_layout_->setContentsMargins(0, 0, 0, 0);
    // The stretch factor hands spare height to the view area, while the controls and status keep
    // their own.
    outer->addWidget(browser_frame_, 1);

    // Created after the address bar, status label and frame, because the host methods it gets
    // through *this dereference them.
    browser_ = std::make_unique<ZandrelBrowser>(*this, *fetcher_, desktop_, options_.address);
    set_status({"Initializing browser...", StatusColour::blue});

    connect(address_bar_, &QLineEdit::returnPressed, this,
            [this] { browser_->load_zandrel_url(); });
    connect(go_button_, &QPushButton::clicked, this, [this] { browser_->load_zandrel_url(); });
    connect(refresh_button_, &QPushButton::clicked, this,
            [this] { browser_->refresh_zandrel_browser(); });
    connect(external_button_, &QPushButton::clicked, this, [this] { browser_->open_external(); });
}

ZandrelTab::~ZandrelTab() = default;

// Needs both the option and an engine that can run; in a build without WebEngine the second part
// is false.
bool ZandrelTab::html_view_available() const {
    return options_.html_view_enabled && html_view_engine_available();
}

// Qt WebEngine is itself Chromium: this build has no second engine for the Chromium role.
bool ZandrelTab::chromium_browser_available() const { return false; }

HtmlView& ZandrelTab::create_html_view() {
#ifdef ZANDREL_WITH_WEBENGINE
    auto* view = new WebEngineHtmlView(browser_frame_);
    // Remembered apart from active_view_ so that take_down_html_view() can find it even after
    // another view was placed.
    html_view_widget_ = view;
    place(view);
    return *view;
#else
    throw std::runtime_error("this build has no embedded HTML view");
#endif
}

// Does nothing when there is no HTML view. Afterwards the reference that create_html_view()
// returned must not be used.
void ZandrelTab::take_down_html_view() {
    if (!html_view_widget_) return;
    frame_layout_->removeWidget(html_view_widget_);
    html_view_widget_->hide();
    // Deletion waits for the event loop, so this may be called from one of the view's own signals.
    // Until then the widget still exists, which is why it is hidden first.
    html_view_widget_->deleteLater();
    // A view placed later stays the active one.
    if (active_view_ == html_view_widget_) active_view_ = nullptr;
    html_view_widget_ = nullptr;
}

// Not reached by a caller that asks chromium_browser_available() first.
ChromiumBrowser& ZandrelTab::create_chromium_browser(const std::string&) {
    throw std::runtime_error("no Chromium-based browser besides the HTML view in this build");
}

// The frame owns the view as its Qt parent; the caller gets a reference and must not delete it.
TextView& ZandrelTab::create_rich_text_view() {
    auto* view =
        new StyledTextView(StyledTextView::Look::rich, desktop_, options_.address, browser_frame_);
    place(view);
    return *view;
}

TextView& ZandrelTab::create_plain_text_view() {
    auto* view =
        new StyledTextView(StyledTextView::Look::plain, desktop_, options_.address, browser_frame_);
    place(view);
    return *view;
}

void ZandrelTab::show_notice(const StyledTexts& texts) {
    auto* view = new StyledTextView(StyledTextView::Look::notice, desktop_, options_.address,
                                    browser_frame_);
    // Filled before it is placed, so it never appears empty.
    view->append(texts);
    place(view);
}

// Adds the view without removing earlier ones; the HTML view leaves the layout only through
// take_down_html_view().
void ZandrelTab::place(QWidget* view) {
    frame_layout_->addWidget(view);
    view->show();
    active_view_ = view;
}

void ZandrelTab::set_status(const Status& status) {
    browser_status_->setText(QString::fromStdString(status.text));
    // Changes a copy of the palette and sets it back; WindowText is the role a QLabel draws its
    // text with.
    QPalette p = browser_status_->palette();
    p.setColor(QPalette::WindowText, status_colour(status.colour));
    browser_status_->setPalette(p);
}

std::string ZandrelTab::address_bar_text() const { return address_bar_->text().toStdString(); }

void ZandrelTab::set_address_bar_text(const std::string& text) {
    address_bar_->setText(QString::fromStdString(text));
}

// addTab() makes the notebook the tab's owner, so the returned pointer is for use, not for
// deletion.
ZandrelTab* create_zandrel_tab(QTabWidget& notebook, Desktop& desktop, ZandrelTabOptions options) {
    auto* tab = new ZandrelTab(desktop, std::move(options));
    notebook.addTab(tab, QStringLiteral("Zandrel"));
    // Runs after addTab(), so the first views are built in a tab that already has its place.
    tab->browser().init_zandrel_browser();
    return tab;
}

}  // namespace zandrel::website
