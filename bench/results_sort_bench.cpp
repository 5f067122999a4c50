// 10,000 search result rows in the real window's results tree, put there by the results view
// in the order a search gives them (folders, nickname, name), then sorted as a user sorts them: a
// mouse click on the Size heading, a second click that reverses it, and a click on Name. Each click
// is timed until the sorted tree has been painted. The baseline is a stable sort of the same
// sizes in a plain vector. Prints "name: value" lines: the median and the worst time of each
// click in ms over the rounds, and the Size click's ratio to the vector's sort.
#include <fmt/format.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "fixtures/fake_desktop.h"
#include "search/search_exchange.h"
#include "search/search_rows.h"
#include "search/view/results_view.h"
#include "ui/main_window.h"
#include "ui/notebook.h"

using namespace zandrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int row_count = 10000;
constexpr int rounds = 7;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rows as a search answer from five peers gives them: a tenth folders, the rest files.
std::vector<search::SearchRow> result_rows() {
    std::mt19937 rng(5);
    std::vector<search::SearchRow> rows(row_count);
    for (int i = 0; i < row_count; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        const bool folder = i % 10 == 0;
        const std::string name = fmt::format("{} {:05}{}", folder ? "Album" : "Song",
                                             rng() % 100000, folder ? "" : ".mp3");
        row.file_data.path = "/home/peer/share/" + name;
        row.file_data.relative_path = name;
        row.file_data.size = static_cast<std::int64_t>(rng() % (1u << 30));
        row.file_data.type = folder ? "folder" : "file";
        row.file_data.nickname = fmt::format("peer{}", rng() % 5);
        row.icon = search::get_file_icon(name);
        row.display_name = name;
        row.display_type = search::display_type_of(row.file_data.type);
        row.size_display = search::size_display_of(row.file_data.size);
        row.peer_nickname = row.file_data.nickname;
        row.relative_path = name;
    }
    search::sort_search_rows(rows);
    return rows;
}

// A left-button press and release in the middle of the column's heading.
void click_heading(QHeaderView& header, int column) {
    const QPointF at(header.sectionViewportPosition(column) + header.sectionSize(column) / 2.0,
                     header.height() / 2.0);
    const QPointF global = header.viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(header.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(header.viewport(), &release);
}

// From the click until the tree has been laid out and painted.
double timed_click(QTreeView& tree, int column) {
    const auto start = Clock::now();
    click_heading(*tree.header(), column);
    tree.viewport()->repaint();
    QApplication::processEvents();
    return ms_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::vector<search::SearchRow> rows = result_rows();
    std::vector<qlonglong> sizes;
    for (const auto& r : rows) sizes.push_back(r.file_data.size);

    std::vector<double> by_size, reversed, by_name, vector_sort;
    for (int round = 0; round < rounds; ++round) {
        ClientState state;
        test::FakeDesktop desktop;
        search::SearchExchange exchange(state, desktop,
                                        search::ServerSession{[] { return true; }, {}});
        MainWindow window(state, *new ui::Notebook);
        auto* view = new search::ResultsView(exchange, desktop);
        window.place_search_results(view);
        window.resize(1280, 720);
        window.show();
        for (std::size_t i = 0; i < rows.size(); ++i) view->add_search_result_item(i, rows[i]);
        QTreeView& tree = *window.findChild<QTreeView*>(QStringLiteral("results_tree"));
        using Rows = search::ResultRowsModel;
        const auto first_size = [view] {
            return view->shown_rows().index(0, Rows::size_column).data(Rows::sort_key_role);
        };
        tree.viewport()->repaint();
        QApplication::processEvents();

        by_size.push_back(timed_click(tree, Rows::size_column));
        const bool ascending =
            first_size().toLongLong() == *std::min_element(sizes.begin(), sizes.end());
        reversed.push_back(timed_click(tree, Rows::size_column));
        const bool descending =
            tree.header()->sortIndicatorOrder() == Qt::DescendingOrder &&
            first_size().toLongLong() == *std::max_element(sizes.begin(), sizes.end());
        by_name.push_back(timed_click(tree, Rows::name_column));
        if (!ascending || !descending || view->shown_rows().rowCount() != row_count) {
            std::fprintf(stderr, "the clicks did not sort the rows by size\n");
            return 1;
        }

        std::vector<qlonglong> keys = sizes;
        const auto start = Clock::now();
        std::stable_sort(keys.begin(), keys.end());
        vector_sort.push_back(ms_since(start));
    }
    const auto worst = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    };
    std::fprintf(stderr, "%d rows, %d rounds; goal: every click under 100 ms\n", row_count, rounds);
    std::printf("%s", fmt::format("results_sort_10000_by_size_ms: {:.1f}\n"
                                  "results_sort_10000_by_size_worst_ms: {:.1f}\n"
                                  "results_sort_10000_reversed_ms: {:.1f}\n"
                                  "results_sort_10000_reversed_worst_ms: {:.1f}\n"
                                  "results_sort_10000_by_name_ms: {:.1f}\n"
                                  "results_sort_10000_by_name_worst_ms: {:.1f}\n"
                                  "results_sort_by_size_vs_vector_sort: {:.1f}\n",
                                  median(by_size), worst(by_size), median(reversed),
                                  worst(reversed), median(by_name), worst(by_name),
                                  median(by_size) / std::max(median(vector_sort), 1e-3))
                          .c_str());
    return 0;
}
