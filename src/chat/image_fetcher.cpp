/*
 * Fetches, decodes and scales linked pictures on background threads. start puts a URL in a bounded
 * queue and adds a worker when none is idle and the pool is not full; work takes one URL at a
 * time, and the finished picture leaves through image_ready. mutex_ guards the queue, the stop
 * flag, the idle count and the list of workers, and is released during a download so that start
 * does not wait for the network. A picture that fails is logged and the worker goes on with the
 * next.
 */
#include "chat/image_fetcher.h"

#include <fmt/format.h>
#include <pthread.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/app_log.h"
#include "net/http_get.h"

namespace zandrel::chat {

// The smaller of the two ratios decides, so both sides fit. 400x100 has ratios 0.5 and 2 and
// becomes 200x50; 1000x2 scales to 200x0.4, which rounds to 0 and is raised to 1.
QImage fit_image(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    if (w <= max_image_side && h <= max_image_side) return image;
    const double scale =
        std::min(static_cast<double>(max_image_side) / w, static_cast<double>(max_image_side) / h);
    // A thin strip keeps at least one pixel across.
    const int sw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int sh = std::max(1, static_cast<int>(std::lround(h * scale)));
    return image.scaled(std::min(sw, max_image_side), std::min(sh, max_image_side),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage decode_image(const std::string& body) {
    // fromRawData does not copy, so body must stay alive and unchanged while the reader works. The
    // returned image has its own pixels.
    QByteArray bytes = QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Turns the picture as its orientation data asks. The size read below may be the unturned one,
    // but swapping the sides does not change the pixel count.
    reader.setAutoTransform(true);
    // The header's size, before a single pixel is decoded: a small file may claim a huge one.
    const QSize size = reader.size();
    if (size.isValid()) {
        // Widened before multiplying, since the product of two int sides can overflow an int.
        const long long pixels = static_cast<long long>(size.width()) * size.height();
        const int bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        // An unknown format counts as 32 bits per pixel. 5000x4000 is 20,000,000 pixels and passes
        // the pixel limit, but at 32 bits it needs 80,000,000 bytes, above the 67,108,864 allowed;
        // at 8 bits it passes both.
        const long long decoded = pixels * (bits > 0 ? bits : 32) / 8;
        if (pixels > max_image_pixels || decoded > max_decoded_bytes)
            throw std::runtime_error(
                fmt::format("image too large: {}x{} pixels", size.width(), size.height()));
    }
    // Where the header tells no size, the decoder's own limit holds it to the same bound.
    reader.setAllocationLimit(static_cast<int>(max_decoded_bytes >> 20));
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error("cannot identify image file: " +
                                 reader.errorString().toStdString());
    return image;
}

ImageFetcher::ImageFetcher(QObject* parent) : QObject(parent) {}

ImageFetcher::~ImageFetcher() {
    {
        // The flag is set under the lock, or a worker between testing it and falling asleep would
        // miss the wake-up and the join would hang.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    // Joined with the mutex released, because a worker needs it to see the flag. A std::thread
    // destroyed while still joinable would end the program.
    for (auto& w : workers_) w.join();
}

bool ImageFetcher::start(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= max_waiting_images) return false;
    waiting_.push_back(url);
    // A new worker counts as idle only once it runs, so links queued in quick succession can start
    // several.
    if (idle_ == 0 && workers_.size() < image_fetchers)
        workers_.emplace_back([this] { work(); });
    else
        wake_.notify_one();
    return true;
}

void ImageFetcher::start_message_images(const std::vector<std::string>& links) {
    // Of five links the first three are tried. The try block sits inside the loop, so one failure
    // does not stop the rest.
    for (std::size_t i = 0; i < std::min(links.size(), max_images_per_message); ++i) {
        try {
            start(links[i]);
        } catch (const std::exception& e) {
            log::error("Error handling media URL: {}", e.what());
        }
    }
}

void ImageFetcher::work() {
    // Named, so that what runs can be counted (in /proc, in a debugger).
    pthread_setname_np(pthread_self(), image_fetcher_thread_name);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // The condition is tested before sleeping, so a URL queued while this worker was starting
        // or busy is taken at once.
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        --idle_;
        if (stopping_) return;
        const std::string url = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        download_and_display_image(url);
        lock.lock();
    }
}

void ImageFetcher::download_and_display_image(const std::string& url) {
    try {
        const auto response = net::http_get({.url = url,
                                             .timeout_s = image_timeout_s,
                                             .max_body_bytes = max_image_bytes,
                                             .refuse_local_addresses = refuse_local_addresses_});
        if (response.status != 200) return;
        Q_EMIT image_ready(fit_image(decode_image(response.body)));
    } catch (const std::exception& e) {
        log::error("Error downloading image: {}", e.what());
    }
}

}  // namespace zandrel::chat
