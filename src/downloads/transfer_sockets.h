#pragma once
// The connections of running transfers, kept where another thread can shut them down: all of
// them when the engine stops, or those of one download when it is stopped (paused). A
// shut-down connection wakes the transfer blocked on it; the transfer then sees stopped().
//
// Lock: mutex_ guards entries_, waits_, stopped_ and stopping_all_. It is taken alone or
// after TransferSlots' lock; a Wait's wake runs under it, so a wake must take no lock that
// is held while this one is asked for.
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "downloads/download_id.h"
#include "net/tcp_socket.h"

namespace zandrel::downloads {

class TransferSockets {
  public:
    // Registers a transfer's connection while the Watch lives.
    class Watch {
      public:
        Watch(TransferSockets& sockets, net::TcpSocket& socket, DownloadId id);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        TransferSockets& sockets_;
        net::TcpSocket& socket_;
    };

    // Registers a wait without a connection yet (a reverse connection being asked for): a stop
    // of the download, or of all, calls `wake` while the Wait lives.
    class Wait {
      public:
        Wait(TransferSockets& sockets, DownloadId id, std::function<void()> wake);
        ~Wait();
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

      private:
        TransferSockets& sockets_;
    };

    // Shuts down every connection, and every one registered until resume_all().
    void stop_all();
    void resume_all();
    // Shuts down the download's connections, and those it opens until it is cleared.
    void stop(DownloadId id);
    void clear_stop(DownloadId id);
    // The download was stopped, or every one is: its transfer ends without a word to its row,
    // queue entry or history, so that the next start resumes it.
    bool stopped(DownloadId id) const;
    bool stopping_all() const;

  private:
    struct Entry {
        net::TcpSocket* socket;
        DownloadId id;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    struct Waiting {
        const Wait* wait;
        DownloadId id;
        std::function<void()> wake;
    };
    std::vector<Waiting> waits_;
    std::set<DownloadId> stopped_;
    bool stopping_all_ = false;
};

}  // namespace zandrel::downloads
