#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace parlivo::service {

inline constexpr std::string_view k_invalid_server_url = "后台服务地址格式不正确";
inline constexpr std::string_view k_unsupported_scheme = "后台服务地址只支持 HTTP 或 HTTPS";

// Leading and trailing Unicode White_Space removed.
std::string_view trim_white_space(std::string_view text);

// The request URL for an API path under the user's server URL, or the error text for the page.
// The parsed URL only serves the checks: the request URL keeps the text as the user typed it.
std::expected<std::string, std::string> service_endpoint(std::string_view server_url,
                                                         std::string_view api_path);

}  // namespace parlivo::service
