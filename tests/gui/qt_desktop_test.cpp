// The real desktop's openers: the path reaches the opener as one argument, with no shell.
#include "ui/qt_desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/sandbox.h"
#include "fixtures/wait_for.h"

namespace zandrel {
namespace {

// Puts a recording xdg-open first on PATH: it writes each argument on a line of its own.
class QtDesktopTest : public ::testing::Test {
  protected:
    // In the script, $0 is its own path, so the arguments land in bin/xdg-open.args next to it.
    // The old PATH is kept behind the new directory and saved for the destructor, because the
    // environment is shared by the whole process.
    QtDesktopTest() {
        sandbox.write(
            "bin/xdg-open",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.args\"\n");
        std::filesystem::permissions(sandbox / "bin/xdg-open", std::filesystem::perms::owner_all);
        old_path = std::getenv("PATH");
        setenv("PATH", ((sandbox / "bin").string() + ":" + old_path).c_str(), 1);
    }
    ~QtDesktopTest() override { setenv("PATH", old_path.c_str(), 1); }

    // Gives an empty string until the opener has written its file, which lets a test poll it.
    std::string recorded() const {
        const auto file = sandbox / "bin/xdg-open.args";
        return std::filesystem::exists(file) ? test::read_file(file) : std::string();
    }

    test::Sandbox sandbox;
    std::string old_path;
    QtDesktop desktop;
};

TEST_F(QtDesktopTest, PathIsTheOpenersOnlyArgumentAndNoShellSeesIt) {
    // A shell would split this name at the spaces and the semicolon and create "pwned" in the
    // current directory. Passed whole, it is recorded as exactly one line.
    const std::string path = (sandbox / "a b; touch pwned $(id)").string();
    ASSERT_TRUE(desktop.open_path(path, nullptr));
    ASSERT_TRUE(test::wait_for([&] { return !recorded().empty(); }));
    EXPECT_EQ(recorded(), path + "\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(QtDesktopTest, MissingOpenerIsReportedWithTheSystemsReason) {
    // The directory does not exist, so no opener can be found on PATH.
    setenv("PATH", (sandbox / "nothing-here").c_str(), 1);
    std::string error;
    EXPECT_FALSE(desktop.open_path("/tmp", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(QtDesktopTest, OnlyWebAddressesAreOpenedAsLinks) {
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"})
        EXPECT_FALSE(desktop.open_url(url)) << url;
}

}  // namespace
}  // namespace zandrel
