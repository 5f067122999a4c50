// Settings dialog: what Save takes over, refuses and writes; Browse and Cancel; About windows.
#include "ui/settings_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <filesystem>
#include <stdexcept>

#include "base/ini_store.h"
#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "settings/settings.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/nickname_list_editor.h"
#include "ui/notebook.h"
#include "zandrel_version.h"

namespace zandrel {
namespace {

// Drives the settings dialog over a ClientState in memory, a fake desktop that records its calls
// and a sandbox directory, then checks the state, the main window and the ini file. The
// constructor fills the state before it shows the window and opens a dialog, so a test body starts
// with one open dialog. Save runs the callback given to show_settings, which writes the state to
// the file, or throws when fail_save is set. The dialog pointer is a QPointer and turns null once
// the closed dialog is destroyed, so a test that reads it as "closed" must call settle() first.
class SettingsDialogTest : public ::testing::Test {
  protected:
    SettingsDialogTest() {
        // These values must be set before the window and the dialog are built, because the tests
        // compare the fields with them. They also prove refusal: after a rejected Save the state
        // must still say alice and hub.example.
        state.peer_id = "0a1b2c3d";
        state.nickname = "alice";
        state.server_host = "hub.example";
        state.server_port = 8888;
        state.client_port = 45000;
        state.download_directory = "downloads";
        window = std::make_unique<MainWindow>(state, *new ui::Notebook);
        window->show();
        open_dialog();
    }

    void open_dialog() {
        // The lambda captures the fixture, so fail_save is read when Save runs and a test may set
        // it after the dialog has opened.
        dialog = ui::show_settings(state, desktop, *window, [this] {
            if (fail_save) throw std::runtime_error("disk full");
            save_settings(store, state, settings_file());
        });
    }

