// Renders the main window and the two dialogs as a user sees them and checks the pixels.
// With ZANDREL_SCREENSHOT_DIR set (scripts/screenshots) the pictures are kept there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdlib>

#include "fixtures/fake_desktop.h"
#include "fixtures/sandbox.h"
#include "fixtures/window_parts.h"
#include "search/view/results_view.h"
#include "sharing/view/shared_folders_view.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/notebook.h"
#include "ui/settings_dialog.h"
#include "ui/status_indicator.h"

namespace zandrel {
namespace {

// One whole window built from fixed data. Googletest makes a new fixture for each test, so what
// one test does to the state or the indicators does not reach the next.
class ScreenshotTest : public ::testing::Test {
  protected:
    // The state is filled before the window is built on it, and the example rows go in before
    // show(), so the closing processEvents() lays out and paints a window that is already full.
    // Without that call the positions the tests map to would not be settled.
    ScreenshotTest() {
        state.peer_id = "3f9c2a71";
        state.nickname = "alice";
        state.client_port = 45213;
        window = std::make_unique<MainWindow>(state, *notebook);
        shared_folders = new sharing::SharedFoldersView(state);
        window->place_shared_folders(shared_folders);
        results = new search::ResultsView(exchange, desktop);
        window->place_search_results(results);
        notebook->addTab(new QWidget, QStringLiteral("Chat"));
        notebook->addTab(new QWidget, QStringLiteral("Zandrel"));
        fill_with_examples();
        window->show();
        QApplication::processEvents();
    }

    void fill_with_examples() {
        state.shared_folders.replace({"/home/alice/Music", "/home/alice/Public/Photos"});
        shared_folders->update_shared_folders_list();
        const char* rows[][6] = {
            {"📁", "Holiday 2026", "Folder", "1.2 GB", "bob", "Photos/Holiday 2026"},
            {"🎵", "overture.flac", "File", "38.45 MB", "bob", "Music/overture.flac"},
            {"🎬", "lecture-03.mkv", "File", "702.1 MB", "carol", "Talks/lecture-03.mkv"},
            {"📄", "README", "File", "2.0 KB", "carol", "README"},
            {"🗜️", "sources.tar.gz", "File", "12.84 MB", "dave", "src/sources.tar.gz"},
        };
        // Ids run from 1 to 5 in the order of the table; the order of its columns must match the
        // fields assigned below.
        search::RowId id = 1;
        for (const auto& r : rows) {
            search::SearchRow row;
            row.icon = r[0];
            row.display_name = r[1];
            row.display_type = r[2];
            row.size_display = r[3];
            row.peer_nickname = r[4];
            row.relative_path = r[5];
            results->add_search_result_item(id++, row);
        }
        test::select_shown_row(*results, 1);
        // The number is written by hand and goes with the five rows above, so a row added there
        // needs this text changed too.
        window->set_status(QStringLiteral("Found 5 results"));
    }

    // Keeps the picture where scripts/screenshots asked for it.
    static void keep(const QImage& image, const char* name) {
        if (const char* dir = std::getenv("ZANDREL_SCREENSHOT_DIR"))
            image.save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name));
    }

    // Samples the point 10, 10 of the widget, which is the middle of one 20 pixels square. The
    // image counts device pixels, so the point is scaled: a widget at 100, 5 is read at 110, 15
    // with a ratio of 1 and at 220, 30 with a ratio of 2.
    static QColor centre_of(const QImage& image, QWidget* window, QWidget* w) {
        const QPoint centre = w->mapTo(window, QPoint(10, 10));
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(QPoint(int(centre.x() * ratio), int(centre.y() * ratio)));
    }

    QWidget& part(const char* name) const { return test::part<QWidget>(*window, name); }

    // Members die in reverse order, so the window and the views it owns go before the exchange,
    // the desktop and the state those views were built on.
    ClientState state;
    test::FakeDesktop desktop;
    search::SearchExchange exchange{state, desktop, search::ServerSession{[] { return true; }, {}}};
    ui::Notebook* notebook = new ui::Notebook;  // owned by the window
    std::unique_ptr<MainWindow> window;
    sharing::SharedFoldersView* shared_folders = nullptr;  // owned by the window
    search::ResultsView* results = nullptr;                // owned by the window
};

