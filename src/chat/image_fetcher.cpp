#include "chat/image_fetcher.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/app_log.h"
#include "net/http_get.h"

namespace zandrel::chat {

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
    QByteArray bytes = QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error("cannot identify image file: " +
                                 reader.errorString().toStdString());
    return image;
}

ImageFetcher::ImageFetcher(QObject* parent) : QObject(parent) {}

ImageFetcher::~ImageFetcher() {
    std::lock_guard lock(mutex_);
    for (auto& w : workers_) w->thread.join();
}

void ImageFetcher::start(const std::string& url) {
    std::lock_guard lock(mutex_);
    reap_finished();
    auto worker = std::make_unique<Worker>();
    Worker* self = worker.get();
    worker->thread = std::thread([this, self, url] {
        download_and_display_image(url);
        self->done = true;
    });
    workers_.push_back(std::move(worker));
}

void ImageFetcher::reap_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ImageFetcher::download_and_display_image(const std::string& url) {
    try {
        const auto response = net::http_get(
            {.url = url, .timeout_s = image_timeout_s, .max_body_bytes = max_image_bytes});
        if (response.status != 200) return;
        Q_EMIT image_ready(fit_image(decode_image(response.body)));
    } catch (const std::exception& e) {
        log::error("Error downloading image: {}", e.what());
    }
}

}  // namespace zandrel::chat