    std::string settings_file() const { return (sandbox / "client_settings.ini").string(); }
    bool file_written() const { return std::filesystem::exists(settings_file()); }
    // Afterwards the dialog pointer is null if Save closed the dialog and still valid if Save
    // refused, so check it before using it again.
    void save() {
        dialog->save_btn()->click();
        settle();
    }
    // A closed dialog deletes itself on the next turn of the event loop.
    static void settle() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    test::Sandbox sandbox;
    ClientState state;
    IniStore store;
    test::FakeDesktop desktop;
    bool fail_save = false;
    // Members are destroyed in reverse order, so the window goes before the desktop, store and
    // state declared above it.
    std::unique_ptr<MainWindow> window;
    QPointer<ui::SettingsDialog> dialog;
};

TEST_F(SettingsDialogTest, OpensModalWithTheValuesInMemory) {
    // The toolbar text now differs from state.server_host. A reopened dialog that shows
    // hub.example therefore reads the state and not the toolbar.
    window->set_server_text(QStringLiteral("typed.in.toolbar"));
    dialog->close();
    open_dialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Client Settings"));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->size(), QSize(500, 520));
    EXPECT_EQ(dialog->server_host_entry()->text(), QStringLiteral("hub.example"));
    EXPECT_EQ(dialog->client_port_entry()->text(), QStringLiteral("45000"));
    // The fixture sets no upload limit, so this 0 is the default of ClientState.
    EXPECT_EQ(dialog->upload_speed_limit_entry()->text(), QStringLiteral("0"));
}

TEST_F(SettingsDialogTest, TlsCheckBoxShowsTheSettingAndSaveTakesItOver) {
    EXPECT_FALSE(dialog->server_tls_check()->isChecked());
    dialog->server_tls_check()->click();
    save();
    EXPECT_TRUE(state.server_tls);
    EXPECT_NE(sandbox.read("client_settings.ini").find("server_tls = true\n"), std::string::npos);
    open_dialog();
    EXPECT_TRUE(dialog->server_tls_check()->isChecked());
    // Clears the box and then cancels; the state must keep the true that the earlier Save stored.
    dialog->server_tls_check()->click();
    dialog->cancel_btn()->click();
    EXPECT_TRUE(state.server_tls);
}

// The check box shows the key read from the file and Save writes it back; Cancel keeps it.
TEST_F(SettingsDialogTest, ChatImagesCheckBoxReadsAndWritesTheKey) {
    EXPECT_EQ(dialog->chat_images_check()->text(), QStringLiteral("Show images from chat links"));
    // No settings file has been read yet, so the tick comes from the default of ClientState.
    EXPECT_TRUE(dialog->chat_images_check()->isChecked());
    dialog->close();
    settle();
    sandbox.write("client_settings.ini", "[Client]\nshow_chat_images = false\n");
    // Loading through the file proves that the key's text is parsed. The dialog is opened only
    // afterwards, so that it is filled from the new state.
    apply_settings(state, load_settings(store, settings_file(), state.peer_id), {});
    open_dialog();
    EXPECT_FALSE(dialog->chat_images_check()->isChecked());

    dialog->chat_images_check()->click();
    dialog->cancel_btn()->click();
    settle();
    EXPECT_FALSE(state.show_chat_images);
    open_dialog();
    EXPECT_FALSE(dialog->chat_images_check()->isChecked());
    dialog->chat_images_check()->click();
    save();
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(state.show_chat_images);
    EXPECT_NE(sandbox.read("client_settings.ini").find("show_chat_images = true\n"),
              std::string::npos);

    // The second round saves the opposite change, true to false, which shows that a cleared box is
    // written out as false and not left out of the file.
    open_dialog();
    EXPECT_TRUE(dialog->chat_images_check()->isChecked());
    dialog->chat_images_check()->click();
    save();
    EXPECT_FALSE(state.show_chat_images);
    EXPECT_NE(sandbox.read("client_settings.ini").find("show_chat_images = false\n"),
              std::string::npos);
}

// The people lists are edited in the dialog and take effect only with Save, which writes them
// with the other settings; Cancel leaves the lists as they were.
TEST_F(SettingsDialogTest, IgnoredAndBannedUsersAreEditedAndSavedWithTheOtherSettings) {
    // The name goes into the state while a dialog is already open, so that dialog is closed and a
    // new one is filled from the changed list.
    state.ignored_users.add("pest");
    dialog->close();
    settle();
    open_dialog();
    ui::NicknameListEditor* ignored = dialog->ignored_users_editor();
    ui::NicknameListEditor* banned = dialog->banned_users_editor();
    EXPECT_EQ(ignored->nicknames(), std::vector<std::string>{"pest"});
    EXPECT_TRUE(banned->nicknames().empty());

    auto type_and_add = [](ui::NicknameListEditor* editor, const char* text) {
        editor->entry()->setText(QString::fromUtf8(text));
        editor->add_btn()->click();
    };
    // Starting from pest, the padded name is added trimmed as "spammer", the second one is a
    // duplicate and the blanks add nothing. Removing row 0 then takes pest away, which leaves
    // spammer alone.
    type_and_add(ignored, "  spammer ");
    type_and_add(ignored, "spammer");
    // The entry is cleared even though the duplicate was not added.
    EXPECT_TRUE(ignored->entry()->text().isEmpty());
    type_and_add(ignored, "   ");
    ignored->list()->item(0)->setSelected(true);
    ignored->remove_btn()->click();
    // A bar inside a nickname is kept as part of the name and does not split it in two.
    type_and_add(banned, "leech|er");
    EXPECT_EQ(ignored->nicknames(), std::vector<std::string>{"spammer"});
    dialog->cancel_btn()->click();
    settle();
    EXPECT_EQ(state.ignored_users.nicknames(), std::vector<std::string>{"pest"});
    EXPECT_TRUE(state.banned_users.nicknames().empty());

    open_dialog();
    int changes = 0;
    // Connected before the edit, so the count covers both adding the name and saving it. A total
    // of 1 means that listeners hear of a saved list once.
    QObject::connect(&state.banned_users, &NicknameList::changed, [&] { ++changes; });
    type_and_add(dialog->banned_users_editor(), "leech|er");
    type_and_add(dialog->ignored_users_editor(), "spammer");
    save();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(changes, 1);
    // pest is still here because its removal happened in the cancelled dialog.
    EXPECT_EQ(state.ignored_users.nicknames(), (std::vector<std::string>{"pest", "spammer"}));
    EXPECT_EQ(state.banned_users.nicknames(), std::vector<std::string>{"leech|er"});
    const std::string saved = sandbox.read("client_settings.ini");
    EXPECT_NE(saved.find("ignored_users = [\"pest\",\"spammer\"]\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("banned_users = [\"leech|er\"]\n"), std::string::npos) << saved;
}

TEST_F(SettingsDialogTest, ReservedNicknameIsRefusedInAnyCaseAndWithBlanks) {
    for (const char* name : {"admin", "Admin", "  ADMIN ", "\taDmIn"}) {
        // A valid change goes along with the reserved name, so a Save that took over some fields
        // before refusing would show up in state.server_host.
        dialog->server_host_entry()->setText(QStringLiteral("elsewhere"));
        dialog->nickname_entry()->setText(QString::fromUtf8(name));
        save();
        ASSERT_TRUE(dialog) << name;
        EXPECT_TRUE(dialog->isVisible()) << name;
        // Refusal puts the nickname from the state back into the field; the dialog stays open and
        // serves the next name in the loop.
        EXPECT_EQ(dialog->nickname_entry()->text(), QStringLiteral("alice")) << name;
        EXPECT_EQ(state.nickname, "alice");
        EXPECT_EQ(state.server_host, "hub.example");
        EXPECT_EQ(window->windowTitle(), QStringLiteral("|Zandrel| P2P File Sharing - alice"));
        EXPECT_FALSE(file_written());
    }
    const auto errors = desktop.calls_of("error");
    // Four names were tried, so there is one error box for each refusal.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].title, "Invalid Nickname");
    EXPECT_EQ(errors[0].text, "The nickname 'ADMIN' is reserved and cannot be used.");
}

TEST_F(SettingsDialogTest, PortsAreWholeNumbersWithoutRangeCheck) {
    struct Case {
        const char* typed;
        int saved;
    };
    // A plus sign, outer blanks and leading zeros are accepted, and " 0042 " is read as decimal
    // 42. Both 70000, above the highest TCP port 65535, and -1 are stored unchanged.
    for (const Case& c :
         {Case{"+8888", 8888}, Case{" 0042 ", 42}, Case{"70000", 70000}, Case{"-1", -1}}) {
        // The first pass uses the fixture's dialog; later passes need a new one because the
        // successful Save destroyed the last.
        if (!dialog) open_dialog();
        dialog->server_port_entry()->setText(QString::fromUtf8(c.typed));
        dialog->client_port_entry()->setText(QString::fromUtf8(c.typed));
        save();
        EXPECT_FALSE(dialog) << c.typed;
        EXPECT_EQ(state.server_port, c.saved);
        EXPECT_EQ(state.client_port, c.saved);
        EXPECT_EQ(window->port_text(), QString::number(c.saved));
        // A fresh store holds nothing from the earlier save, so the value compared here must come
        // from the file.
        IniStore reread;
        reread.read_file(settings_file());
        EXPECT_EQ(reread.get("Client", "server_port"), std::to_string(c.saved));
    }
}

TEST_F(SettingsDialogTest, PortThatIsNotAWholeNumberKeepsTheDialogOpenAndChangesNothing) {
    struct Case {
        // A pointer to the accessor lets one table aim each bad text at either port field.
        QLineEdit* (ui::SettingsDialog::*field)() const;
        const char* typed;
    };
    // The refused texts are letters, an inner blank, a fraction, an empty field and 99999999999,
    // which is beyond a 32-bit int.
    const Case cases[] = {{&ui::SettingsDialog::server_port_entry, "abc"},
                          {&ui::SettingsDialog::server_port_entry, "88 88"},
                          {&ui::SettingsDialog::client_port_entry, "4.5"},
                          {&ui::SettingsDialog::client_port_entry, ""},
                          {&ui::SettingsDialog::server_port_entry, "99999999999"}};
    for (const Case& c : cases) {
        // Host and nickname are valid here, so finding the old ones afterwards shows that one bad
        // port holds back the other fields too.
        dialog->server_host_entry()->setText(QStringLiteral("elsewhere"));
        dialog->nickname_entry()->setText(QStringLiteral("bob"));
        (dialog->*c.field)()->setText(QString::fromUtf8(c.typed));
        save();
        ASSERT_TRUE(dialog) << c.typed;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(state.server_host, "hub.example");
        EXPECT_EQ(state.nickname, "alice");
        EXPECT_EQ(window->server_text(), QStringLiteral("hub.example"));
        EXPECT_EQ(window->port_text(), QStringLiteral("8888"));
        EXPECT_FALSE(file_written());
        // Both ports are made valid again, because the same dialog is reused and the next case
        // must fail through its own field alone.
        dialog->server_port_entry()->setText(QStringLiteral("8888"));
        dialog->client_port_entry()->setText(QStringLiteral("45000"));
    }
    // Unlike a reserved nickname, a bad port is refused without any message box.
    EXPECT_TRUE(desktop.calls().empty());
}

TEST_F(SettingsDialogTest, UploadLimitThatIsNotAPositiveWholeNumberSavesZero) {
    struct Case {
        const char* typed;
        long long saved;
    };
    // Bad text does not block Save here as it does for ports: "1.5", an empty field, "-20" and
    // "fast" are all stored as 0.
    for (const Case& c :
         {Case{"250", 250}, Case{"1.5", 0}, Case{"", 0}, Case{"-20", 0}, Case{"fast", 0}}) {
        // Resetting to 99 before each case makes sure that an expected 0 was written by this Save
        // and is not left over from the previous one.
        state.upload_speed_limit = 99;
        if (!dialog) open_dialog();
        dialog->upload_speed_limit_entry()->setText(QString::fromUtf8(c.typed));
        save();
        EXPECT_FALSE(dialog) << c.typed;
        EXPECT_EQ(state.upload_speed_limit, c.saved) << c.typed;
    }
}

TEST_F(SettingsDialogTest, ConcurrentDownloadsAndTheCompletionNotice) {
    EXPECT_EQ(dialog->concurrent_downloads_entry()->text(), QStringLiteral("4"));
    EXPECT_EQ(dialog->completion_notice_box()->currentText(), QStringLiteral("message box"));
    QStringList choices;
    // The order of the entries matters, since the cases below choose by index.
    for (int i = 0; i < dialog->completion_notice_box()->count(); ++i)
        choices << dialog->completion_notice_box()->itemText(i);
    EXPECT_EQ(choices,
              (QStringList{QStringLiteral("message box"), QStringLiteral("desktop notification"),
                           QStringLiteral("none")}));
    struct Case {
        const char* typed;
        int saved;
    };
    // The lowest stored value is 1: "0" is raised to it and "many" falls back to it, while " 12 "
    // is trimmed to 12.
    for (const Case& c : {Case{"2", 2}, Case{"0", 1}, Case{"many", 1}, Case{" 12 ", 12}}) {
        if (!dialog) open_dialog();
        dialog->concurrent_downloads_entry()->setText(QString::fromUtf8(c.typed));
        // Index 2 is "none", the last of the three choices checked above.
        dialog->completion_notice_box()->setCurrentIndex(2);
        save();
        EXPECT_FALSE(dialog) << c.typed;
        EXPECT_EQ(state.concurrent_downloads.load(), c.saved) << c.typed;
        EXPECT_EQ(state.completion_notice, CompletionNotice::none);
    }
    EXPECT_NE(sandbox.read("client_settings.ini").find("completion_notice = none\n"),
              std::string::npos);
}

TEST_F(SettingsDialogTest, TextFieldsAreTakenAsTypedBlanksIncluded) {
    dialog->nickname_entry()->setText(QStringLiteral(" bob "));
    dialog->server_host_entry()->setText(QStringLiteral(" 127.0.0.1"));
    dialog->download_folder_entry()->setText(QStringLiteral("not/created"));
    dialog->chat_log_entry()->setText(QStringLiteral("room.log"));
    save();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(state.nickname, " bob ");
    EXPECT_EQ(state.server_host, " 127.0.0.1");
    EXPECT_EQ(state.download_directory, "not/created");
    EXPECT_EQ(state.chat_log_file, "room.log");
    // Two blanks follow the dash: one belongs to the title, the other is the first character of "
    // bob ".
    EXPECT_EQ(window->windowTitle(), QStringLiteral("|Zandrel| P2P File Sharing -  bob "));
    EXPECT_EQ(window->nickname_text(), QStringLiteral(" bob "));
    EXPECT_EQ(window->server_text(), QStringLiteral(" 127.0.0.1"));
    // Save stores the folder name without creating the folder.
    EXPECT_FALSE(std::filesystem::exists(sandbox / "not"));
    IniStore reread;
    reread.read_file(settings_file());
    EXPECT_EQ(reread.get("Client", "chat_log"), "room.log");
}

TEST_F(SettingsDialogTest, BrowseFillsTheFieldAndCancelChangesNothing) {
    // The answers are used in order: the first click picks a folder, and the empty second one
    // stands for a chooser closed without a choice.
    desktop.chooser_answers = {std::string("/srv/picked"), std::nullopt};
    dialog->browse_btn()->click();
    EXPECT_EQ(dialog->download_folder_entry()->text(), QStringLiteral("/srv/picked"));
    dialog->browse_btn()->click();
    EXPECT_EQ(dialog->download_folder_entry()->text(), QStringLiteral("/srv/picked"));
    const auto asked = desktop.calls_of("directory");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Select Download Folder");
    // The chooser starts from the text in the field. The second request therefore gets
    // /srv/picked, although the state still says downloads.
    EXPECT_EQ(asked[0].text, "downloads");
    EXPECT_EQ(asked[1].text, "/srv/picked");

    dialog->cancel_btn()->click();
    settle();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(state.download_directory, "downloads");
    EXPECT_FALSE(file_written());
}

TEST_F(SettingsDialogTest, FailedWriteKeepsTheDialogOpenWithValuesTakenOver) {
    fail_save = true;
    dialog->nickname_entry()->setText(QStringLiteral("carol"));
    save();
    // The state is filled before the callback writes it, so the exception comes too late to keep
    // alice. Nothing is rolled back, the window shows carol too, and no desktop call reports the
    // failure.
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(state.nickname, "carol");
    EXPECT_EQ(window->nickname_text(), QStringLiteral("carol"));
    EXPECT_TRUE(desktop.calls().empty());
}

TEST_F(SettingsDialogTest, EachAboutOpensOneMoreWindow) {
    dialog->close();
    // The test makes this connection itself, because the window only emits the signal. Passing the
    // window as context ends the connection with it.
    QObject::connect(window.get(), &MainWindow::show_about, window.get(),
                     [this] { ui::show_about(window.get()); });
    QAction* about = window->findChild<QAction*>(QStringLiteral("about_action"));
    ASSERT_NE(about, nullptr);
    about->trigger();
    about->trigger();
    // The About windows are found as children of the main window, and a second trigger adds
    // another instead of raising the first.
    const auto windows = window->findChildren<ui::AboutWindow*>();
    ASSERT_EQ(windows.size(), 2);
    for (ui::AboutWindow* w : windows) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isModal());
        EXPECT_EQ(w->windowTitle(), QStringLiteral("About |Zandrel| P2P File Sharing"));
        // The version is the project's, as --version prints it.
        QStringList texts;
        // Collecting the label texts lets a failure print what the window really showed.
        for (const QLabel* label : w->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("Version " ZANDREL_VERSION)))
            << texts.join(u'|').toStdString();
    }
}

}  // namespace
}  // namespace zandrel
