#pragma once
// Images linked in the room: fetched, decoded and scaled by a small fixed pool of workers fed
// by one queue; the result reaches the UI thread through the queued image_ready signal. A
// message full of links to decompression bombs cannot exhaust the client: few fetches run at
// once, few wait, and an image's size is checked before it is decoded.
#include <QImage>
#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zandrel::chat {

inline constexpr int max_image_side = 200;
inline constexpr double image_timeout_s = 10;
// Bodies above this are dropped with the error line: a chat picture is never that large.
inline constexpr std::size_t max_image_bytes = 10u * 1024u * 1024u;
// Refused before decoding: more pixels than this, or a decoded size above max_decoded_bytes.
inline constexpr long long max_image_pixels = 40'000'000;
inline constexpr long long max_decoded_bytes = 64ll * 1024 * 1024;
inline constexpr std::size_t image_fetchers = 4;
inline constexpr const char* image_fetcher_thread_name = "image_fetch";
inline constexpr std::size_t max_waiting_images = 32;
// Links of one message fetched; further ones are shown as links only.
inline constexpr std::size_t max_images_per_message = 3;

// Scales down to fit max_image_side by max_image_side keeping proportions; smaller images
// keep their size.
QImage fit_image(const QImage& image);

// Decodes a whole body as an image of any format the decoder reads; throws with the reason,
// also for an image whose size, read from its header, is past the limits above.
QImage decode_image(const std::string& body);

class ImageFetcher : public QObject {
    Q_OBJECT
  public:
    explicit ImageFetcher(QObject* parent = nullptr);
    // Stops the workers (each ends within the fetch time-out) and drops what still waits.
    ~ImageFetcher() override;

    // Queues download_and_display_image(url); false when max_waiting_images already wait.
    bool start(const std::string& url);
    // Queues the first max_images_per_message links of one message; a full queue leaves the
    // rest links, a failure is logged as "Error handling media URL: {error}".
    void start_message_images(const std::vector<std::string>& links);
    // Loopback and link-local addresses are refused (net::HttpRequest); tests, whose only
    // reachable host is loopback, allow them.
    void set_refuse_local_addresses(bool refuse) { refuse_local_addresses_ = refuse; }

  Q_SIGNALS:
    // Emitted on a worker thread; receivers on the UI thread get it queued.
    void image_ready(const QImage& image);

  private:
    // Worker thread: fetch, check the status, decode and scale. A status other than 200 ends
    // it quietly; any failure is logged as "Error downloading image: {error}".
    void download_and_display_image(const std::string& url);
    void work();

    bool refuse_local_addresses_ = true;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    bool stopping_ = false;
    // Started on demand, up to image_fetchers.
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
};

}  // namespace zandrel::chat
