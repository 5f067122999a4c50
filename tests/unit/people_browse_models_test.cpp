// The Browse tab's models over a member's share tree, without widgets.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/qt_core_environment.h"
#include "fixtures/share_tree_nodes.h"
#include "people/folder_files_model.h"
#include "people/folder_tree_model.h"

using namespace zandrel;
using people::FolderFilesModel;
using people::FolderTreeModel;
using test::TreeNode;
using wire::ShareTree;

namespace {

const std::string not_utf8 = "caf\xe9";  // Latin-1 on the peer's disk

std::vector<TreeNode> every_kind() {
    std::vector<TreeNode> deep(1);
    TreeNode* at = &deep[0];
    at->name = "l0";
    for (int i = 1; i < 12; ++i) {
        at->children.push_back({"l" + std::to_string(i), {{"f.txt", 7}}, {}});
        at = &at->children.back();
    }
    return {
        {"/home/ann/Music",
         {{"b.mp3", 300}, {"A.mp3", 100}},
         {{"Empty", {}, {}}, {not_utf8, {{not_utf8 + ".txt", 5}}, {}}, deep[0]}},
        {"/srv/share", {{"readme", 1}}, {{"sub", {}, {{"subsub", {{"x", 2}}, {}}}}}},
    };
}

// The model's folder tree, written out as nested nodes of shown names.
void expect_same(const FolderTreeModel& model, const QModelIndex& parent,
                 const std::vector<TreeNode>& nodes) {
    ASSERT_EQ(model.rowCount(parent), static_cast<int>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const QModelIndex child = model.index(static_cast<int>(i), 0, parent);
        EXPECT_EQ(child.data().toString(), people::shown_name(nodes[i].name));
        EXPECT_EQ(model.parent(child), parent);
        expect_same(model, child, nodes[i].children);
    }
}

std::vector<std::string> shown_names(const QAbstractItemModel& rows) {
    std::vector<std::string> names;
    for (int r = 0; r < rows.rowCount(); ++r)
        names.push_back(rows.index(r, 0).data().toString().toStdString());
    return names;
}

}  // namespace

TEST(BrowseModels, TheFolderTreeIsTheShareTree) {
    const auto nodes = every_kind();
    FolderTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.set_tree(std::make_shared<ShareTree>(test::lay_out(nodes)));
    expect_same(model, {}, nodes);

    // Each index names its folder in the tree, and back.
    const ShareTree& tree = *model.tree();
    for (std::uint32_t f = 0; f < tree.folders.size(); ++f)
        EXPECT_EQ(model.folder_of(model.index_of(f)), f);
    // A name that is not UTF-8 shows U+FFFD for its byte; the tree keeps the bytes.
    const QModelIndex latin = model.index(1, 0, model.index(0, 0));
    EXPECT_EQ(latin.data().toString(), QStringLiteral(u"caf\uFFFD"));
    EXPECT_EQ(tree.folders[*model.folder_of(latin)].name, not_utf8);
    EXPECT_FALSE(model.canFetchMore(latin));
}

TEST(BrowseModels, FolderRowsGiveTheItemsADownloadNeeds) {
    FolderTreeModel tree_model;
    tree_model.set_tree(std::make_shared<ShareTree>(test::lay_out(every_kind())));
    const auto tree = tree_model.shared_tree();
    FolderFilesModel files;
    QAbstractItemModelTester tester(&files, QAbstractItemModelTester::FailureReportingMode::Fatal);
    files.show_folder(tree, tree_model.folder_of(tree_model.index(0, 0)));

    // Folders first, then files, in the peer's order.
    EXPECT_EQ(shown_names(files),
              (std::vector<std::string>{"Empty", "caf\uFFFD", "l0", "b.mp3", "A.mp3"}));
    EXPECT_EQ(files.index(2, FolderFilesModel::size_column).data().toString().toStdString(),
              "77.0 B");
    EXPECT_EQ(files.index(2, FolderFilesModel::files_column).data().toString().toStdString(), "11");
    EXPECT_FALSE(files.index(3, FolderFilesModel::files_column).data().isValid());

    struct Case {
        int row;
        SharedItem item;
    };
    const std::vector<Case> cases = {
        {0, {"/home/ann/Music/Empty", 0, "Empty", "folder"}},
        {1, {"/home/ann/Music/" + not_utf8, 5, not_utf8, "folder"}},
        {4, {"/home/ann/Music/A.mp3", 100, "A.mp3", "file"}},
    };
    for (const Case& c : cases) {
        const SharedItem item = files.item(c.row);
        EXPECT_EQ(item.path, c.item.path) << c.row;
        EXPECT_EQ(item.size, c.item.size) << c.row;
        EXPECT_EQ(item.relative_path, c.item.relative_path) << c.row;
        EXPECT_EQ(item.type, c.item.type) << c.row;
    }
    // Below a root, a file's relative path starts at the root; a root at "/" joins once.
    files.show_folder(tree, tree_model.folder_of(tree_model.index(1, 0, tree_model.index(0, 0))));
    EXPECT_EQ(files.item(0).path, "/home/ann/Music/" + not_utf8 + "/" + not_utf8 + ".txt");
    EXPECT_EQ(files.item(0).relative_path, not_utf8 + "/" + not_utf8 + ".txt");
    const auto slash = std::make_shared<ShareTree>(test::lay_out({{"/", {{"etc.txt", 3}}, {}}}));
    files.show_folder(slash, 0u);
    EXPECT_EQ(files.item(0).path, "/etc.txt");
    EXPECT_EQ(people::folder_item(*slash, 0).path, "/");
}

