// The results' rows without a view: the texts each column shows, the order of a heading
// click, the filter and the grey of members the server could not reach.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "search/result_rows_model.h"

using namespace zandrel;
using namespace zandrel::search;
using Rows = ResultRowsModel;

namespace {

SearchRow row(const std::string& name, const std::string& nickname, std::int64_t size,
              const std::string& peer_id = "aaaa0000") {
    SearchRow r;
    r.icon = "\U0001F4C4";
    r.display_name = name;
    r.display_type = "File";
    r.size_display = size_display_of(size);
    r.peer_nickname = nickname;
    r.relative_path = "dir/" + name;
    r.peer_id = peer_id;
    r.file_data.size = size;
    return r;
}

class ResultRowsModelTest : public ::testing::Test {
  protected:
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; i < order.rowCount(); ++i)
            out.push_back(order.index(i, Rows::name_column).data().toString().toStdString());
        return out;
    }

    Rows rows;
    ResultRowsOrder order{rows};
    // Checks every change the model and its order announce against what they then hold.
    QAbstractItemModelTester rows_tester{&rows,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester order_tester{&order,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}  // namespace

TEST_F(ResultRowsModelTest, ColumnsShowTheRowsTextsWithPeerControlCharactersWrittenOut) {
    const std::vector<std::string> headings = {"", "Name", "Type", "Size", "Peer", "Path"};
    ASSERT_EQ(rows.columnCount(), static_cast<int>(headings.size()));
    for (int c = 0; c < rows.columnCount(); ++c) {
        EXPECT_EQ(rows.headerData(c, Qt::Horizontal).toString().toStdString(), headings[c]);
        EXPECT_EQ(rows.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt() &
                      Qt::AlignHorizontal_Mask,
                  c == Rows::size_column ? Qt::AlignRight : Qt::AlignLeft)
            << c;
    }

    // A right-to-left override shows "\u202efdp.exe" as "exe.pdf"; a line break starts what
    // looks like another row.
    rows.add_row(7, row("song\xe2\x80\xae"
                        "fdp.exe",
                        "mal\nlory", 2048));
    ASSERT_EQ(rows.rowCount(), 1);
    const std::vector<std::string> texts = {"\U0001F4C4", "song\\u202efdp.exe",    "File", "2.0 KB",
                                            "mal\\nlory", "dir/song\\u202efdp.exe"};
    for (int c = 0; c < rows.columnCount(); ++c)
        EXPECT_EQ(rows.index(0, c).data().toString().toStdString(), texts[c]) << c;
    EXPECT_EQ(rows.index(0, 0).data(Rows::row_id_role).toULongLong(), 7u);
    EXPECT_EQ(rows.row_id(0), 7u);
}

TEST_F(ResultRowsModelTest, InsertionOrderUntilSortedThenSizesByValueAndTextsWithoutCase) {
    rows.add_row(1, row("b.mp3", "ann", 900));
    rows.add_row(2, row("A.mp3", "ann", 2 << 20));
    rows.add_row(3, row("c.mp3", "ann", 10 << 10));
    rows.add_row(4, row("d.mp3", "ann", 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.mp3", "A.mp3", "c.mp3", "d.mp3"}));

    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // 0 B (shown empty), 900 B, 10 KB, 2 MB: by value, where the texts sort otherwise.
        {Rows::size_column, Qt::AscendingOrder, {"d.mp3", "b.mp3", "c.mp3", "A.mp3"}},
        {Rows::size_column, Qt::DescendingOrder, {"A.mp3", "c.mp3", "b.mp3", "d.mp3"}},
        {Rows::name_column, Qt::AscendingOrder, {"A.mp3", "b.mp3", "c.mp3", "d.mp3"}},
        {Rows::name_column, Qt::DescendingOrder, {"d.mp3", "c.mp3", "b.mp3", "A.mp3"}},
    };
    for (const Case& c : cases) {
        order.sort(c.column, c.order);
        EXPECT_EQ(names(), c.names) << c.column << " " << c.order;
    }
    // Once sorted, a new row goes where the order puts it.
    rows.add_row(5, row("B2.mp3", "ann", 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"d.mp3", "c.mp3", "B2.mp3", "b.mp3", "A.mp3"}));
}

TEST_F(ResultRowsModelTest, FilterLeavesOutRowsUntilTheNextFilterAndClearEmpties) {
    rows.add_row(1, row("beach.mp3", "ann", 5));
    rows.add_row(2, row("tune.ogg", "Bob", 4096));
    rows.add_row(3, row("song007.mp3", "ann", 0));

    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"BOB", {"tune.ogg"}},                           // the peer, without case
        {"4.0 kb", {"tune.ogg"}},                        // the size as shown
        {"dir/song", {"song007.mp3"}},                   // the path
        {"mp3", {"beach.mp3", "song007.mp3"}},           // the name
        {" mp3", {}},                                    // not trimmed
        {"", {"beach.mp3", "tune.ogg", "song007.mp3"}},  // an empty filter shows all
    };
    for (const Case& c : cases) {
        rows.apply_filter(QString::fromUtf8(c.filter));
        EXPECT_EQ(names(), c.names) << c.filter;
    }

    // A row that arrives after the filter shows until the next key release filters again.
    rows.apply_filter(QStringLiteral("beach"));
    rows.add_row(4, row("late.mp3", "ann", 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"beach.mp3", "late.mp3"}));
    rows.apply_filter(QStringLiteral("beach"));
    EXPECT_EQ(names(), (std::vector<std::string>{"beach.mp3"}));

    rows.clear();
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(order.rowCount(), 0);
}

TEST_F(ResultRowsModelTest, RowsOfUnreachableMembersAreGreyWithATooltipInEveryColumn) {
    rows.set_unreachable_peers({"bbbb0000"});  // known before the rows arrive
    rows.add_row(1, row("a.mp3", "ann", 1, "aaaa0000"));
    rows.add_row(2, row("b.mp3", "Bob", 1, "bbbb0000"));
    const QString bob_tip = QStringLiteral(
        "The server could not reach Bob's port: downloads from them work only while your own "
        "port is open");
    const auto greyed = [&](int r) {
        bool all = true;
        bool none = true;
        for (int c = 0; c < rows.columnCount(); ++c) {
            const QModelIndex at = rows.index(r, c);
            const bool grey = at.data(Qt::ForegroundRole).canConvert<QBrush>() &&
                              at.data(Qt::ToolTipRole).toString() ==
                                  QStringLiteral(
                                      "The server could not reach %1's port: downloads "
                                      "from them work only while your own port is open")
                                      .arg(rows.text(r, Rows::peer_column));
            all = all && grey;
            none = none && !grey && !at.data(Qt::ForegroundRole).isValid() &&
                   !at.data(Qt::ToolTipRole).isValid();
        }
        return all ? 1 : (none ? 0 : -1);
    };
    EXPECT_EQ(greyed(0), 0);
    EXPECT_EQ(greyed(1), 1);
    EXPECT_EQ(rows.index(1, 0).data(Qt::ToolTipRole).toString(), bob_tip);

    // Learnt after the rows with the next user list: the rows shown change with it.
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    rows.set_unreachable_peers({"aaaa0000"});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(greyed(0), 1);
    EXPECT_EQ(greyed(1), 0);
    // The same list again changes nothing.
    rows.set_unreachable_peers({"aaaa0000"});
    EXPECT_EQ(changed.count(), 1);
}
