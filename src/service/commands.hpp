#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "service/credentials.hpp"
#include "shell/command.hpp"

namespace parlivo::service {

inline constexpr std::string_view k_login_token_missing = "登录响应缺少安全令牌";
inline constexpr std::string_view k_register_token_missing = "注册响应缺少安全令牌";

// The account, billing and speech-ticket commands, with the session token in the system's
// credential store.
void register_service_commands(shell::CommandTable& table);
// The same commands over another store (tests).
void register_service_commands(shell::CommandTable& table, const std::shared_ptr<Vault>& vault);

// One path segment: RFC 3986 unreserved characters stay, every other UTF-8 byte becomes "%XX".
std::string encode_path_segment(std::string_view text);

}  // namespace parlivo::service
