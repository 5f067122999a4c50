/*
 * Keeps a map from nickname to open page beside the notebook that owns the pages. Opening stores
 * the address that came along, then brings an existing page forward or builds a new one, whose
 * hooks lead back here for addresses and to the engine for downloads. Both ways of closing end in
 * close_browse_tab(), which clears the map entry before the page goes, so that tab() does not
 * return a closed page.
 */
#include "people/view/browse_tabs.h"

#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "downloads/download_engine.h"
#include "people/view/browse_tab.h"

namespace zandrel::people {

BrowseTabs::BrowseTabs(QTabWidget& notebook, downloads::PeerRoute* route,
                       downloads::DownloadEngine& engine, QObject* parent)
    : QObject(parent), notebook_(notebook), route_(route), engine_(engine) {}

BrowseTab* BrowseTabs::tab(const std::string& nickname) const {
    const auto it = tabs_.find(nickname);
    return it == tabs_.end() ? nullptr : it->second;
}

std::optional<downloads::PeerAddresses> BrowseTabs::listed_addresses(
    const std::string& nickname) const {
    if (const auto it = members_.find(nickname); it != members_.end())
        return downloads::PeerAddresses{it->second.host, it->second.port, it->second.host6,
                                        it->second.port6};
    return std::nullopt;
}

// The user list wins over an address kept from a search result. A member missing from the list but
// present in known_ is still reachable; one in neither gives nothing, and the page then says that
// the address is not known.
std::optional<downloads::PeerAddresses> BrowseTabs::addresses_of(
    const std::string& nickname) const {
    if (auto listed = listed_addresses(nickname)) return listed;
    if (const auto it = known_.find(nickname); it != known_.end()) return it->second;
    return std::nullopt;
}

void BrowseTabs::open_browse_tab(const std::string& nickname,
                                 std::optional<downloads::PeerAddresses> known) {
    // Stored before the check for an open page, so that page uses it at its next refresh. An
    // address without a host or with port 0 is dropped and leaves an earlier entry in place.
    if (known && !known->host.empty() && known->port > 0) known_[nickname] = *known;
    if (BrowseTab* open = tab(nickname)) {
        notebook_.setCurrentWidget(open);
        return;
    }
    BrowseTabHooks hooks;
    // Looks the address up at each call instead of fixing it now, and captures its own copy of the
    // nickname. It uses this object, which therefore has to outlive the page's refreshes.
    hooks.addresses = [this, nickname] { return addresses_of(nickname); };
    downloads::DownloadEngine* engine = &engine_;
    hooks.download_file = [engine](const SearchResult& r) { engine->download_file(r); };
    hooks.download_folder = [engine](const SearchResult& r) {
        engine->initiate_folder_download(r);
    };
    // The constructor fetches at once through hooks.addresses, so known_ has to be up to date by
    // now. The page has no parent until addTab() hands it to the notebook.
    auto* page = new BrowseTab(nickname, route_, std::move(hooks), timeouts_);
    tabs_[nickname] = page;
    const int index = notebook_.addTab(page, browse_tab_title(nickname));
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("close_browse_tab"));
    close->setAutoRaise(true);
    close->setIcon(notebook_.style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setToolTip(QStringLiteral("Close"));
    notebook_.tabBar()->setTabButton(index, QTabBar::RightSide, close);
    // With the page as context, the connection ends when the page is destroyed.
    connect(close, &QToolButton::clicked, page, [this, page] { close_browse_tab(page); });
    connect(page, &BrowseTab::close_requested, this, [this, page] { close_browse_tab(page); });
    notebook_.setCurrentWidget(page);
}

void BrowseTabs::close_browse_tab(BrowseTab* page) {
    const auto it = tabs_.find(page->nickname());
    // Ignores a page that is already closed but not yet deleted, even if a new page for the same
    // nickname has taken its place in the map.
    if (it == tabs_.end() || it->second != page) return;
    tabs_.erase(it);
    // The index is looked up afresh, as closing other tabs shifts it. removeTab() takes the page
    // out without deleting it.
    const int index = notebook_.indexOf(page);
    if (index >= 0) notebook_.removeTab(index);
    // Deletion is deferred because the call can come from the page's own close_requested signal,
    // which is still running.
    page->deleteLater();
}

void BrowseTabs::set_member_addresses(const server::MemberAddressesByNickname& addresses) {
    // Replaces the whole list, so a member who has left it falls back to known_. Open pages are
    // not fetched again; they see the change at their next refresh.
    members_ = addresses;
}

}  // namespace zandrel::people
