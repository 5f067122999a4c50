// The Downloads view's rows without a widget: the headings, the texts and bytes each column
// holds, the status texts with their share done, the sizes the Size column sorts by, and the
// rows a refill from the history gives, under Qt's model checks throughout.
#include "downloads/download_rows_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include "downloads/download_records.h"
#include "fixtures/download_parts.h"
#include "fixtures/qt_core_environment.h"
#include "fixtures/wait_for.h"
#include "rows/item_roles.h"
#include "rows/sort_key_proxy.h"

namespace zandrel::downloads {
namespace {

using Model = DownloadRowsModel;

// The engine, the store and the sandbox come from the base class, so they exist before the model
// that refers to them and outlive it. Most tests put rows in with add and read them back through
// text and role, as a view would through the model's index and data.
class DownloadRowsModelTest : public ::testing::Test, protected test::DownloadParts {
  protected:
    // This runs before the members are destroyed, so the engine is stopped while the model
    // connected to it still exists.
    void TearDown() override { engine.stop(); }

    QString text(int row, int column) const { return model.index(row, column).data().toString(); }
    QVariant role(int row, int column, int r) const { return model.index(row, column).data(r); }
    void add(DownloadId id, const QByteArray& file, const QByteArray& status,
             const QByteArray& path = "/d/f") {
        model.add_row(id, {file, status, "bob", "2026-12-20 21:40:12", path});
    }
    // A queue entry as the queue file gives it back: its size an unsigned number.
    DownloadId queued(const std::string& name, std::uint64_t size) {
        // The serial number keeps file_id distinct even when two entries are queued under one
        // name.
        Json entry = make_queue_entry({name + "_" + std::to_string(++serial), "file", name,
                                       "/share/" + name, "/d/" + name, "127.0.0.1", 1, "t", 0});
        entry["size"] = size;
        return store.append_to_download_queue(std::move(entry));
    }

