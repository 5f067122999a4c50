/*
 * Saves the window's geometry, splitter positions, column widths and chosen tab as one JSON
 * object, and applies such an object to a window later. Splitters and trees are matched by object
 * name and the tab by its title, so renaming one loses its saved entry. Restoring must come after
 * the widgets are built, since it looks them up in the window. Errors derived from std::exception
 * are logged and go no further, in both directions.
 */
#include "ui/window_layout.h"

#include <QByteArray>
#include <QHeaderView>
#include <QMainWindow>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>
#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "core/ini_store.h"
#include "core/own_file.h"

namespace zandrel::ui {
namespace {

using Json = nlohmann::ordered_json;

// Qt's state blobs are arbitrary bytes, which a JSON string cannot carry as they are; bytes_of
// reverses this.
std::string base64_of(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
QByteArray bytes_of(const Json& text) {
    return QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>()));
}

// The object name is the key in the file, so widgets without one are left out.
template <typename W>
QList<W*> named_children(const QMainWindow& window) {
    QList<W*> named;
    for (W* w : window.findChildren<W*>())
        if (!w->objectName().isEmpty()) named.append(w);
    return named;
}

}  // namespace

void save_window_layout(const QMainWindow& window, const QTabWidget& notebook,
                        const std::string& path) {
    try {
        Json layout = Json::object();
        layout["geometry"] = base64_of(window.saveGeometry());
        Json splits = Json::object();
        for (const QSplitter* split : named_children<QSplitter>(window))
            splits[split->objectName().toStdString()] = base64_of(split->saveState());
        layout["splits"] = std::move(splits);
        Json columns = Json::object();
        for (const QTreeView* tree : named_children<QTreeView>(window)) {
            Json widths = Json::array();
            for (int c = 0; c < tree->header()->count(); ++c)
                widths.push_back(tree->columnWidth(c));
            columns[tree->objectName().toStdString()] = std::move(widths);
        }
        layout["columns"] = std::move(columns);
        layout["tab"] = notebook.tabText(notebook.currentIndex()).toStdString();
        write_file_atomically(path, layout.dump(2));
    } catch (const std::exception& e) {
        log::error("Error saving window layout: {}", e.what());
    }
}

void restore_window_layout(QMainWindow& window, QTabWidget& notebook, const std::string& path) {
    try {
        const auto text = read_own_file(path);
        // Without a stored text the window keeps the layout it was built with.
        if (!text) return;
        const Json layout = Json::parse(*text);
        // The parts are looked up one by one, so a file lacking one key still restores the others.
        if (auto it = layout.find("geometry"); it != layout.end())
            window.restoreGeometry(bytes_of(*it));
        if (auto it = layout.find("splits"); it != layout.end())
            for (QSplitter* split : named_children<QSplitter>(window))
                if (auto s = it->find(split->objectName().toStdString()); s != it->end())
                    split->restoreState(bytes_of(*s));
        if (auto it = layout.find("columns"); it != layout.end())
            for (QTreeView* tree : named_children<QTreeView>(window))
                if (auto w = it->find(tree->objectName().toStdString()); w != it->end()) {
                    // Only as many columns as both know: a build may have added some.
                    const int n = std::min(tree->header()->count(), static_cast<int>(w->size()));
                    // With five columns in the tree and four saved widths, n is 4 and the fifth
                    // column keeps its width.
                    for (int c = 0; c < n; ++c)
                        tree->setColumnWidth(c, (*w)[static_cast<std::size_t>(c)].get<int>());
                }
        if (auto it = layout.find("tab"); it != layout.end()) {
            const QString title = QString::fromStdString(it->get<std::string>());
            for (int i = 0; i < notebook.count(); ++i)
                if (notebook.tabText(i) == title) notebook.setCurrentIndex(i);
        }
    } catch (const std::exception& e) {
        // Parts applied before the exception stay applied.
        log::error("Error loading window layout: {}", e.what());
    }
}

}  // namespace zandrel::ui
