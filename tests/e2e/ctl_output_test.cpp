// What `zandrel ctl` prints for a person comes from strangers: a peer's result path, the name
// and local path that follow from it, the peer's error text. A hostile peer's record travels
// through the real hub to the real headless client; ctl's tables and messages show its
// control, C1 and bidirectional characters written out, one row per record, while --json
// gives every text exactly. `get` takes a whole number and nothing else.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/headless_process.h"
#include "fixtures/hub_process.h"
#include "fixtures/loopback_env.h"
#include "fixtures/raw_hub_client.h"
#include "fixtures/sandbox.h"
#include "fixtures/scripted_peer.h"
#include "fixtures/wait_for.h"
#include "wire/message.h"
#include "wire/server_messages.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A clipboard write, a screen clear, an 8-bit CSI, a right-to-left override, and a line
// break followed by a row of the peer's making.
const std::string hostile_name =
    "clip\x1b]52;c;Zm9yZ2Vk\x07\x1b[2J\xc2\x9b"
    "31m\xe2\x80\xae"
    "fdp.exe\n2  forged.bin  file  1.0 KB  mallory  forged.bin";
const std::string hostile_name_shown =
    R"(clip\u001b]52;c;Zm9yZ2Vk\u0007\u001b[2J\u009b31m\u202efdp.exe\n2  forged.bin)";
const std::string hostile_error = "\x1b[2J\nError: forged";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Nothing in the text can act on a terminal: no control character but the line ends, no
// C1 character, no bidirectional override; and it has the lines expected.
void expect_inert(const std::string& text, std::size_t lines, const std::string& what) {
    for (const char c : text)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << what << ": " << text;
    EXPECT_FALSE(contains(text, "\xc2\x9b")) << what << ": " << text;
    EXPECT_FALSE(contains(text, "\xe2\x80\xae")) << what << ": " << text;
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), lines)
        << what << ": " << text;
}

class CtlOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::keep_clients_on_loopback();
        test::remove_display_from_environment();
        // The first is no name to save under; the second is a safe name in a hostile folder.
        const wire::Json record{{"path", "/share/" + hostile_name},
                                {"size", 1024},
                                {"relative_path", hostile_name},
                                {"type", "file"}};
        const wire::Json safe_record{{"path", "/share/" + hostile_name + "/plain.bin"},
                                     {"size", 1024},
                                     {"relative_path", hostile_name + "/plain.bin"},
                                     {"type", "file"}};
        peer.set_reply({{wire::dumps(wire::Json{
            {"status", "success"}, {"files", wire::Json::array({record, safe_record})}})}});
        const auto registered = test::registered(mallory, hub, "0badc0de", "mallory", peer.port());
        ASSERT_EQ(registered.value("status", ""), "success") << registered.dump();
        home.write("client_settings.ini",
                   fmt::format("[Client]\nserver_host = 127.0.0.1\nserver_port = {}\n"
                               "nickname = box\nsecurity_key = {}\n",
                               hub.port(), hub.key()));
    }

    test::HubProcess hub;
    test::ScriptedPeer peer;
    test::RawClient mallory{hub};
    test::Sandbox home;
};

TEST_F(CtlOutputTest, AHostilePeersTextsReachTheTerminalWrittenOut) {
    test::HeadlessProcess box(
        home.path(), {"--server", "127.0.0.1", "--server-port", std::to_string(hub.port())});
    ASSERT_TRUE(box.listening()) << box.out();
    ASSERT_TRUE(test::wait_for([&] { return box.status().value("connected", false); }, 20s));

    const auto search = box.ctl({"search", "clip"});
    ASSERT_EQ(search.exit_status, 0) << search.err;
    expect_inert(search.out, 4, "search");  // the status line, the header and two rows
    EXPECT_TRUE(contains(search.out, "1  " + hostile_name_shown)) << search.out;
    const auto search_json = box.ctl({"--json", "search", "clip"});
    const json found = json::parse(search_json.out).at("result").at("results");
    ASSERT_EQ(found.size(), 2u) << search_json.out;
    EXPECT_EQ(found[0]["path"], "/share/" + hostile_name);
    EXPECT_EQ(found[0]["name"], hostile_name);

    // Only a whole number from 1 names a result; none of these downloads anything.
    for (const std::string bad :
         {" 1x", "1x", "", "-1", "+1", "0x1", "1 ", "99999999999999999999", "0", "1.0"}) {
        const auto r = box.ctl({"get", bad});
        EXPECT_EQ(r.exit_status, 1) << "'" << bad << "': " << r.out;
        EXPECT_EQ(r.out, "") << "'" << bad << "'";
        EXPECT_FALSE(r.err.empty()) << "'" << bad << "'";
    }
    const auto none = json::parse(box.ctl({"--json", "downloads"}).out);
    EXPECT_EQ(none.at("result").at("downloads"), json::array()) << none.dump();

    // A name with control characters is no name to save under: refused, and the reason on
    // standard error written out.
    const auto refused = box.ctl({"get", "1"});
    EXPECT_EQ(refused.exit_status, 1) << refused.out;
    expect_inert(refused.err, 1, "refused get");
    EXPECT_TRUE(contains(refused.err, "Unsafe name from peer: " + hostile_name_shown))
        << refused.err;

    // The safe name is asked for; the peer answers with an error of its own making.
    peer.set_reply({{test::framed_reply(wire::dumps(wire::Json{{"error", hostile_error}}))}});
    const auto get = box.ctl({"get", "2"});
    ASSERT_EQ(get.exit_status, 0) << get.err;
    expect_inert(get.out, 1, "get");
    EXPECT_TRUE(get.out.starts_with("Queued plain.bin")) << get.out;

    json rows;
    ASSERT_TRUE(test::wait_for([&] {
        rows = json::parse(box.ctl({"--json", "downloads"}).out).at("result").at("downloads");
        return rows.size() == 2 && rows[1]["status"] == "error" && rows[1].contains("error");
    }));
    EXPECT_EQ(rows[1]["name"], "plain.bin");
    EXPECT_EQ(rows[1]["error"], "Error: " + hostile_error);

    const auto listed = box.ctl({"downloads"});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    expect_inert(listed.out, 3, "downloads");  // the header and two rows
    EXPECT_TRUE(contains(listed.out, R"(Error: \u001b[2J\nError: forged)")) << listed.out;
    EXPECT_TRUE(contains(listed.out, "Unsafe name from peer: " + hostile_name_shown)) << listed.out;

    // A refusal that names the download goes to standard error the same way.
    const auto pause = box.ctl({"pause", rows[0]["id"].get<std::string>()});
    EXPECT_EQ(pause.exit_status, 1);
    expect_inert(pause.err, 1, "pause");
    EXPECT_TRUE(contains(pause.err, hostile_name_shown)) << pause.err;
}

}  // namespace
}  // namespace zandrel
