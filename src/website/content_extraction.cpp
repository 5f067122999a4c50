#include "website/content_extraction.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "base/app_log.h"

namespace zandrel::website {
namespace {

using Re = QRegularExpression;

// Unicode properties so that \s and \d mean what they mean in any script, not only ASCII.
constexpr Re::PatternOptions one_line = Re::UseUnicodePropertiesOption;
constexpr Re::PatternOptions no_case = one_line | Re::CaseInsensitiveOption;
constexpr Re::PatternOptions no_case_multiline = no_case | Re::DotMatchesEverythingOption;

const Re& compiled(const Re& re) {
    if (!re.isValid())
        throw std::runtime_error("bad pattern " + re.pattern().toStdString() + ": " +
                                 re.errorString().toStdString());
    return re;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::optional<QString> first_group(const QString& text, const Re& re, int group = 1) {
    const auto m = compiled(re).match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(group);
}

QString remove_tags(QString text) {
    static const Re tag(QStringLiteral("<[^>]+>"));
    return text.remove(compiled(tag));
}

QString strip_tags_and_trim(const QString& text) { return remove_tags(text).trimmed(); }

QString without_scripts_and_styles(QString html) {
    static const Re script(QStringLiteral("<script.*?</script>"), no_case_multiline);
    static const Re style(QStringLiteral("<style.*?</style>"), no_case_multiline);
    html.remove(compiled(script));
    html.remove(compiled(style));
    return html;
}

QString without_comments(QString html) {
    static const Re comment(QStringLiteral("<!--.*?-->"), no_case_multiline);
    return html.remove(compiled(comment));
}

// Tags become blanks, runs of white space one blank.
QString plain_text(QString html) {
    static const Re tag(QStringLiteral("<[^>]+>"));
    static const Re blanks(QStringLiteral("\\s+"), one_line);
    html.replace(compiled(tag), QStringLiteral(" "));
    html.replace(compiled(blanks), QStringLiteral(" "));
    return html.trimmed();
}

// Cuts after max_characters Unicode characters (code points), never inside a surrogate pair.
QString cut_characters(const QString& text, qsizetype max_characters) {
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() <= max_characters) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()),
                             max_characters) +
           QStringLiteral("...");
}

std::optional<std::string> to_std(const std::optional<QString>& s) {
    if (!s) return std::nullopt;
    return s->toStdString();
}

