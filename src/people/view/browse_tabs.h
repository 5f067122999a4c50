#pragma once
// The notebook's Browse tabs, one per member: opened (or brought to the front) for a nickname
// from the user menu or a search result, closed by their close button or Ctrl+W. A tab reaches
// the member where the hub's user list says, else where the search result that opened it
// said. UI thread.
#include <QObject>
#include <map>
#include <optional>
#include <string>

#include "downloads/peer_addresses.h"
#include "people/browse_fetch.h"
#include "server/users_list.h"

class QTabWidget;

namespace zandrel::downloads {
class DownloadEngine;
class PeerRoute;
}  // namespace zandrel::downloads

namespace zandrel::people {

class BrowseTab;

class BrowseTabs : public QObject {
    Q_OBJECT
  public:
    BrowseTabs(QTabWidget& notebook, downloads::PeerRoute* route, downloads::DownloadEngine& engine,
               QObject* parent = nullptr);

    // Opens the member's tab, or brings it to the front; `known` is where a search result
    // found the member, kept for when the user list names no address for it.
    void open_browse_tab(const std::string& nickname,
                         std::optional<downloads::PeerAddresses> known = std::nullopt);
    void close_browse_tab(BrowseTab* tab);
    // The hub's word on where each member's file server answers, with every user list.
    void set_member_addresses(const server::MemberAddressesByNickname& addresses);
    void set_timeouts(BrowseTimeouts timeouts) { timeouts_ = timeouts; }

    // Where the hub's last user list says the member's file server answers, or nothing.
    std::optional<downloads::PeerAddresses> listed_addresses(const std::string& nickname) const;
    // The member's tab (exact nickname), or null.
    BrowseTab* tab(const std::string& nickname) const;

  private:
    std::optional<downloads::PeerAddresses> addresses_of(const std::string& nickname) const;

    QTabWidget& notebook_;
    downloads::PeerRoute* route_;
    downloads::DownloadEngine& engine_;
    BrowseTimeouts timeouts_;
    std::map<std::string, BrowseTab*> tabs_;  // owned by the notebook
    std::map<std::string, downloads::PeerAddresses> known_;
    server::MemberAddressesByNickname members_;
};

}  // namespace zandrel::people
