/*
 * Edits a list of nicknames inside a dialog, with the list widget itself as the only store. Each
 * item carries two forms of a nickname: the text made visible for display and the original in its
 * data, which is what comparing and reading back use. Initial and entered nicknames go through the
 * same append step.
 */
#include "ui/nickname_list_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/visible_text.h"

namespace zandrel::ui {
namespace {

// The nickname as it is matched; the item's text is the nickname made visible.
constexpr int nickname_role = Qt::UserRole;

QPushButton* button(const QString& text, const QString& name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    // In a dialog, Return can press an auto-default button. Here Return in the entry already runs
    // add_entered, so neither button should react to it.
    b->setAutoDefault(false);
    // As wide as the caption: the entry takes the rest of the row.
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

}  // namespace

NicknameListEditor::NicknameListEditor(const QString& caption, const QString& name,
                                       const std::vector<std::string>& nicknames, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    add_ = button(QStringLiteral("Add"), name + QStringLiteral("_add"));
    remove_ = button(QStringLiteral("Remove"), name + QStringLiteral("_remove"));
    // The caption with Remove, which takes the list's selection; below the list, the entry
    // with Add.
    auto* caption_row = new QHBoxLayout;
    caption_row->addWidget(new QLabel(caption), 1);
    caption_row->addWidget(remove_);
    layout->addLayout(caption_row);
    list_ = new QListWidget;
    list_->setObjectName(name + QStringLiteral("_list"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Room for about four lines: a font height of 16 pixels gives 70.
    list_->setFixedHeight(list_->fontMetrics().height() * 4 + 6);
    layout->addWidget(list_);
    auto* entry_row = new QHBoxLayout;
    entry_row->setSpacing(3);
    entry_ = new QLineEdit;
    entry_->setObjectName(name + QStringLiteral("_entry"));
    entry_->setPlaceholderText(QStringLiteral("Nickname"));
    entry_row->addWidget(entry_, 1);
    entry_row->addWidget(add_);
    layout->addLayout(entry_row);
    // These are taken as given, without the trimming and duplicate check that typed ones get.
    for (const auto& n : nicknames) append(n);
    connect(add_, &QPushButton::clicked, this, &NicknameListEditor::add_entered);
    connect(entry_, &QLineEdit::returnPressed, this, &NicknameListEditor::add_entered);
    connect(remove_, &QPushButton::clicked, this, &NicknameListEditor::remove_selected);
}

std::vector<std::string> NicknameListEditor::nicknames() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i)
        out.push_back(list_->item(i)->data(nickname_role).toString().toStdString());
    return out;
}

// Blank input returns early and stays in the entry, while a duplicate is cleared without being
// added. The comparison is exact, so "Ann" and "ann" can both be listed.
void NicknameListEditor::add_entered() {
    const std::string nickname = entry_->text().trimmed().toStdString();
    if (nickname.empty()) return;
    const auto listed = nicknames();
    if (std::find(listed.begin(), listed.end(), nickname) == listed.end()) append(nickname);
    entry_->clear();
}

// Deleting an item also takes it out of the list widget. selectedItems() returns a separate list,
// so the deletions do not disturb the loop.
void NicknameListEditor::remove_selected() { qDeleteAll(list_->selectedItems()); }

void NicknameListEditor::append(const std::string& nickname) {
    // Passing the list to the constructor appends the item at the end and makes the list its
    // owner.
    auto* item = new QListWidgetItem(QString::fromStdString(visible_text(nickname)), list_);
    item->setData(nickname_role, QString::fromStdString(nickname));
}

}  // namespace zandrel::ui