std::optional<QString> lead_text(const QString& cleaned) {
    static const Re lead_paragraph(
        QStringLiteral(R"re(<p[^>]*class=["'][^"']*lead[^"']*["'][^>]*>(.*?)</p>)re"),
        no_case_multiline);
    static const Re hero_paragraph(
        QStringLiteral(R"re(<div[^>]*class=["'][^"']*hero[^"']*["'][^>]*>.*?<p[^>]*>(.*?)</p>)re"),
        no_case_multiline);
    static const Re tagline(
        QStringLiteral(R"re((Share files directly.*?No servers, no limits\.))re"),
        no_case_multiline);
    for (const Re* re : {&lead_paragraph, &hero_paragraph, &tagline}) {
        const auto text = first_group(cleaned, *re);
        if (!text) continue;
        QString lead = strip_tags_and_trim(*text);
        if (!lead.isEmpty()) return lead;
    }
    return std::nullopt;
}

struct FeatureMarkers {
    const char* symbol;
    const char* name;
    const char* closing;
};

// The website's feature boxes, in the order they are shown.
constexpr FeatureMarkers feature_markers[] = {
    {"🔒", "Secure & Private", "No third-party servers involved"},
    {"⚡", "Lightning Fast", "bandwidth limitations"},
    {"🌐", "UPnP Support", "behind routers"},
    {"💬", "Real-time Chat", "media embedding"},
    {"📱", "Cross-Platform", "intuitive interface"},
    {"🆓", "Completely Free", "hidden costs"},
};
constexpr int max_features_shown = 4;

QStringList features(const QString& html) {
    static const std::vector<Re> patterns = [] {
        std::vector<Re> out;
        for (const auto& f : feature_markers)
            out.emplace_back(Re::escape(qs(f.symbol)) + QStringLiteral(".*?") +
                                 Re::escape(qs(f.name)) + QStringLiteral(".*?") +
                                 Re::escape(qs(f.closing)) + QStringLiteral("\\."),
                             no_case_multiline);
        return out;
    }();
    QStringList found;
    for (const Re& re : patterns) {
        if (found.size() == max_features_shown) break;
        if (const auto text = first_group(html, re, 0)) found << strip_tags_and_trim(*text);
    }
    return found;
}

QStringList statistics(const QString& html) {
    static const Re figure(
        QStringLiteral(R"re((\d+[,\d]*\+?).*?(Active Users|Files Shared|Uptime|Support))re"),
        no_case);
    QStringList found;
    auto it = compiled(figure).globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        found << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    return found;
}

QString enhanced_content(const QString& html) {
    const QString cleaned = without_comments(without_scripts_and_styles(html));
    static const Re heading(QStringLiteral("<h1[^>]*>(.*?)</h1>"), no_case_multiline);

    QStringList parts;
    if (const auto h1 = first_group(cleaned, heading))
        parts << QStringLiteral("🌐 ") + strip_tags_and_trim(*h1);
    if (const auto lead = lead_text(cleaned)) parts << QStringLiteral("\n📝 ") + *lead;
    if (const QStringList found = features(html); !found.isEmpty()) {
        parts << QStringLiteral("\n🚀 Key Features:");
        for (const QString& f : found) parts << QStringLiteral("  • ") + f;
    }
    if (const QStringList figures = statistics(html); !figures.isEmpty()) {
        parts << QStringLiteral("\n📊 Statistics:");
        for (const QString& s : figures) parts << QStringLiteral("  • ") + s;
    }

    QString content = parts.join(QLatin1Char('\n'));
    if (content.trimmed().isEmpty()) content = cut_characters(plain_text(cleaned), 600);
    if (content.trimmed().isEmpty())
        content = QStringLiteral(
            "Zandrel P2P - Secure File Sharing platform. Use the 'External' button for full "
            "functionality.");
    return content;
}

}  // namespace

std::optional<std::string> find_title_rich(const std::string& html) {
    static const Re title(QStringLiteral("<title[^>]*>(.*?)</title>"), no_case_multiline);
    const auto text = first_group(qs(html), title);
    return to_std(text ? std::optional(strip_tags_and_trim(*text)) : std::nullopt);
}

std::optional<std::string> find_title_plain(const std::string& html) {
    static const Re title(QStringLiteral("<title[^>]*>(.*?)</title>"), no_case);
    const auto text = first_group(qs(html), title);
    return to_std(text ? std::optional(strip_tags_and_trim(*text)) : std::nullopt);
}

std::optional<std::string> find_description_rich(const std::string& html) {
    static const Re description(
        QStringLiteral(R"re(<meta[^>]*name=["']description["'][^>]*content=["']([^"']*)["'])re"),
        no_case);
    return to_std(first_group(qs(html), description));
}

std::optional<std::string> find_description_plain(const std::string& html) {
    static const Re description(
        QStringLiteral(R"re(<meta[^>]*name="description"[^>]*content="([^"]*)")re"), no_case);
    return to_std(first_group(qs(html), description));
}

std::string extract_enhanced_website_content(const std::string& html) {
    try {
        return enhanced_content(qs(html)).toStdString();
    } catch (const std::exception& e) {
        log::error("Content extraction error: {}", e.what());
        return "Zandrel P2P - Secure File Sharing\n\n"
               "This is a peer-to-peer file sharing application with end-to-end encryption, "
               "UPnP support, and real-time chat. Use the 'External' button to access the full "
               "website.";
    }
}

std::string extract_website_content(const std::string& html) {
    try {
        return cut_characters(plain_text(without_scripts_and_styles(qs(html))), 500).toStdString();
    } catch (const std::exception&) {
        return "Content extraction failed";
    }
}

}  // namespace zandrel::website
