#pragma once
// The identity of one download: the queue entry it runs from. The store hands one out for
// every entry it holds (appended or loaded), for the life of the process; the engine's
// transfers, its status texts and the Downloads view's rows all carry it, so two downloads
// that show the same name never take each other's texts. The entry's `file_id` member (the
// name and the second the download started) cannot serve: two downloads of one name started
// in the same second share it.
#include <QMetaType>
#include <compare>
#include <cstdint>

namespace zandrel::downloads {

struct DownloadId {
    std::uint64_t value = 0;  // 0: no download (a history row whose entry is gone)

    explicit operator bool() const { return value != 0; }
    friend auto operator<=>(const DownloadId&, const DownloadId&) = default;
};

}  // namespace zandrel::downloads

Q_DECLARE_METATYPE(zandrel::downloads::DownloadId)
