#pragma once
// Links inside chat messages: where they are, how they are shown, and which of them are
// media (video service links, image and video files).
#include <optional>
#include <string>
#include <vector>

namespace zandrel::chat {

// The video service's two host names: its main host and its short-link host.
inline constexpr const char* video_main_host = "youtube.com";
inline constexpr const char* video_short_host = "youtu.be";

inline constexpr const char* image_extensions[] = {".png", ".jpg", ".jpeg",
                                                   ".gif", ".bmp", ".webp"};
inline constexpr const char* video_file_extensions[] = {".mp4", ".webm", ".ogg", ".mov", ".avi"};

// A message cut at its links: pieces[i] is the text before links[i]; there is one more piece
// than links (pieces may be empty). Links are as written, not normalised.
struct LinkSplit {
    std::vector<std::string> pieces;
    std::vector<std::string> links;
};

// A link begins with "http://", "https://" or "www." (lower case only), has at least one more
// character and ends before white space, "<", ">", a double quote or the end of the text.
// Found left to right without overlap; at one position the http(s) form is tried first.
LinkSplit split_links(const std::string& text);

// "www.x.org" -> "http://www.x.org"; links with an http(s) scheme stay as they are.
std::string normalise_link(const std::string& link);

// The path of a URL as standard parsing gives it: without scheme, host, query and fragment.
std::string url_path(const std::string& url);

// A video service link (either host anywhere in it), or a path ending in an image or video
// file extension (case-insensitive).
bool is_media_url(const std::string& url);

// The video id of a watch link (up to the next "&") or else of a short link (up to the next
// "?"); nothing when the link has neither form or the id is empty.
std::optional<std::string> video_id(const std::string& url);

// What handling a media link does.
struct MediaAction {
    enum class Kind { none, video_label, fetch_image } kind = Kind::none;
    std::string video_id;  // for video_label
};

// Video service links get a label when they carry an id; otherwise a link whose whole text
// (query included) ends in an image extension is fetched; anything else is only a link.
MediaAction media_action(const std::string& url);

}  // namespace zandrel::chat