TEST_F(ScreenshotTest, MainWindowShowsTheIndicatorsColours) {
    window->set_connection_indicator(true);
    window->set_upnp_indicator(QStringLiteral("partial"));
    QApplication::processEvents();
    const QImage connected = window->grab().toImage();
    keep(connected, "main_window.png");
    // The glyph covers part of the circle: count the pixels that show the circle's colour.
    auto circle_pixels = [&](const QImage& image, QWidget* indicator, QColor colour) {
        // Counts exact matches in a 20 by 20 square, 400 pixels at most. Blended edge pixels
        // differ from the colour and are left out, so the tests ask for a modest 15.
        int n = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (image.pixelColor(indicator->mapTo(window.get(), QPoint(x, y))) == colour) ++n;
        return n;
    };
    EXPECT_EQ(centre_of(connected, window.get(), &part("connection_indicator")),
              QColor(0, 0x80, 0));
    EXPECT_GE(circle_pixels(connected, &part("upnp_indicator"), QColor(0xff, 0xa5, 0)), 15);

    window->set_connection_indicator(false);
    window->set_upnp_indicator(QStringLiteral("error"));
    QApplication::processEvents();
    const QImage lost = window->grab().toImage();
    EXPECT_EQ(centre_of(lost, window.get(), &part("connection_indicator")), QColor(0xff, 0, 0));
    EXPECT_GE(circle_pixels(lost, &part("upnp_indicator"), QColor(0xff, 0, 0)), 15);
    // No orange may be left from the earlier "partial" state.
    EXPECT_EQ(circle_pixels(lost, &part("upnp_indicator"), QColor(0xff, 0xa5, 0)), 0);
    // Outside the circle the toolbar shows through: no outline, nothing drawn.
    const QPoint corner = part("connection_indicator").mapTo(window.get(), QPoint(1, 1));
    // A circle filling the 20 by 20 square has radius 10 around 10, 10; the point 1, 1 is about
    // 12.7 away, so it lies outside.
    EXPECT_NE(lost.pixelColor(corner), QColor(0xff, 0, 0));
}

TEST_F(ScreenshotTest, ResultIconsRenderInColour) {
    const QImage image = window->grab().toImage();
    const auto& tree = test::part<QTreeView>(*window, "results_tree");
    // visualRect() answers in viewport coordinates, while the grabbed image starts at the window's
    // corner, hence the mapping on the next line.
    const QRect cell = tree.visualRect(results->shown_rows().index(0, 0));
    const QRect in_window(tree.viewport()->mapTo(window.get(), cell.topLeft()), cell.size());
    int coloured = 0;
    // bottom() and right() of a QRect are the last pixels inside it, so the loops include them.
    // Grey pixels, black and white among them, have saturation 0 and do not count.
    for (int y = in_window.top(); y <= in_window.bottom(); ++y)
        for (int x = in_window.left(); x <= in_window.right(); ++x)
            if (image.pixelColor(x, y).saturation() > 100) ++coloured;
    EXPECT_GT(coloured, 20) << "the folder icon is drawn in colour";
}

TEST_F(ScreenshotTest, DialogsRender) {
    state.ignored_users.set({"spammer", "loud\u202eperson"});
    state.banned_users.set({"leecher"});
    auto* settings = ui::show_settings(state, desktop, *window, [] {});
    QApplication::processEvents();
    const QImage settings_image = settings->grab().toImage();
    keep(settings_image, "settings_dialog.png");
    // A grab is in device pixels: with a ratio of 2 it measures 1000 by 1040, and the division
    // gives 500 by 520 again.
    EXPECT_EQ(settings_image.size() / settings_image.devicePixelRatio(), QSize(500, 520));
    // The fixed size holds every row at its least height: none is squeezed or cut off.
    const QSize least = settings->layout()->minimumSize();
    EXPECT_LE(least.height(), 520);
    EXPECT_LE(least.width(), 500);
    settings->close();

    auto* about = ui::show_about(window.get());
    QApplication::processEvents();
    const QImage about_image = about->grab().toImage();
    keep(about_image, "about_window.png");
    EXPECT_EQ(about_image.size() / about_image.devicePixelRatio(), QSize(400, 400));
}

}  // namespace
}  // namespace zandrel
