// The room's history of 10,000 messages shown through load_chat_history, against the same
// text inserted plainly into an empty document in one edit block. Prints
// "chat_history_load: {ratio}" (goal: at most 2).
#include <fmt/format.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "chat/chat_room.h"
#include "chat/view/chat_tab.h"
#include "chat/view/chat_text_view.h"
#include "fixtures/fake_desktop.h"

using namespace zandrel;

namespace {

std::vector<chat::HistoryMessage> make_history(int count) {
    const char* names[] = {"alice", "bob", "carol", "me", "dave", "Eve", "mallory", "trent"};
    std::vector<chat::HistoryMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(
            {names[i % 8],
             fmt::format("message number {} with some ordinary words in it, see "
                         "www.example.org/{}",
                         i, i % 97),
             fmt::format("{:02}:{:02}:{:02}", (i / 3600) % 24, (i / 60) % 60, i % 60)});
    return messages;
}

double elapsed_ms(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    // Whatever layout and painting the change left pending is part of its cost.
    QApplication::processEvents();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::FakeDesktop desktop;
    ClientState state;
    state.nickname = "me";
    ClientPaths paths;
    chat::ChatRoom room(state, paths, desktop, {});
    chat::ChatTab tab(room, desktop);
    tab.resize(900, 600);
    tab.show();

    const auto history = make_history(10000);
    std::vector<chat::ChatLine> lines;
    chat::UserColors colors;
    for (const auto& m : history) lines.push_back(chat::history_line(m, state.nickname, colors));
    QString plain;
    for (const auto& l : lines) plain += QString::fromStdString(chat::line_text(l));

    // The baseline view is configured like the chat view and ends in the same state: the
    // text laid out and scrolled to its end, as load_chat_history leaves it.
    chat::ChatTextView baseline(desktop);
    baseline.resize(tab.chat_display()->size());
    baseline.show();
    QApplication::processEvents();
    auto insert_plain_only = [&] {
        QTextCursor cursor(baseline.document());
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.insertText(plain);
        cursor.endEditBlock();
    };
    auto insert_plain = [&] {
        QTextCursor cursor(baseline.document());
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.insertText(plain);
        cursor.endEditBlock();
        baseline.verticalScrollBar()->setValue(baseline.verticalScrollBar()->maximum());
    };

    // Runs alternate, so that a change in the machine's load touches both sides alike.
    std::vector<double> chat_runs, plain_runs, unlaid_runs;
    for (int i = 0; i < 7; ++i) {
        chat_runs.push_back(elapsed_ms([&] { room.load_chat_history(history); }));
        plain_runs.push_back(elapsed_ms(insert_plain));
        unlaid_runs.push_back(elapsed_ms(insert_plain_only));
    }
    const double chat_ms = median(chat_runs);
    const double plain_ms = median(plain_runs);
    // The plain insert alone leaves most of the layout to be done lazily later; shown only
    // for reference.
    std::fprintf(stderr,
                 "load_chat_history of %zu messages: %.1f ms; plain text: %.1f ms (%.1f ms "
                 "without scrolling to the end)\n",
                 history.size(), chat_ms, plain_ms, median(unlaid_runs));
    std::printf("chat_history_load: %.2f\n", chat_ms / plain_ms);
    return 0;
}
