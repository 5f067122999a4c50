#pragma once
// Sender colours: each name gets a palette colour from the sum of its code points, fixed on
// first use for the life of the process.
#include <array>
#include <map>
#include <string>

namespace zandrel::chat {

inline constexpr std::array<const char*, 8> sender_palette = {
    "#FF6B6B", "#4ECDC4", "#45B7D1", "#96CEB4", "#FFEAA7", "#DDA0DD", "#98D8C8", "#F7DC6F"};

inline constexpr const char* admin_color = "#FF0000";

// Whether a sender name, upper-cased (full Unicode mapping), is "ADMIN".
bool is_admin_name(const std::string& name);

class UserColors {
  public:
    const std::string& get_user_color(const std::string& username);

  private:
    std::map<std::string, std::string> user_colors_;
};

}  // namespace zandrel::chat
