// The Shared Folders list's lines without a view.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "sharing/shared_folders_model.h"

using namespace zandrel;

TEST(SharedFoldersModel, OneLinePerFolderInOrderReplacedWhole) {
    sharing::SharedFoldersModel model;
    // Stays attached through both set_folders calls and aborts the test if the model's signals or
    // answers contradict each other.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto lines = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < model.rowCount(); ++i)
            out.push_back(model.index(i).data().toString().toStdString());
        return out;
    };
    EXPECT_TRUE(lines().empty());
    const FolderList folders = {"/home/alice/Music", "/srv/share/Ünïcode", "/a"};
    model.set_folders(folders);
    EXPECT_EQ(lines(), folders);
    // Created after the first call, so the count covers the second alone: one reset for the whole
    // swap from three lines to one.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.set_folders({"/a"});
    EXPECT_EQ(lines(), (std::vector<std::string>{"/a"}));
    EXPECT_EQ(reset.count(), 1);
}
