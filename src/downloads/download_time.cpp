/*
 * Writes points in time as local date and time text, and turns ISO text back into the form shown
 * in rows. The reading side goes through the text once, left to right, with a shared position that
 * each helper moves on. Clock digits are kept as written: a zone suffix is checked for its form
 * and then dropped, without any conversion.
 */
#include "downloads/download_time.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace zandrel::downloads {
namespace {

std::tm local_tm(Clock::time_point when) {
    const std::time_t t = Clock::to_time_t(when);
    std::tm local{};
    // Fills the caller's own struct, unlike localtime with its shared buffer, so threads can
    // format times at once.
    localtime_r(&t, &local);
    return local;
}

// Reads exactly n digits at text[pos]; advances pos.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
    if (pos + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        // The cast matters because isdigit is undefined for negative char values, which bytes
        // outside ASCII can be.
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// "Z", "+HH", "+HH:MM", "+HHMM" and the same with "-", up to the end of the text.
bool zone_ok(std::string_view text, std::size_t pos) {
    if (pos == text.size()) return true;
    if (text[pos] == 'Z') return pos + 1 == text.size();
    if (text[pos] != '+' && text[pos] != '-') return false;
    ++pos;
    auto hours = digits(text, pos, 2);
    if (!hours || *hours > 23) return false;
    if (pos == text.size()) return true;
    // The colon is optional, but minutes must follow it: "+0530" and "+05:30" pass, "+05:" does
    // not.
    if (text[pos] == ':') ++pos;
    auto minutes = digits(text, pos, 2);
    return minutes && *minutes < 60 && pos == text.size();
}

}  // namespace

std::string local_timestamp(Clock::time_point when) {
    const std::tm local = local_tm(when);
    char text[32];
    // This gives the same 19 characters as reformat_iso_timestamp, so times from both compare
    // correctly as text.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string iso_timestamp(Clock::time_point when) {
    const std::tm local = local_tm(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()) %
        std::chrono::seconds(1);
    // A whole second gets no fraction; otherwise it is padded to six digits, so 5000 microseconds
    // give ".005000".
    if (micros.count() == 0) return text;
    return fmt::format("{}.{:06d}", text, micros.count());
}

long long epoch_seconds(Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::optional<std::string> reformat_iso_timestamp(std::string_view text) {
    std::size_t pos = 0;
    auto year = digits(text, pos, 4);
    // The bounds test has to stand before text[pos++], which would read past the end of a text
    // such as "2024".
    if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    auto month = digits(text, pos, 2);
    if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    auto day = digits(text, pos, 2);
    // The month is checked before days_in_month uses it. "2024-02-29" passes and "2023-02-29" is
    // refused.
    if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month))
        return std::nullopt;
    // Parts left out stay 0: "2024-05-01" gives "2024-05-01 00:00:00", and "2024-05-01T10" gives
    // 10:00:00.
    int hour = 0, minute = 0, second = 0;
    if (pos < text.size()) {
        // Any single character may separate the date from the time, as ISO readers allow.
        ++pos;
        auto h = digits(text, pos, 2);
        if (!h || *h > 23) return std::nullopt;
        hour = *h;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            auto m = digits(text, pos, 2);
            if (!m || *m > 59) return std::nullopt;
            minute = *m;
            if (pos < text.size() && text[pos] == ':') {
                ++pos;
                auto s = digits(text, pos, 2);
                if (!s || *s > 59) return std::nullopt;
                second = *s;
                if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                    const std::size_t start = ++pos;
                    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
                        ++pos;
                    // A fraction may have any length and is dropped without rounding, but a bare
                    // "." is refused.
                    if (pos == start) return std::nullopt;
                }
            }
        }
        // Runs after whichever part of the time came last, so "T10+02" is accepted and trailing
        // characters that form no zone make the whole text unreadable.
        if (!zone_ok(text, pos)) return std::nullopt;
    }
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", *year, *month, *day, hour,
                       minute, second);
}

}  // namespace zandrel::downloads