TEST(BrowseModels, FilesSortBySizeOrNameAndFilterByTextAtOnceOrOnAWorker) {
    const auto tree = std::make_shared<ShareTree>(test::lay_out(
        {{"/s",
          {{"beta.TXT", 30}, {"Alpha.txt", 2000}, {"gamma.bin", 1}, {"ALPHA-2.bin", 5}},
          {{"zeta", {{"z", 7}}, {}}}}}));
    // A folder of more rows than ordered_at_once is ordered on a worker thread and shown once
    // its order is there; a smaller one at once.
    for (const std::size_t at_once : {std::size_t{100}, std::size_t{2}}) {
        FolderFilesModel files;
        files.set_ordered_at_once(at_once);
        QAbstractItemModelTester tester(&files,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy ordered(&files, &FolderFilesModel::ordered);
        const auto settled = [&] {
            if (files.ordering()) {
                EXPECT_TRUE(ordered.wait(5000)) << at_once;
            }
            EXPECT_FALSE(files.ordering());
            ordered.clear();
            return shown_names(files);
        };
        files.show_folder(tree, 0u);
        EXPECT_EQ(settled(), (std::vector<std::string>{"zeta", "beta.TXT", "Alpha.txt", "gamma.bin",
                                                       "ALPHA-2.bin"}));
        files.sort(FolderFilesModel::size_column, Qt::AscendingOrder);
        EXPECT_EQ(settled(), (std::vector<std::string>{"gamma.bin", "ALPHA-2.bin", "zeta",
                                                       "beta.TXT", "Alpha.txt"}));
        // Folders sort by their file count before the files, which have none.
        files.sort(FolderFilesModel::files_column, Qt::AscendingOrder);
        EXPECT_EQ(settled().front(), "zeta");
        // Asked again before the worker is done: only the last order shows.
        files.sort(FolderFilesModel::size_column, Qt::DescendingOrder);
        files.sort(FolderFilesModel::name_column, Qt::AscendingOrder);
        EXPECT_EQ(settled(), (std::vector<std::string>{"ALPHA-2.bin", "Alpha.txt", "beta.TXT",
                                                       "gamma.bin", "zeta"}));

        struct Case {
            std::string filter;
            std::vector<std::string> shown;
        };
        const std::vector<Case> cases = {
            {"alpha", {"ALPHA-2.bin", "Alpha.txt"}},
            {" .TXT ", {"Alpha.txt", "beta.TXT"}},
            {"zzz", {}},
            {"", {"ALPHA-2.bin", "Alpha.txt", "beta.TXT", "gamma.bin", "zeta"}},
        };
        for (const Case& c : cases) {
            files.set_filter_text(QString::fromStdString(c.filter));
            EXPECT_EQ(settled(), c.shown) << c.filter << " " << at_once;
        }
        // A record follows its row through a sort.
        files.sort(FolderFilesModel::size_column, Qt::DescendingOrder);
        settled();
        EXPECT_EQ(files.item(0).path, "/s/Alpha.txt");
        // Another folder keeps the filter and the order.
        files.set_filter_text(QStringLiteral("a"));
        files.show_folder(tree, std::nullopt);
        EXPECT_EQ(settled().size(), 0u);
    }
}

TEST(BrowseModels, AFolderBelowTheDepthIsFetchedOnceAndGraftedIn) {
    TreeNode unlisted{"deep", {}, {}, false, 3, 30};
    FolderTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy wanted(&model, &FolderTreeModel::folder_wanted);
    QSignalSpy filled(&model, &FolderTreeModel::folder_filled);
    model.set_tree(std::make_shared<ShareTree>(
        test::lay_out({{"/r", {{"top", 1}}, {unlisted, {"other", {{"o", 4}}, {}}}}})));
    const QModelIndex deep = model.index(0, 0, model.index(0, 0));
    const auto folder = *model.folder_of(deep);
    EXPECT_TRUE(model.hasChildren(deep));
    EXPECT_EQ(model.rowCount(deep), 0);
    EXPECT_FALSE(model.canFetchMore(model.index(1, 0, model.index(0, 0))));
    // Asked for once, however often a view opens it (the model tester opens it too).
    model.fetchMore(deep);
    model.fetchMore(deep);
    ASSERT_EQ(wanted.count(), 1);
    EXPECT_EQ(wanted.at(0).at(0).value<std::uint32_t>(), folder);
    EXPECT_FALSE(model.canFetchMore(deep));

    // The peer's answer for the folder: itself as the one root, named by its path.
    const ShareTree part = test::lay_out(
        {{"/r/deep", {{"d1", 10}}, {{"a", {{"a1", 10}}, {}}, {"b", {{"b1", 10}}, {}}}}});
    model.graft(folder, part);
    ASSERT_EQ(filled.count(), 1);
    const std::vector<TreeNode> after = {
        {"/r", {}, {{"deep", {}, {{"a", {}, {}}, {"b", {}, {}}}}, {"other", {}, {}}}}};
    expect_same(model, {}, after);
    const auto tree = model.shared_tree();
    FolderFilesModel files;
    files.show_folder(tree, folder);
    EXPECT_EQ(shown_names(files), (std::vector<std::string>{"a", "b", "d1"}));
    EXPECT_EQ(files.item(1).path, "/r/deep/b");
    files.show_folder(tree, files.child_folder(0));
    EXPECT_EQ(files.item(0).path, "/r/deep/a/a1");
    // The folder beside it kept its own files.
    files.show_folder(tree, *model.folder_of(model.index(1, 0, model.index(0, 0))));
    EXPECT_EQ(files.item(0).path, "/r/other/o");
}
