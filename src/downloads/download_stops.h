#pragma once
// What a pause or a cancel does to a download once its transfer has ended (or at once, for one
// that held no slot). The queue is written before the row shows the text, so whoever sees it
// finds it recorded.
//
// Pause: the partial file stays; the row shows "Paused" and the queue entry "paused".
// Cancel: a file download's partial file, or the files a folder download wrote this session,
// are deleted; the row shows "Cancelled", the queue entry "error" ("Cancelled"), and a file
// download's history gets a "Cancelled" entry.
//
// No lock of its own: the store, the rows and the written folders each lock their own.
#include "downloads/download_id.h"
#include "downloads/transfer_site.h"
#include "downloads/transfer_slots.h"
#include "downloads/written_folders.h"

namespace zandrel::downloads {

void carry_out_stop(const TransferSite& site, WrittenFolders& written, DownloadId id,
                    StopReason reason);

}  // namespace zandrel::downloads
