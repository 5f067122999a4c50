/*
 * Decides whether a nickname may be used, and gives the folded form in which names differing only
 * in case or compatibility forms become equal. An empty refusal means the name is accepted.
 * Reserved names are compared in folded form, while invisible characters and length are judged on
 * the name as given.
 */
#include "nickname_rules.h"

#include <QList>
#include <QString>

namespace zandrel::hub {
namespace {

QString folded(const QString& s) {
    return s.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

// Control and format characters (the latter hold the bidirectional overrides and the
// zero-width ones), and the fillers that draw as nothing.
bool invisible(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Other_Surrogate || c == 0x115F || c == 0x1160 || c == 0x3164 ||
           c == 0xFFA0 || c == 0x2800;
}

}  // namespace

std::string folded_nickname(const std::string& nickname) {
    return folded(QString::fromStdString(nickname)).toStdString();
}

std::string nickname_refusal(const std::string& nickname) {
    const QString text = QString::fromStdString(nickname);
    const QString name = folded(text);
    if (name == QStringLiteral("admin")) return "The nickname 'ADMIN' is reserved";
    if (name == QStringLiteral("system")) return "The nickname 'System' is reserved";
    int characters = 0;
    // Counts code points, not UTF-16 units, so an emoji outside the basic plane counts as 1 rather
    // than 2.
    for (const uint c : text.toUcs4()) {
        if (invisible(c)) return "Nickname contains invisible or control characters";
        ++characters;
    }
    if (characters > max_nickname_characters) return "Nickname is longer than 32 characters";
    return {};
}

}  // namespace zandrel::hub
