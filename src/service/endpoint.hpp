#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "service/url.hpp"

namespace parlivo::service {

inline constexpr std::string_view k_invalid_server_url = "后台服务地址格式不正确";
inline constexpr std::string_view k_unsupported_scheme = "后台服务地址只支持 HTTP 或 HTTPS";

// Leading and trailing Unicode White_Space removed.
std::string_view trim_white_space(std::string_view text);

// A request URL: the text as the user typed it (trimmed, API path appended) and its parse,
// which is what travels on to the transport.
struct Endpoint {
    std::string text;
    Url url;
};

// The request URL for an API path under the user's server URL, or the error text for the page.
// The server URL is parsed for the checks; the request URL is built from the text as typed.
std::expected<Endpoint, std::string> service_endpoint(std::string_view server_url,
                                                      std::string_view api_path);

}  // namespace parlivo::service
