#pragma once
// Images linked in the room: each one is fetched, decoded and scaled on a worker thread of
// its own; the result reaches the UI thread through the queued image_ready signal.
#include <QImage>
#include <QObject>
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zandrel::chat {

inline constexpr int max_image_side = 200;
inline constexpr double image_timeout_s = 10;
// Bodies above this are dropped with the error line: a chat picture is never that large.
inline constexpr std::size_t max_image_bytes = 10u * 1024u * 1024u;

// Scales down to fit max_image_side by max_image_side keeping proportions; smaller images
// keep their size.
QImage fit_image(const QImage& image);

// Decodes a whole body as an image of any format the decoder reads; throws with the reason.
QImage decode_image(const std::string& body);

class ImageFetcher : public QObject {
    Q_OBJECT
  public:
    explicit ImageFetcher(QObject* parent = nullptr);
    // Joins the workers still running (each ends within the fetch time-out).
    ~ImageFetcher() override;

    // Starts a worker running download_and_display_image(url).
    void start(const std::string& url);

  Q_SIGNALS:
    // Emitted on the worker thread; receivers on the UI thread get it queued.
    void image_ready(const QImage& image);

  private:
    // Worker thread: fetch, check the status, decode and scale. A status other than 200 ends
    // it quietly; any failure is logged as "Error downloading image: {error}".
    void download_and_display_image(const std::string& url);
    void reap_finished();

    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex mutex_;
    std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace zandrel::chat
