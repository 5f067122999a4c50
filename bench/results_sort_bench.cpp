// 10,000 search result rows in the results tree, sorted by Size (by value) and by Name as a
// heading click sorts them, against a stable sort of the same keys in a plain vector. Prints
// "name: value" lines: the time of each tree sort in ms and its ratio to the vector's.
#include <fmt/format.h>

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "ui/sortable_tree.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int rows = 10000;
    std::mt19937 rng(5);
    std::vector<qlonglong> sizes(rows);
    std::vector<QString> names(rows);
    for (int i = 0; i < rows; ++i) {
        sizes[static_cast<std::size_t>(i)] = static_cast<qlonglong>(rng() % (1u << 30));
        names[static_cast<std::size_t>(i)] = QStringLiteral("Song %1.mp3").arg(rng() % 100000);
    }

    double best_tree_size = 1e9, best_tree_name = 1e9, best_vector = 1e9;
    for (int round = 0; round < 5; ++round) {
        QTreeWidget tree;
        tree.setColumnCount(6);
        tree.resize(900, 600);
        tree.show();
        zandrel::ui::sort_on_heading_click(tree);
        QList<QTreeWidgetItem*> items;
        for (int i = 0; i < rows; ++i) {
            const auto k = static_cast<std::size_t>(i);
            auto* item = new zandrel::ui::SortableItem(
                QStringList{QString(), names[k], QStringLiteral("File"),
                            QString::number(sizes[k]), QStringLiteral("ann"), names[k]});
            item->setData(3, zandrel::ui::sort_key_role, sizes[k]);
            items.append(item);
        }
        tree.addTopLevelItems(items);
        QApplication::processEvents();

        auto start = Clock::now();
        tree.sortItems(3, Qt::AscendingOrder);
        best_tree_size = std::min(best_tree_size, ms_since(start));
        start = Clock::now();
        tree.sortItems(1, Qt::AscendingOrder);
        best_tree_name = std::min(best_tree_name, ms_since(start));

        std::vector<qlonglong> keys = sizes;
        start = Clock::now();
        std::stable_sort(keys.begin(), keys.end());
        best_vector = std::min(best_vector, ms_since(start));
    }
    std::printf("%s", fmt::format("results_sort_10000_by_size_ms: {:.1f}\n"
                                  "results_sort_10000_by_name_ms: {:.1f}\n"
                                  "results_sort_by_size_vs_vector_sort: {:.1f}\n",
                                  best_tree_size, best_tree_name,
                                  best_tree_size / std::max(best_vector, 1e-3))
                          .c_str());
    return 0;
}
