#pragma once
// The Uploads tab: the upload rows (UploadRowsModel) in a tree with a progress bar behind each
// Progress cell, and a button that clears the finished rows.
#include <QWidget>
#include <map>
#include <string>

#include "peer/upload_rows_model.h"

class QPushButton;
class QTreeView;

namespace zandrel::peer {

class UploadsView : public QWidget {
    Q_OBJECT
  public:
    // The Clear button's object name.
    static inline const QString clear_finished_name = QStringLiteral("clear_finished_uploads");

    explicit UploadsView(UploadList& uploads, QWidget* parent = nullptr);

    const UploadRowsModel& model() const { return model_; }

    // Nicknames by host address, from the latest user list.
    void set_user_addresses(std::map<std::string, std::string> nickname_by_address);

  private:
    UploadRowsModel model_;
    QTreeView* tree_;
    QPushButton* clear_btn_;
};

}  // namespace zandrel::peer
