/*
 * Cuts a message into links and the text around them, then answers questions about a single link.
 * A caller takes links from split_links, makes them absolute with normalise_link and passes the
 * result to is_media_url and media_action. Video hosts are matched as substrings of the whole URL,
 * file types by suffix. Nothing is kept between calls except the compiled pattern, which is built
 * once.
 */
#include "chat/link_finder.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cctype>

namespace zandrel::chat {

namespace {

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ascii_lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII UTF-8 text become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <typename List>
bool ends_with_any(const std::string& text, const List& suffixes) {
    return std::any_of(std::begin(suffixes), std::end(suffixes),
                       [&](const char* s) { return ends_with(text, s); });
}

// The id after marker, up to the first stop character or the end.
std::optional<std::string> id_after(const std::string& url, const std::string& marker, char stop) {
    // With the stop '&', "youtube.com/watch?v=abc&t=5" gives "abc"; without a stop character the
    // id runs to the end of the URL.
    const auto at = url.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + marker.size();
    const auto end = url.find(stop, begin);
    std::string id = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (id.empty()) return std::nullopt;
    return id;
}

}  // namespace

LinkSplit split_links(const std::string& text) {
    // White space in the full Unicode sense, as people paste links after no-break spaces too.
    static const QRegularExpression link_pattern(
        QStringLiteral(R"((https?://[^\s<>"]+|www\.[^\s<>"]+))"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Match positions count UTF-16 units, so the pieces are cut from this QString and never from
    // the UTF-8 text.
    const QString subject = QString::fromStdString(text);
    LinkSplit split;
    qsizetype last = 0;
    auto matches = link_pattern.globalMatch(subject);
    while (matches.hasNext()) {
        const auto m = matches.next();
        split.pieces.push_back(subject.mid(last, m.capturedStart() - last).toStdString());
        split.links.push_back(m.captured().toStdString());
        last = m.capturedEnd();
    }
    split.pieces.push_back(subject.mid(last).toStdString());
    return split;
}

std::string normalise_link(const std::string& link) {
    if (link.starts_with("http://") || link.starts_with("https://")) return link;
    return "http://" + link;
}

std::string url_path(const std::string& url) {
    std::string rest = url;
    // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
    const auto colon = rest.find(':');
    // Testing colon > 0 first guarantees that rest[0] exists and that the scheme is not empty.
    if (colon != std::string::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(
            rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon),
            [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        rest = rest.substr(colon + 1);
    if (rest.starts_with("//")) {
        const auto end = rest.find_first_of("/?#", 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
    }
    rest = rest.substr(0, rest.find('#'));
    return rest.substr(0, rest.find('?'));
}

bool is_media_url(const std::string& url) {
    if (contains(url, video_main_host) || contains(url, video_short_host)) return true;
    const std::string path = ascii_lower(url_path(url));
    return ends_with_any(path, image_extensions) || ends_with_any(path, video_file_extensions);
}

std::optional<std::string> video_id(const std::string& url) {
    if (auto id = id_after(url, std::string(video_main_host) + "/watch?v=", '&')) return id;
    return id_after(url, std::string(video_short_host) + "/", '?');
}

MediaAction media_action(const std::string& url) {
    if (contains(url, video_main_host) || contains(url, video_short_host)) {
        if (auto id = video_id(url)) return {MediaAction::Kind::video_label, *id};
        return {};
    }
    if (ends_with_any(ascii_lower(url), image_extensions))
        return {MediaAction::Kind::fetch_image, {}};
    return {};
}

}  // namespace zandrel::chat
