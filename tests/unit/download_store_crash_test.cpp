// A client killed while it saves its queue and history: the files always parse and hold either
// the list before a save or the list after it, never a torn one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "downloads/download_store.h"
#include "fixtures/sandbox.h"

using namespace zandrel;

namespace {

[[noreturn]] void save_forever(const std::string& queue, const std::string& history) {
    downloads::DownloadStore store(queue, history);
    for (int n = 0;; ++n) {
        store.append_to_download_queue(
            wire::Json{{"file_id", "f" + std::to_string(n)},
                       {"file_name", "caf\xc3\xa9 " + std::to_string(n)}});
        store.add_to_download_history("file " + std::to_string(n), n, "completed",
                                      "/downloads/file " + std::to_string(n));
    }
}

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);  // throws on a torn file
}

}  // namespace

TEST(DownloadStoreCrash, FilesSurviveSigkillMidSave) {
    std::mt19937 rng(42);
    for (int round = 0; round < 25; ++round) {
        test::Sandbox box;
        const auto queue = (box / "downloads_queue.json").string();
        const auto history = (box / "download_history.json").string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) save_forever(queue, history);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        if (std::filesystem::exists(queue)) {
            const auto q = read_json(queue);
            ASSERT_TRUE(q.is_array());
            for (std::size_t i = 0; i < q.size(); ++i)
                EXPECT_EQ(q[i]["file_id"], "f" + std::to_string(i)) << "round " << round;
        }
        if (std::filesystem::exists(history)) {
            const auto h = read_json(history);
            ASSERT_TRUE(h.is_array());
            // Newest first and consecutive (the oldest may have been dropped at the limit).
            if (h.empty()) continue;
            const int newest = std::stoi(h[0]["file_name"].get<std::string>().substr(5));
            for (std::size_t i = 0; i < h.size(); ++i)
                EXPECT_EQ(h[i]["file_name"], "file " + std::to_string(newest - static_cast<int>(i)))
                    << "round " << round;
        }
    }
}
