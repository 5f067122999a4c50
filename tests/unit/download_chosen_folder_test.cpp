// The folder a download writes into, against links someone left in it: no write, creation or
// deletion follows one out of the folder, with the kernel's openat2 and on a thread whose
// openat2 is refused (a seccomp filter), as on a kernel without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "downloads/chosen_folder.h"
#include "fixtures/sandbox.h"
#include "shares/resolve_beneath.h"

namespace zandrel::downloads {
namespace {

namespace fs = std::filesystem;
using test::files_beneath;
using test::read_file;

enum class Resolver { openat2, without_openat2 };

// Runs body on a thread of its own; without_openat2, that thread's openat2 calls fail with
// ENOSYS first. The filter ends with the thread.
void run_with(Resolver resolver, const std::function<void()>& body) {
    // An exception that leaves a thread's function ends the whole process, so it is kept here and
    // thrown again on the caller's thread after the join.
    std::exception_ptr failure;
    std::thread([&] {
        try {
            if (resolver == Resolver::without_openat2) {
                // The program loads the system call's number and compares it: on openat2 it goes
                // on to the next line and returns ENOSYS, otherwise it skips one line to ALLOW.
                sock_filter filter[] = {
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                };
                sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
                // Without extra rights the kernel takes a filter only from a thread that has set
                // no_new_privs. Flags of 0 leave the process's other threads as they are, and an
                // installed filter cannot be taken off again, hence a thread that ends after the
                // body.
                if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                    ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
                    throw std::runtime_error("no seccomp filter");
                // Proof that the filter works: otherwise the second run could pass on the real
                // openat2 and check nothing new.
                if (openat2_from(AT_FDCWD, ".", O_PATH, 0, 0) >= 0 || errno != ENOSYS)
                    throw std::runtime_error("openat2 still answers");
            }
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
}

class ChosenFolderTest : public ::testing::TestWithParam<Resolver> {
  protected:
    // Relative targets count from the link's own folder, so ../outside means the folder beside
    // chosen. The dangling link names a file that does not exist, which a followed open with
    // O_CREAT would make.
    void SetUp() override {
        box.write("outside/secret.txt", "keep");
        fs::create_directories(box / "chosen");
        fs::create_symlink("../outside/secret.txt", box / "chosen" / "to_secret");
        fs::create_symlink(box / "outside" / "secret.txt", box / "chosen" / "to_absolute");
        fs::create_symlink("../outside/new.txt", box / "chosen" / "dangling");
        fs::create_symlink("../outside", box / "chosen" / "to_outside");
    }
    // The outside folder as the links found it.
    void expect_outside_untouched() const {
        // The listing also shows that no new.txt, deeper or made turned up; the content shows that
        // secret.txt was not truncated.
        EXPECT_EQ(files_beneath(box / "outside"), std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(read_file(box / "outside" / "secret.txt"), "keep");
    }

    test::Sandbox box;
};

// O_TRUNC empties a file on opening, so a followed link would do harm before a byte is written.
constexpr int write_flags = O_WRONLY | O_CREAT | O_TRUNC;

TEST_P(ChosenFolderTest, NoLinkIsFollowedOutOfTheFolder) {
    struct Attack {
        const char* what;
        std::function<void(const ChosenFolder&)> act;
    };
    const auto open = [](LocalPlace place) {
        // place is captured by copy, as the closure runs after this function has returned.
        return [place](const ChosenFolder& f) { f.open_file(place, write_flags); };
    };
    const std::vector<Attack> attacks = {
        {"a file's name is a link to a file outside", open({"to_secret"})},
        {"the same with an absolute link", open({"to_absolute"})},
        {"a dangling link, where a file would be made outside", open({"dangling"})},
        {"a folder on the way is a link", open({"to_outside", "secret.txt"})},
        {"a folder to make on the way beyond a link", open({"to_outside", "deeper", "x"})},
        {"folders to make beyond a link",
         [](const ChosenFolder& f) {
             f.make_folders({"to_outside", "made"});
         }},
        {"a download's own folder is a link",
         [](const ChosenFolder& f) { f.make_folders({"to_outside"}); }},
    };
    run_with(GetParam(), [&] {
        // The folder is constructed inside the body so that this step too runs on the thread with
        // the chosen resolver.
        const ChosenFolder folder(box / "chosen");
        for (const auto& attack : attacks) {
            SCOPED_TRACE(attack.what);
            EXPECT_THROW(attack.act(folder), LinkInTheWay);
        }
        try {
            // The same open threw in the table above; it is repeated to read the message, which
            // names the path relative to the folder.
            folder.open_file({"to_outside", "secret.txt"}, write_flags);
        } catch (const LinkInTheWay& e) {
            EXPECT_STREQ(e.what(), "Not written through a link: to_outside/secret.txt");
        }
        // Reading, looking and deleting never go through one either.
        EXPECT_FALSE(folder.open_existing_file({"to_secret"}));
        EXPECT_FALSE(folder.open_existing_file({"to_outside", "secret.txt"}));
        EXPECT_FALSE(folder.holds_folder({"to_outside"}));
        EXPECT_FALSE(folder.remove_file({"to_outside", "secret.txt"}));
        // Its effect is checked after the run, where to_outside must still be a link.
        folder.remove_empty_folder({"to_outside"});
        EXPECT_TRUE(folder.remove_file({"to_secret"}));  // the link goes, not what it names
    });
    expect_outside_untouched();
    // symlink_status looks at the link itself; a plain exists on the path would follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "chosen" / "to_secret")));
    EXPECT_TRUE(fs::is_symlink(box / "chosen" / "to_outside"));
}

TEST_P(ChosenFolderTest, WritesBeneathItAndTheUsersOwnLinkToItServes) {
    // The user chose the folder through a link of their own: that one is followed.
    fs::create_symlink("chosen", box / "my_downloads");
    run_with(GetParam(), [&] {
        const ChosenFolder folder(box / "my_downloads");
        // album and disc 1 do not exist yet: open_file makes the folders on the way.
        const Descriptor file = folder.open_file({"album", "disc 1", "01.flac"}, write_flags);
        ASSERT_TRUE(file);
        EXPECT_EQ(::write(file.get(), "flac", 4), 4);
        EXPECT_TRUE(folder.holds_folder({"album", "disc 1"}));
        EXPECT_TRUE(folder.open_existing_file({"album", "disc 1", "01.flac"}));
        // The path keeps the name the user chose, my_downloads, not the folder the link leads to.
        EXPECT_EQ(folder.path_of({"album", "x"}), box / "my_downloads" / "album" / "x");
    });
    EXPECT_EQ(read_file(box / "chosen" / "album" / "disc 1" / "01.flac"), "flac");
    run_with(GetParam(), [&] {
        const ChosenFolder folder(box / "chosen");
        // Removal goes from the inside out, since a folder must be empty before it can go.
        EXPECT_TRUE(folder.remove_file({"album", "disc 1", "01.flac"}));
        folder.remove_empty_folder({"album", "disc 1"});
        folder.remove_empty_folder({"album"});
    });
    EXPECT_FALSE(fs::exists(box / "chosen" / "album"));
    expect_outside_untouched();
}

// The fixture's tests run once per resolver, and the name function puts the resolver in the test's
// name, so a failure tells which path broke.
INSTANTIATE_TEST_SUITE_P(Resolvers, ChosenFolderTest,
                         ::testing::Values(Resolver::openat2, Resolver::without_openat2),
                         [](const auto& param_info) {
                             return std::string(param_info.param == Resolver::openat2
                                                    ? "Openat2"
                                                    : "WithoutOpenat2");
                         });

}  // namespace
}  // namespace zandrel::downloads
