#pragma once
// "Client Settings": edits the settings in memory and writes the settings file. It restarts
// nothing; each value takes effect where its owner next reads it.
#include <QDialog>
#include <functional>

#include "desktop/desktop.h"
#include "settings/client_state.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace zandrel {

class MainWindow;

namespace ui {

class NicknameListEditor;

class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    // save_settings writes the whole settings file from memory and throws when it cannot.
    SettingsDialog(ClientState& state, Desktop& desktop, MainWindow& window,
                   std::function<void()> save_settings);

    QLineEdit* server_host_entry() const { return server_host_; }
    QLineEdit* server_port_entry() const { return server_port_; }
    QLineEdit* client_port_entry() const { return client_port_; }
    QCheckBox* server_tls_check() const { return server_tls_; }
    QLineEdit* nickname_entry() const { return nickname_; }
    QLineEdit* download_folder_entry() const { return download_folder_; }
    QLineEdit* chat_log_entry() const { return chat_log_; }
    QLineEdit* upload_speed_limit_entry() const { return upload_speed_limit_; }
    QLineEdit* concurrent_downloads_entry() const { return concurrent_downloads_; }
    QComboBox* completion_notice_box() const { return completion_notice_; }
    QCheckBox* chat_images_check() const { return chat_images_; }
    NicknameListEditor* ignored_users_editor() const { return ignored_users_; }
    NicknameListEditor* banned_users_editor() const { return banned_users_; }
    QPushButton* browse_btn() const { return browse_btn_; }
    QPushButton* save_btn() const { return save_btn_; }
    QPushButton* cancel_btn() const { return cancel_btn_; }

  public Q_SLOTS:
    void browse_download_folder();
    void save_settings_and_close();

  private:
    QWidget* create_server_group();
    QWidget* create_client_group();
    // "People": whom the views ignore and whom the file server refuses.
    QWidget* create_people_group();

    ClientState& state_;
    Desktop& desktop_;
    MainWindow& window_;
    std::function<void()> save_settings_;
    QLineEdit* server_host_ = nullptr;
    QLineEdit* server_port_ = nullptr;
    QLineEdit* client_port_ = nullptr;
    QCheckBox* server_tls_ = nullptr;
    QLineEdit* nickname_ = nullptr;
    QLineEdit* download_folder_ = nullptr;
    QLineEdit* chat_log_ = nullptr;
    QLineEdit* upload_speed_limit_ = nullptr;
    QLineEdit* concurrent_downloads_ = nullptr;
    QComboBox* completion_notice_ = nullptr;
    QCheckBox* chat_images_ = nullptr;
    NicknameListEditor* ignored_users_ = nullptr;
    NicknameListEditor* banned_users_ = nullptr;
    QPushButton* browse_btn_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};

// File > Settings: opens the modal dialog above the window; it deletes itself when closed.
SettingsDialog* show_settings(ClientState& state, Desktop& desktop, MainWindow& window,
                              std::function<void()> save_settings);

}  // namespace ui
}  // namespace zandrel
