#pragma once
// A count with its noun, in the singular for one: "1 result", "3 results".
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zandrel {

inline std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace zandrel
