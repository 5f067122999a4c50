// The Uploads tab's rows without a widget: an upload's row from its start to its end, the Peer
// column named by the user list, the newest on top, and Clear dropping the finished rows while
// the others keep their places, under Qt's model checks throughout.
#include "peer/upload_rows_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "fixtures/qt_core_environment.h"
#include "rows/item_roles.h"

namespace zandrel::peer {
namespace {

using Model = UploadRowsModel;

class UploadRowsModelTest : public ::testing::Test {
  protected:
    // Called without a role, data() asks for the display text. A row that does not exist gives an
    // invalid value and so an empty string, which is why the tests assert rowCount() before they
    // read cells.
    QString text(int row, int column) const { return model.index(row, column).data().toString(); }
    double share(int row) const {
        return model.index(row, Model::progress_column).data(item_roles::progress).toDouble();
    }
    // Numbers the uploads 1, 2, 3 in the order they start. This feeds the list alone, so the tests
    // call model.refresh() before they look for the new row.
    UploadId start(const std::string& address, const std::string& path, std::uint64_t total) {
        const UploadId id = ++next_id;
        uploads.upload_started({id, address, path, false, total});
        return id;
    }

    // The tests' clock, moved by hand. The members below depend on their order: the list reads
    // this clock, the model reads the list and the tester watches the model, and they are
    // destroyed the other way round.
    RateClock::time_point now{};
    UploadList uploads{[this] { return now; }};
    Model model{uploads};
    // In Fatal mode a broken model rule, such as a wrong row signal, ends the test program at once
    // instead of leaving a warning in the log.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    UploadId next_id = 0;
};

TEST_F(UploadRowsModelTest, ShowsTheFiveHeadingsInTheirOrder) {
    QStringList headings;
    for (int c = 0; c < model.columnCount(); ++c)
        headings << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headings.join(QLatin1Char('|')), QStringLiteral("Peer|File|Progress|Speed|Status"));
}

TEST_F(UploadRowsModelTest, AnUploadsRowFollowsItFromSendingToItsEnd) {
    const UploadId id = start("127.0.0.1:40512", "/share/movie.bin", 1000);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(text(0, Model::peer_column), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(text(0, Model::file_column), QStringLiteral("movie.bin"));
    EXPECT_EQ(text(0, Model::progress_column), QStringLiteral("0.0%"));
    EXPECT_EQ(text(0, Model::status_column), QStringLiteral("Sending"));

    uploads.upload_progress(id, 250);
    // Puts one second between the totals 250 and 500, so that the speed has a span of time to be
    // worked out over.
    now += std::chrono::seconds(1);
    uploads.upload_progress(id, 500);
    uploads.sample_speeds();
    model.refresh();
    EXPECT_EQ(text(0, Model::progress_column), QStringLiteral("50.0%"));
    EXPECT_DOUBLE_EQ(share(0), 0.5);
    EXPECT_FALSE(text(0, Model::speed_column).isEmpty());

    // The name is looked up by the address without its port, and the cell changes with no further
    // refresh().
    model.set_user_addresses({{"127.0.0.1", "alice"}});
    EXPECT_EQ(text(0, Model::peer_column), QStringLiteral("alice"));

    uploads.upload_finished(id, 600, "Connection reset");
    model.refresh();
    EXPECT_EQ(text(0, Model::status_column), QStringLiteral("Stopped: Connection reset"));
    EXPECT_TRUE(text(0, Model::speed_column).isEmpty());
}

TEST_F(UploadRowsModelTest, NewestOnTopAndClearKeepsTheSendingRowsInPlace) {
    // The uploads start as a, b, c and end as b, a, yet the rows read c, b, a: the start decides
    // the place. The Peer column drops the brackets and the port of the IPv6 address.
    const UploadId a = start("[2001:db8::5]:1", "/share/a.txt", 3);
    const UploadId b = start("10.0.0.2:2", "/share/album/", 0);
    start("10.0.0.3:3", "/share/c.txt", 3);
    uploads.upload_finished(b, 0, "");
    uploads.upload_finished(a, 3, "");
    model.refresh();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(text(0, Model::file_column), QStringLiteral("c.txt"));
    EXPECT_EQ(text(1, Model::file_column), QStringLiteral("album"));
    // This upload's total is 0 bytes, so a plain division could not give its 100.0%.
    EXPECT_EQ(text(1, Model::progress_column), QStringLiteral("100.0%"));
    EXPECT_EQ(text(2, Model::peer_column), QStringLiteral("2001:db8::5"));
    // A persistent index survives only if the model announces the rows it removes and inserts. A
    // model reset would make it invalid, and views would lose their selection.
    const QPersistentModelIndex sending = model.index(0, Model::status_column);

    model.clear_finished();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(text(0, Model::file_column), QStringLiteral("c.txt"));
    EXPECT_TRUE(sending.isValid());

    start("10.0.0.4:4", "/share/d.txt", 3);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(text(0, Model::file_column), QStringLiteral("d.txt"));
    // The new row went in at 0 and pushed this one from 0 to 1, with the index following it.
    EXPECT_EQ(sending.row(), 1);
}

}  // namespace
}  // namespace zandrel::peer
