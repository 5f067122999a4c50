#pragma once
// file_data_store: the record of every row of the results view, keyed by the row's
// identifier. Written by the batches and read and cleared on the UI thread only.
#include <cstdint>
#include <unordered_map>

#include "shares/shared_item.h"

namespace zandrel::search {

using RowId = std::uint64_t;

class SearchRecordStore {
  public:
    // Stores the record under a new identifier, never 0 and never reused.
    RowId add(SearchResult record) {
        const RowId id = next_id_++;
        records_.emplace(id, std::move(record));
        return id;
    }
    const SearchResult* find(RowId id) const {
        const auto it = records_.find(id);
        return it == records_.end() ? nullptr : &it->second;
    }
    void clear() { records_.clear(); }
    std::size_t size() const { return records_.size(); }

  private:
    std::unordered_map<RowId, SearchResult> records_;
    RowId next_id_ = 1;
};

}  // namespace zandrel::search
