// Closing the window with a tray: while downloads run the user is asked once whether to keep
// running in the tray, and the answer is remembered; without a tray, or with nothing running,
// the window closes the client as before.
#include "ui/tray_closing.h"

#include <gtest/gtest.h>

#include "fixtures/fake_desktop.h"
#include "settings/client_state.h"
#include "ui/main_window.h"
#include "ui/notebook.h"

namespace zandrel {
namespace {

struct Case {
    const char* name;
    bool tray;
    bool running;
    std::optional<bool> remembered;
    std::optional<bool> answer;  // the user's answer, when asked
    bool closed;                 // the client's shutdown ran
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TrayClosingTest : public ::testing::TestWithParam<Case> {};

TEST_P(TrayClosingTest, ClosingTheWindow) {
    const Case& c = GetParam();
    ClientState state;
    MainWindow window(state, *new ui::Notebook);
    window.show();
    test::FakeDesktop desktop;
    if (c.answer) desktop.yes_no_answers.push_back(*c.answer);
    std::optional<bool> remembered = c.remembered;
    int closes = 0;
    TrayClosingHooks hooks;
    hooks.transfers_running = [&] { return c.running; };
    hooks.remembered_answer = [&] { return remembered; };
    hooks.remember_answer = [&](bool keep) { remembered = keep; };
    hooks.close_client = [&] { ++closes; };
    TrayClosing tray(window, desktop, std::move(hooks), c.tray);
    EXPECT_EQ(tray.has_icon(), c.tray);

    window.close();
    const auto asked = desktop.calls_of("yes_no");
    ASSERT_EQ(asked.size(), c.answer ? 1u : 0u);
    if (c.answer) {
        EXPECT_EQ(asked[0].title, TrayClosing::question_title);
        EXPECT_EQ(asked[0].text, TrayClosing::question_text);
        EXPECT_EQ(remembered, c.answer);
    } else {
        EXPECT_EQ(remembered, c.remembered);
    }
    EXPECT_EQ(closes, c.closed ? 1 : 0);
    EXPECT_EQ(window.isVisible(), c.closed);

    if (!c.closed) {
        // The answer holds for the next close, and the tray brings the window back.
        window.close();
        EXPECT_EQ(desktop.calls_of("yes_no").size(), c.answer ? 1u : 0u);
        EXPECT_EQ(closes, 0);
        tray.show_window();
        EXPECT_TRUE(window.isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayClosingTest,
    ::testing::Values(Case{"NoTray", false, true, std::nullopt, std::nullopt, true},
                      Case{"NothingRunning", true, false, std::nullopt, std::nullopt, true},
                      Case{"AskedKeepRunning", true, true, std::nullopt, true, false},
                      Case{"AskedQuit", true, true, std::nullopt, false, true},
                      Case{"RememberedKeepRunning", true, true, true, std::nullopt, false},
                      Case{"RememberedQuit", true, true, false, std::nullopt, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zandrel
