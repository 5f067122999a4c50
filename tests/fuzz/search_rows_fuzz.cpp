// The results view's reading of a search answer on arbitrary bytes: a query up to the first
// line break, then the answer's `results`. The rows are built, or the answer is refused as a
// whole; each row's texts are UTF-8 whatever bytes the names held, the sort puts folders first,
// and no more rows and item errors come out than the answer holds items.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "search/search_rows.h"
#include "wire/message.h"

namespace {

QString q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zandrel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return 0;
    const std::string query(bytes.substr(0, line_end));
    wire::Json results;
    try {
        results = wire::parse(bytes.substr(line_end + 1));
    } catch (const wire::Json::parse_error&) {
        return 0;
    }
    search::SearchRowsBuild build;
    try {
        build = search::build_search_rows(results, query);
    } catch (const std::runtime_error&) {
        return 0;  // an answer unusable as a whole, which the exchange reports
    }
    if (build.rows.size() + build.item_errors.size() > search::count_expected_results(results))
        __builtin_trap();
    search::sort_search_rows(build.rows);
    bool files_begun = false;
    for (const auto& row : build.rows) {
        for (const auto* text : {&row.display_name, &row.display_type, &row.size_display,
                                 &row.peer_nickname, &row.relative_path, &row.icon})
            if (!is_valid_utf8(*text)) __builtin_trap();
        if (!is_valid_utf8(search::properties_text(row.file_data))) __builtin_trap();
        const bool folder = row.file_data.type == "folder";
        if (folder && files_begun) __builtin_trap();
        files_begun = files_begun || !folder;
        (void)search::row_shown_by_filter(
            {q(row.display_name), q(row.display_type), q(row.size_display), q(row.peer_nickname),
             q(row.relative_path)},
            q(query));
    }
    return 0;
}
