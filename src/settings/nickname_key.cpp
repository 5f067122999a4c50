/*
 * Folds whole UTF-32 code points, so letters outside the Basic Multilingual Plane fold too.
 * Folding maps one character to one, so "ß" and "ss" remain different keys.
 */
#include "settings/nickname_key.h"

#include <QChar>
#include <QList>
#include <QString>

namespace zandrel {

std::string nickname_key(const std::string& nickname) {
    const QList<uint> characters =
        QString::fromStdString(nickname).normalized(QString::NormalizationForm_KC).toUcs4();
    std::u32string key;
    key.reserve(static_cast<std::size_t>(characters.size()));
    for (const uint c : characters) key += QChar::toCaseFolded(static_cast<char32_t>(c));
    return QString::fromUcs4(key.data(), static_cast<qsizetype>(key.size())).toStdString();
}

}  // namespace zandrel
