#pragma once
// The folder a download writes into, held by its descriptor: for a file, the folder chosen in
// Save File As; for a folder, the destination chosen for it, beneath which the download's own
// folder is made. Everything a download creates, opens or deletes is reached from that
// descriptor one safe component at a time, with openat2 and RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS; where openat2 is missing, with O_NOFOLLOW and the real path of each step
// checked against the folder's. So a link that someone left in the folder is never followed and
// nothing lands outside it. The chosen folder's own path may hold links: the user chose it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shares/resolve_beneath.h"

namespace zandrel::downloads {

// A place beneath the chosen folder: safe components (downloads/local_name.h), the last one
// naming the file or folder itself.
using LocalPlace = std::vector<std::string>;

// A link lies on the way to a place, or what a step opened lies outside the chosen folder:
// nothing was created or written through it. The text is "Not written through a link: {place}"
// with the place relative to the chosen folder.
class LinkInTheWay : public std::runtime_error {
  public:
    explicit LinkInTheWay(const LocalPlace& place);
};

class ChosenFolder {
  public:
    // Opens the folder, creating it first with its missing parents. Throws std::runtime_error
    // with the system's text and the path.
    explicit ChosenFolder(std::filesystem::path folder);
    // The folder when it exists and opens, without creating anything.
    static std::optional<ChosenFolder> existing(std::filesystem::path folder);

    const std::filesystem::path& path() const { return path_; }
    // The place's path through the chosen folder's, for texts and logs.
    std::filesystem::path path_of(const LocalPlace& place) const;

    // Creates every folder of the place that is missing, the place itself included.
    void make_folders(const LocalPlace& place) const;
    // Opens the regular file at the place with these open flags; with O_CREAT the file and the
    // folders on its way are created when missing (files 0644, folders 0755, under the umask).
    // Throws LinkInTheWay, or std::runtime_error with the system's text and the path.
    Descriptor open_file(const LocalPlace& place, int flags) const;
    // The regular file at the place opened for reading; an empty descriptor when there is none
    // (nothing there, a link on the way, a folder or anything but a regular file).
    Descriptor open_existing_file(const LocalPlace& place) const;
    // Whether the place is a folder (a link to one is not).
    bool holds_folder(const LocalPlace& place) const;
    // Deletes the file at the place; a file that is not there counts as deleted. False, with
    // errno set, when it could not be deleted.
    bool remove_file(const LocalPlace& place) const;
    // Deletes the folder at the place when it is empty.
    void remove_empty_folder(const LocalPlace& place) const;

  private:
    ChosenFolder(std::filesystem::path folder, Descriptor fd);
    struct Failure {
        int code = 0;
        bool link = false;
        std::size_t depth = 0;  // components reached, the failing one included
    };
    // The folder holding the place's first `depth` components, created on the way when asked.
    Descriptor walk(const LocalPlace& place, std::size_t depth, bool create,
                    Failure& failure) const;
    // One component beneath the folder open at dir.
    Descriptor step(int dir, const std::string& name, int flags, mode_t mode,
                    Failure& failure) const;
    [[noreturn]] void fail(const Failure& failure, const LocalPlace& place) const;

    std::filesystem::path path_;
    Descriptor fd_;
    std::string real_path_;  // checked against where openat2 is missing
};

}  // namespace zandrel::downloads
