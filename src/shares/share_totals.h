#pragma once
// How much this client shares, as its user info tells a peer: the files and folders beneath
// the shared folders (the shared folders themselves among the folders) and their total length.
#include <cstdint>

namespace zandrel::shares {

struct ShareTotals {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
    bool operator==(const ShareTotals&) const = default;
};

}  // namespace zandrel::shares
