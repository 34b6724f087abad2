#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "service/secret.hpp"
#include "service/transport.hpp"

namespace parlivo::service {

inline constexpr std::string_view k_cannot_connect = "无法连接后台服务: ";
inline constexpr std::string_view k_bad_reply = "后台响应格式错误: ";
inline constexpr std::string_view k_request_failed = "后台请求失败";
inline constexpr std::string_view k_decode_error = "error decoding response body";

struct ServiceRequest {
    HttpMethod method = HttpMethod::Get;
    Url url;                               // the request URL from service_endpoint
    const Secret* bearer_token = nullptr;  // none: no Authorization header
    std::optional<Secret> json_body;       // compact JSON text; none for GET
};

using ServiceReply = TransportReply;

// "无法连接后台服务: <kind> for url (<url>)": the text for a request that got no reply.
std::string cannot_connect(std::string_view kind, std::string_view url);

// Compact JSON text of a request body, in a buffer that is zeroed when released.
Secret compact_json(const Json& body);

// Sends the request on a fresh client: redirects followed up to 10, proxies from the environment.
// Fails with the full error text for the page when no reply was obtained.
std::expected<ServiceReply, std::string> send_service_request(const ServiceRequest& request,
                                                              HttpTransport& transport);
std::expected<ServiceReply, std::string> send_service_request(const ServiceRequest& request);

// JSON whose strings live in zeroing buffers, for replies that carry the session token.
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecretBuffer>;

// Judges a reply by its status and JSON body.
std::expected<Json, std::string> read_service_reply(const ServiceReply& reply);
std::expected<SecretJson, std::string> read_secret_service_reply(const ServiceReply& reply);

// The proxy URL for a request URL from the proxy environment variables, or none.
std::optional<std::string> proxy_for(const Url& url);

}  // namespace parlivo::service
