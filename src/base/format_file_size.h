#pragma once
#include <cstdint>
#include <string>

namespace zandrel {

// "0 B", "1.0 B", "1.5 KB", "976.56 KB", "1024.0 KB": two decimals at most, one at least.
std::string format_file_size(double size);

// The shortest decimal form of a value rounded to two places, with at least one decimal
// ("1.0", "976.56", "1.5"), as the size texts and speed texts show numbers.
std::string format_two_decimals_shortest(double value);

}  // namespace zandrel
