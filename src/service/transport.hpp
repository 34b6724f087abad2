#pragma once

// The seam between the request layer and the platform's HTTP client.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/secret.hpp"
#include "service/url.hpp"

namespace parlivo::service {

enum class HttpMethod { Get, Post };

// What one exchange may cost. A body over the size limit, declared or streamed, is not read on;
// connecting, and then each wait for more of the reply, are bounded in time.
inline constexpr std::size_t k_max_reply_body = std::size_t{4} * 1024 * 1024;
inline constexpr std::chrono::seconds k_connect_limit{15};
inline constexpr std::chrono::seconds k_silence_limit{30};
inline constexpr std::string_view k_reply_too_large = "reply body larger than 4 MiB";

struct TransportRequest {
    HttpMethod method = HttpMethod::Get;
    const Url* url = nullptr;
    std::string target;  // the URL without its fragment, for clients that take a URL text
    std::vector<std::pair<std::string, Secret>> headers;
    const Secret* body = nullptr;      // none for GET
    std::optional<std::string> proxy;  // proxy URL; none: connect directly
};

struct TransportReply {
    long status = 0;
    std::optional<std::string> location;
    // The whole body, or a description of why it could not be read.
    std::expected<Secret, std::string> body;
};

// One HTTP/1.1 exchange at a time, redirects not followed. A client lives for one command call.
// Connecting longer than k_connect_limit, or k_silence_limit without a byte of the reply, fails
// the exchange (or, once the headers are in, the body).
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    // The reply once its status line and headers arrived, else a diagnostic description.
    virtual std::expected<TransportReply, std::string> exchange(
        const TransportRequest& request) = 0;
};

std::unique_ptr<HttpTransport> make_http_transport();

}  // namespace parlivo::service
