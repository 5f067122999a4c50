// Links in room messages: where they start and end, how they are shown, which are media.
#include <gtest/gtest.h>

#include "chat/link_finder.h"
#include "chat/message_content.h"

using namespace zandrel::chat;

namespace {

// The spans in a compact form: plain text as it is, links as [url], video labels as {id|url};
// image links to fetch after a " => ".
std::string render(const MessageContent& content) {
    // The expectations run while the text is built, so each case of the table also checks tags,
    // colour and underline, although it lists only the text.
    std::string out;
    for (const auto& s : content.spans) {
        // Tested before the link, because a video label carries a link too and would otherwise be
        // taken for an ordinary one.
        if (!s.video_id.empty()) {
            EXPECT_EQ(s.tags, std::vector<std::string>{"youtube_" + s.video_id});
            EXPECT_TRUE(s.underline);
            out += "{" + s.video_id + "|" + s.link + "}";
        } else if (!s.link.empty()) {
            EXPECT_EQ(s.tags, (std::vector<std::string>{"url", "url_" + s.link}));
            EXPECT_EQ(s.text, s.link);
            EXPECT_EQ(s.color, link_color);
            EXPECT_TRUE(s.underline);
            out += "[" + s.link + "]";
        } else {
            EXPECT_TRUE(s.tags.empty());
            out += s.text;
        }
    }
    // Images are a separate list beside the spans, so a picture link appears twice: once in
    // brackets and once after the arrow.
    for (const auto& link : content.image_links) out += " => " + link;
    return out;
}

struct ContentCase {
    const char* name;
    std::string message;
    std::string shown;
};

}  // namespace

TEST(ChatLinks, MessagesAreShownWithTheirLinks) {
    const ContentCase cases[] = {
        {"no link", "hello there", "hello there"},
        {"www is normalised", "see www.example.com now", "see [http://www.example.com] now"},
        {"ended by a quote", "go \"http://a.org/c\" x", "go \"[http://a.org/c]\" x"},
        {"ended by angle brackets", "<http://a.org/c>", "<[http://a.org/c]>"},
        {"ended by a no-break space", "http://a.org/c\u00a0d", "[http://a.org/c]\u00a0d"},
        {"capital prefixes are text", "HTTP://A.ORG and WWW.X.ORG and Https://y.org",
         "HTTP://A.ORG and WWW.X.ORG and Https://y.org"},
        {"a prefix alone is text", "http:// and www. end", "http:// and www. end"},
        {"two links keep the text between them", "a http://one.org b https://two.org/p c",
         "a [http://one.org] b [https://two.org/p] c"},
        {"https is kept", "https://x.org/a?b=1#c", "[https://x.org/a?b=1#c]"},
        {"http is tried before www", "www.http://x", "[http://www.http://x]"},
        {"watch link with further members",
         "watch https://www.youtube.com/watch?v=abc123&t=10s&list=L ok",
         "watch [https://www.youtube.com/watch?v=abc123&t=10s&list=L]\n[YouTube Video] "
         "{abc123|https://www.youtube.com/watch?v=abc123&t=10s&list=L}\n ok"},
        {"short link", "https://youtu.be/xyz9?t=5",
         "[https://youtu.be/xyz9?t=5]\n[YouTube Video] {xyz9|https://youtu.be/xyz9?t=5}\n"},
        {"host-only video link gets no label", "http://youtube.com", "[http://youtube.com]"},
        {"image link is fetched", "pic www.h.org/p.png",
         "pic [http://www.h.org/p.png] => http://www.h.org/p.png"},
        {"upper-case image extension", "http://h.org/P.JPG",
         "[http://h.org/P.JPG] => http://h.org/P.JPG"},
        {"image link with a query is only a link", "http://h.org/p.png?x=1",
         "[http://h.org/p.png?x=1]"},
        {"video file is only a link", "http://h.org/v.mp4", "[http://h.org/v.mp4]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(process_message_content(c.message)), c.shown) << c.name;
}

TEST(ChatLinks, SplitGivesOneMorePieceThanLinks) {
    // A link that fills the whole message still has an empty piece before and after it. With n
    // links there are n + 1 pieces, so piece i always precedes link i and the last piece closes
    // the message.
    const auto split = split_links("http://a.org");
    EXPECT_EQ(split.links, std::vector<std::string>{"http://a.org"});
    EXPECT_EQ(split.pieces, (std::vector<std::string>{"", ""}));
}

// Wider than the images fetched above: "a.PNG?size=2" is media although an image link with a query
// is not fetched. A video host counts anywhere in the address, even in the query, whereas a file
// extension counts only at the end of the path, so "page?file=a.png" is not media.
TEST(ChatLinks, MediaRecognition) {
    const struct {
        std::string url;
        bool media;
    } cases[] = {
        {"http://www.youtube.com/channel/x", true},
        {"http://example.org/?r=youtu.be", true},
        {"http://h.org/a.png", true},
        {"http://h.org/a.PNG?size=2", true},
        {"http://h.org/a.webp#frag", true},
        {"http://h.org/clip.mov", true},
        {"http://h.org/a.png.txt", false},
        {"http://h.org/png", false},
        {"http://h.org/page?file=a.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_media_url(c.url), c.media) << c.url;
}

TEST(ChatLinks, UrlPathLeavesOutHostQueryAndFragment) {
    // The port belongs to the host part, so ":80" is left out along with it.
    EXPECT_EQ(url_path("http://h.org:80/a/b.png?x=1#y"), "/a/b.png");
    EXPECT_EQ(url_path("http://h.org"), "");
    // The query starts right after the host here. Its slash must not be taken for the start of a
    // path, or "/a.png" would come back.
    EXPECT_EQ(url_path("http://h.org?x=/a.png"), "");
}

TEST(ChatLinks, VideoIds) {
    // The id ends at the next member, so "v=A1&b=2" gives A1; in the short form below it ends at
    // the question mark.
    EXPECT_EQ(video_id("https://youtube.com/watch?v=A1&b=2"), "A1");
    EXPECT_EQ(video_id("https://youtu.be/Q?si=1"), "Q");
    // An empty id counts as none, so no label can be made for it.
    EXPECT_EQ(video_id("https://youtube.com/watch?v="), std::nullopt);
    EXPECT_EQ(video_id("https://youtube.com/shorts/Z"), std::nullopt);
}
