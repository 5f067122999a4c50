#pragma once
// What one message to many members is made of: each member's slice of it, or nothing.
#include <functional>
#include <optional>

#include "session.h"

namespace zandrel::hub {

using ChunkFor = std::function<std::optional<Chunk>(const Session&)>;
// Sends each registered member what `chunk_for` gives it.
using FanOut = std::function<void(const ChunkFor& chunk_for)>;

}  // namespace zandrel::hub
