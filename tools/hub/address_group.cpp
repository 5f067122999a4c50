/*
 * Turns an address into the key its connections are counted under, undoing any IPv4 mapping first.
 */
#include "address_group.h"

#include <algorithm>

namespace zandrel::hub {

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

std::string address_group(const asio::ip::address& address) {
    const asio::ip::address plain = unmapped(address);
    if (plain.is_v4()) return plain.to_string();
    auto bytes = plain.to_v6().to_bytes();
    // Zeroing bytes 8 to 15 clears the host half: 2001:db8:1:2::5 gives "2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), static_cast<unsigned char>(0));
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace zandrel::hub
