#pragma once
// The small window that shows a user's info: their description, what they share, their
// uploads running and their client. It says "Fetching..." until the peer answers, and closes
// with Escape. UserInfoDialogs keeps one a user: a second request raises it.
#include <QDialog>
#include <QPointer>
#include <map>
#include <optional>
#include <string>

#include "downloads/peer_addresses.h"
#include "people/user_info_fetch.h"

class QLabel;
class QPlainTextEdit;

namespace zandrel::people {

// "Shared: 12 files in 3 folders, 1.5 MB"
QString shared_summary_text(const UserInfo& info);

class UserInfoDialog : public QDialog {
    Q_OBJECT
  public:
    explicit UserInfoDialog(const std::string& nickname, QWidget* parent = nullptr);

    void show_outcome(const UserInfoOutcome& outcome);

    QLabel* status_label() const { return status_; }
    QPlainTextEdit* description_box() const { return description_; }
    QLabel* shared_label() const { return shared_; }
    QLabel* uploads_label() const { return uploads_; }
    QLabel* client_label() const { return client_; }

  private:
    QLabel* status_;
    QPlainTextEdit* description_;
    QLabel* shared_;
    QLabel* uploads_;
    QLabel* client_;
};

class UserInfoDialogs : public QObject {
    Q_OBJECT
  public:
    UserInfoDialogs(UserInfoFetcher& fetcher, QWidget* parent_window);

    // Opens the nickname's dialog and fetches from the peer, or raises the one already open.
    // Without an address the dialog says that none is known.
    UserInfoDialog* show_user_info(const std::string& nickname,
                                   const std::optional<downloads::PeerAddresses>& peer);
    UserInfoDialog* dialog(const std::string& nickname) const;

  private:
    UserInfoFetcher& fetcher_;
    QWidget* parent_window_;
    std::map<std::string, QPointer<UserInfoDialog>> open_;
};

}  // namespace zandrel::people
