/*
 * Writes byte counts as short texts with a binary unit, rounding to two decimals and then trimming
 * zeros.
 */
#include "base/format_file_size.h"

#include <fmt/format.h>

#include <cmath>

namespace zandrel {

std::string format_two_decimals_shortest(double value) {
    const double rounded = std::round(value * 100.0) / 100.0;
    std::string text = fmt::format("{:.2f}", rounded);
    // Drop one trailing zero ("1.50" -> "1.5"), and a second unless it is the only decimal.
    if (text.size() > 1 && text.back() == '0') text.pop_back();
    if (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
}

std::string format_file_size(double size) {
    if (size == 0) return "0 B";
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    // Counts the times 1024 fits, stopping at TB: for 1536, 1024 fits but 1024 squared does not,
    // so i is 1 and the text "1.5 KB".
    int i = 0;
    while (i < 4 && std::pow(1024.0, i + 1) <= size) ++i;
    return fmt::format("{} {}", format_two_decimals_shortest(size / std::pow(1024.0, i)), units[i]);
}

}  // namespace zandrel
