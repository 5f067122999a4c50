#pragma once
// A nickname list as the Settings dialog edits it: the list, an entry, "Add" and "Remove".
// The edits stay in the editor until the dialog's Save takes nicknames() over.
#include <QWidget>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace zandrel::ui {

class NicknameListEditor : public QWidget {
    Q_OBJECT
  public:
    // `name` prefixes the parts' object names ("{name}_list", "_entry", "_add", "_remove").
    NicknameListEditor(const QString& caption, const QString& name,
                       const std::vector<std::string>& nicknames, QWidget* parent = nullptr);

    // The nicknames as listed, in order.
    std::vector<std::string> nicknames() const;
    // Adds the entry's text, trimmed as the hub trims nicknames; nothing for an empty text or
    // one listed already. The entry is emptied once added.
    void add_entered();
    // Removes the selected nicknames.
    void remove_selected();

    QListWidget* list() const { return list_; }
    QLineEdit* entry() const { return entry_; }
    QPushButton* add_btn() const { return add_; }
    QPushButton* remove_btn() const { return remove_; }

  private:
    void append(const std::string& nickname);

    QListWidget* list_ = nullptr;
    QLineEdit* entry_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace zandrel::ui