    int serial = 0;
    Model model{engine, store};
    // Declared after the model, so it is destroyed first and never watches a model that is gone.
    // Fatal mode aborts the run at the first broken model rule, even in a test that does not look
    // for one.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(DownloadRowsModelTest, ShowsTheNineHeadingsInTheirOrder) {
    QStringList headings;
    for (int c = 0; c < model.columnCount(); ++c)
        headings << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headings.join(QLatin1Char('|')),
              QStringLiteral("File|Status|Peer|Time|Path|Size|Speed|Time left|Done"));
}

TEST_F(DownloadRowsModelTest, NewRowsGoOnTopAndKeepTheirRecordsBytes) {
    // The byte e9 followed by a point is not valid UTF-8. The row therefore shows U+FFFD in its
    // place, while values_at must still return the byte itself, or a command would look for a file
    // of another name.
    const QByteArray raw = "caf\xe9.mp3";
    add(DownloadId{}, "first.txt", "Completed");
    add(DownloadId{}, raw, "Failed", "/d/" + raw);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(text(0, Model::file_column), QStringLiteral("caf\uFFFD.mp3"));
    EXPECT_EQ(text(0, Model::peer_column), QStringLiteral("bob"));
    EXPECT_EQ(text(0, Model::time_column), QStringLiteral("2026-12-20 21:40:12"));
    EXPECT_EQ(text(1, Model::file_column), QStringLiteral("first.txt"));
    // The commands take the record's own bytes, not the text the row shows.
    EXPECT_EQ(model.values_at(0), (RowValues{raw.toStdString(), "Failed", "bob",
                                             "2026-12-20 21:40:12", "/d/" + raw.toStdString()}));
    ASSERT_TRUE(model.removeRows(0, 1));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(text(0, Model::file_column), QStringLiteral("first.txt"));
    // One row is left, so a request for two is refused as a whole and does not remove the one that
    // exists.
    EXPECT_FALSE(model.removeRows(0, 2));
}

TEST_F(DownloadRowsModelTest, AStatusReachesOnlyItsDownloadsRowWithTheShareItNames) {
    // Both downloads have the same file name, so the id alone can tell their rows apart. New rows
    // go on top, which puts the first download at row 1 and the second at row 0.
    const DownloadId one = queued("same.txt", 0);
    const DownloadId two = queued("same.txt", 0);
    add(one, "same.txt", "Starting...");
    add(two, "same.txt", "Starting...");
    struct Case {
        QString status;
        std::optional<double> share;  // none: no bar
    };
    // The share is the percentage divided by 100, so 43.5% gives 0.435; the file count in brackets
    // does not affect it. A status without a percentage gives no share, which also clears the one
    // set by the case before.
    const Case cases[] = {
        {QStringLiteral("Downloading... 43.5%"), 0.435},
        {QStringLiteral("Downloading... 25.0% (1/4)"), 0.25},
        {QStringLiteral("Paused"), std::nullopt},
        {QStringLiteral("Downloading..."), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        model.set_status(one, c.status);
        EXPECT_EQ(text(1, Model::status_column), c.status);
        EXPECT_EQ(text(0, Model::status_column), QStringLiteral("Starting..."));
        const QVariant share = role(1, Model::status_column, item_roles::progress);
        EXPECT_EQ(share.isValid(), c.share.has_value());
        // An invalid QVariant converts to 0.0, so this line also holds for the cases without a
        // share; the check above is what tells no share from a share of zero.
        EXPECT_DOUBLE_EQ(share.toDouble(), c.share.value_or(0.0));
        EXPECT_FALSE(role(0, Model::status_column, item_roles::progress).isValid());
        EXPECT_EQ(model.values_at(1)[Model::status_column], c.status.toStdString());
    }
}

TEST_F(DownloadRowsModelTest, StatusesThatArriveTogetherShowTheNewestOnce) {
    const DownloadId id = queued("a.txt", 0);
    add(id, "a.txt", "Starting...");
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    // The signals go out one after another without returning to the event loop. The row must still
    // show its old text right afterwards, and then jump to the fifth status in a single change;
    // applying them one by one would count five.
    for (int i = 1; i <= 5; ++i)
        Q_EMIT engine.download_status_changed(id, QStringLiteral("Downloading... %1.0%").arg(i));
    EXPECT_EQ(text(0, Model::status_column), QStringLiteral("Starting..."));
    ASSERT_TRUE(test::wait_for(
        [&] { return text(0, Model::status_column) == QStringLiteral("Downloading... 5.0%"); }));
    EXPECT_EQ(changes, 1);
}

// The Size column shows the size the queue entry gives and sorts by it as a number; rows of
// unknown size come after the known ones, and text columns sort without regard to case.
TEST_F(DownloadRowsModelTest, TheSizeColumnSortsByTheNumberAndTextsByTheirFoldedCase) {
    // After the three adds the rows from the top are a.bin, C.txt and b.bin. C.txt has no queue
    // entry, so its size is unknown: an empty text and no sort key.
    add(queued("b.bin", 900), "b.bin", "Queued");
    add(DownloadId{}, "C.txt", "Failed");
    add(queued("a.bin", 10 * 1024), "a.bin", "Queued");
    EXPECT_EQ(text(0, Model::size_column), QStringLiteral("10.0 KB"));
    EXPECT_EQ(role(0, Model::size_column, item_roles::sort_key).toULongLong(), 10u * 1024);
    EXPECT_EQ(text(1, Model::size_column), QString());
    EXPECT_FALSE(role(1, Model::size_column, item_roles::sort_key).isValid());

    SortKeyProxy sorted;
    sorted.setSourceModel(&model);
    const auto order = [&](int column, Qt::SortOrder how) {
        sorted.sort(column, how);
        QStringList files;
        for (int r = 0; r < sorted.rowCount(); ++r)
            files << sorted.index(r, Model::file_column).data().toString();
        return files.join(QLatin1Char(' '));
    };
    // By number 900 comes before 10240; compared as text, "10.0 KB" would come before a text
    // starting with 9. Descending order is the exact reverse, so the row of unknown size then
    // leads.
    EXPECT_EQ(order(Model::size_column, Qt::AscendingOrder), QStringLiteral("b.bin a.bin C.txt"));
    EXPECT_EQ(order(Model::size_column, Qt::DescendingOrder), QStringLiteral("C.txt a.bin b.bin"));
    // Compared by character code, the capital C would come before a and b.
    EXPECT_EQ(order(Model::file_column, Qt::AscendingOrder), QStringLiteral("a.bin b.bin C.txt"));
}

TEST_F(DownloadRowsModelTest, ARefillShowsTheHistoryNewestFirstWithItsSizes) {
    add(DownloadId{}, "by-hand.txt", "Starting...");  // a row of no download: a refill drops it
    box.write("download_history.json", R"([
  {"file_name": "new.txt", "file_size": 2097152, "status": "Completed", "download_path": "/d/new.txt",
   "timestamp": "2026-12-20T21:07:05.250000", "peer_info": {}},
  {"file_name": "old.txt", "file_size": 2, "status": "Failed", "download_path": "/d/old.txt",
   "timestamp": "last week", "peer": "carol"}
])");
    store.load_download_history();
    // The model starts with one row, so a count of two shows that the refill has run and that the
    // row added by hand is gone; had it stayed, there would be three.
    ASSERT_TRUE(test::wait_for([&] { return model.rowCount() == 2; }));
    QStringList first, second;
    for (int c = 0; c < model.columnCount(); ++c) {
        first << text(0, c);
        second << text(1, c);
    }
    // 2097152 bytes are 2 * 1024 * 1024, shown as 2.0 MB. The completed row repeats its size under
    // Done, while the failed one leaves that column empty. An empty peer_info gives no peer, and
    // "last week" is kept because it is not a timestamp.
    EXPECT_EQ(first.join(QLatin1Char('|')),
              QStringLiteral("new.txt|Completed||2026-12-20 21:07:05|/d/new.txt|2.0 MB|||2.0 MB"));
    EXPECT_EQ(second.join(QLatin1Char('|')),
              QStringLiteral("old.txt|Failed|carol|last week|/d/old.txt|2.0 B|||"));
}

}  // namespace
}  // namespace zandrel::downloads
