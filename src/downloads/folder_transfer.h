#pragma once
// One attempt of a folder download: asks for the folder, then either takes its entries from
// the reply's stream (a folder that this reply fills from empty) or, when an earlier attempt
// left the folder, fetches only what each entry lacks, file by file. Entries whose names are
// unsafe, or with a link in the way, are not written; the rest goes on. Once it ends, the
// queue entry and the row say how.
//
// No lock of its own: the store, the rows, the sockets and the written folders lock their own.
#include "downloads/download_records.h"
#include "downloads/transfer_site.h"
#include "downloads/written_folders.h"

namespace zandrel::downloads {

// header_read turns true once the peer's header has arrived; written learns the files the
// download writes. Throws ReplyError, net::NetError, PeerUnreachable or std::runtime_error.
Attempt attempt_folder_download(const TransferSite& site, WrittenFolders& written,
                                const TransferRequest& r, bool& header_read);

}  // namespace zandrel::downloads
