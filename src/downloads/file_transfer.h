#pragma once
// One attempt of a file download: fetches the file at the byte offset the partial file has
// reached, shows its progress, and once it ends records it in the queue and the history.
//
// No lock of its own: the store, the rows, the sockets and the written folders lock their own.
#include "downloads/download_records.h"
#include "downloads/transfer_site.h"

namespace zandrel::downloads {

// header_read turns true once the peer's header has arrived. Throws what fetch_file throws.
Attempt attempt_file_download(const TransferSite& site, const TransferRequest& r,
                              bool& header_read);

}  // namespace zandrel::downloads
