/*
 * Makes a new peer id at each call and recognizes the reserved nickname. The id is the first 8 hex
 * digits of a hash, 32 bits, so two clients are unlikely, but not guaranteed, to differ.
 */
#include "settings/peer_identity.h"

#include <fmt/format.h>

#include <QCryptographicHash>
#include <QString>
#include <chrono>
#include <random>

#include "settings/settings.h"

namespace zandrel {

std::string make_peer_id() {
    using namespace std::chrono;
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    std::mt19937 rng{std::random_device{}()};
    const int salt = std::uniform_int_distribution<int>(1000, 9999)(rng);
    const std::string seed = fmt::format("{}_{:.6f}_{}", host_name(), now, salt);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(seed), QCryptographicHash::Md5).toHex();
    return digest.left(8).toStdString();
}

bool is_reserved_nickname(const std::string& nickname) {
    // The whole name must match: "Admin" is reserved, "admin2" is not.
    return QString::fromStdString(nickname).toUpper() == QStringLiteral("ADMIN");
}

}  // namespace zandrel
