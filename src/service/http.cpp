#include "service/http.hpp"

#include "service/credentials.hpp"

#include <cstdlib>
#include <vector>

namespace parlivo::service {

namespace {

constexpr int k_max_redirects = 10;
// Deeper bodies are refused rather than risking the stack in the recursive JSON writer.
constexpr int k_max_json_depth = 128;

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> first_of(const char* upper, const char* lower) {
    if (auto value = environment(upper)) {
        return value;
    }
    return environment(lower);
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::uint32_t> ipv4_value(const std::string& dotted) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t start = 0;
    while (parts < 4) {
        const std::size_t end = dotted.find('.', start);
        const std::string part = dotted.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        value = (value << 8) | static_cast<std::uint32_t>(std::stoi(part));
        ++parts;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts == 4 ? std::optional(value) : std::nullopt;
}

// One NO_PROXY entry: "*", an IP address, an IPv4 block "a.b.c.d/n", or a domain that also
// covers its subdomains (with or without a leading "." or "*.").
bool no_proxy_matches(std::string_view entry, const std::string& host) {
    if (entry == "*") {
        return true;
    }
    const std::string bare_host =
        host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    const std::size_t slash = entry.find('/');
    if (slash != std::string_view::npos) {
        const auto network = ipv4_value(std::string(entry.substr(0, slash)));
        const auto address = ipv4_value(bare_host);
        const std::string bits_text(entry.substr(slash + 1));
        if (!network || !address || bits_text.empty() || bits_text.size() > 2 ||
            bits_text.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const int bits = std::stoi(bits_text);
        if (bits > 32) {
            return false;
        }
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (*network & mask) == (*address & mask);
    }
    std::string_view domain = entry;
    if (domain.starts_with("*.")) {
        domain.remove_prefix(1);
    }
    if (domain.starts_with('.')) {
        domain.remove_prefix(1);
    }
    const std::string wanted = lower_ascii(domain);
    if (wanted.starts_with('[') || wanted.find(':') != std::string::npos) {
        const auto normalized =
            parse_host(wanted.starts_with('[') ? wanted : "[" + wanted + "]", false);
        return normalized && *normalized == host;
    }
    if (wanted.empty()) {
        return false;
    }
    return bare_host == wanted ||
           (bare_host.size() > wanted.size() && bare_host.ends_with(wanted) &&
            bare_host[bare_host.size() - wanted.size() - 1] == '.');
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value may not hold control characters other than tab.
bool valid_header_value(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool json_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_json_depth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string cannot_connect(std::string_view kind, std::string_view url) {
    return std::string(k_cannot_connect) + std::string(kind) + " for url (" + std::string(url) +
           ")";
}

Secret compact_json(const Json& body) {
    SecretBuffer text;
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, SecretBuffer>(text), ' ',
        Json::error_handler_t::replace);
    writer.dump(body, false, false, 0);
    return Secret(std::move(text));
}

std::optional<std::string> proxy_for(const Url& url) {
    std::optional<std::string> proxy;
    if (url.scheme == "http") {
        proxy = first_of("HTTP_PROXY", "http_proxy");
    } else if (url.scheme == "https") {
        proxy = first_of("HTTPS_PROXY", "https_proxy");
    }
    if (!proxy) {
        proxy = first_of("ALL_PROXY", "all_proxy");
    }
    if (!proxy || !url.host) {
        return std::nullopt;
    }
    if (auto exceptions = first_of("NO_PROXY", "no_proxy")) {
        std::string_view rest = *exceptions;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view entry = trim_ascii(rest.substr(0, comma));
            if (!entry.empty() && no_proxy_matches(entry, *url.host)) {
                return std::nullopt;
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // A bare "host:port" means an HTTP proxy.
    if (proxy->find("://") == std::string::npos) {
        proxy = "http://" + *proxy;
    }
    return proxy;
}

std::expected<ServiceReply, std::string> send_service_request(const ServiceRequest& request,
                                                              HttpTransport& transport) {
    Url current = request.url;
    HttpMethod method = request.method;
    const Secret* body = request.json_body ? &*request.json_body : nullptr;
    bool send_authorization = request.bearer_token != nullptr;

    Secret authorization;
    if (send_authorization) {
        if (!valid_header_value(request.bearer_token->view())) {
            return std::unexpected(cannot_connect("builder error", current.href()));
        }
        authorization.buffer().reserve(7 + request.bearer_token->size());
        authorization.buffer().append("Bearer ");
        authorization.buffer().append(request.bearer_token->view());
    }

    for (int redirects = 0;; ++redirects) {
        // Never in the clear beyond this machine.
        if (!may_carry_token(current)) {
            send_authorization = false;
        }
        TransportRequest hop;
        hop.method = method;
        hop.url = &current;
        hop.target = current.href(true);
        hop.headers.emplace_back("Accept", Secret("*/*"));
        if (send_authorization) {
            hop.headers.emplace_back("Authorization", authorization);
        }
        if (body != nullptr) {
            hop.headers.emplace_back("Content-Type", Secret("application/json"));
        }
        hop.body = body;
        hop.proxy = proxy_for(current);

        auto reply = transport.exchange(hop);
        if (!reply) {
            return std::unexpected(cannot_connect("error sending request", current.href()));
        }
        if (!is_redirect(reply->status) || !reply->location) {
            return std::move(*reply);
        }
        auto next = parse_url(*reply->location, &current);
        if (!next) {
            return std::move(*reply);  // a Location that is no URL ends the chain here
        }
        if (redirects + 1 > k_max_redirects ||
            (next->scheme != "http" && next->scheme != "https")) {
            return std::unexpected(cannot_connect("error following redirect", current.href()));
        }
        if (reply->status == 301 || reply->status == 302 || reply->status == 303) {
            method = HttpMethod::Get;
            body = nullptr;
        }
        // Credentials never follow a redirect to another scheme, host or port.
        if (origin_of(*next) != origin_of(current)) {
            send_authorization = false;
        }
        current = std::move(*next);
    }
}

std::expected<ServiceReply, std::string> send_service_request(const ServiceRequest& request) {
    auto transport = make_http_transport();
    return send_service_request(request, *transport);
}

namespace {

template <class JsonT>
std::expected<JsonT, std::string> judge_reply(const ServiceReply& reply) {
    const long status = reply.status;
    const auto fail_decoding = [] {
        return std::unexpected(std::string(k_bad_reply) + std::string(k_decode_error));
    };
    if (!reply.body) {
        return fail_decoding();
    }
    const std::string_view text = reply.body->view();
    if (json_too_deep(text)) {
        return fail_decoding();
    }
    JsonT value = JsonT::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        return fail_decoding();
    }
    if (status >= 200 && status <= 299) {
        return value;
    }
    if (value.is_object()) {
        auto error = value.find("error");
        if (error != value.end() && error->is_string()) {
            const auto& message = error->template get_ref<const typename JsonT::string_t&>();
            return std::unexpected(std::string(message.data(), message.size()));
        }
    }
    return std::unexpected(std::string(k_request_failed));
}

}  // namespace

std::expected<Json, std::string> read_service_reply(const ServiceReply& reply) {
    return judge_reply<Json>(reply);
}

std::expected<SecretJson, std::string> read_secret_service_reply(const ServiceReply& reply) {
    return judge_reply<SecretJson>(reply);
}

}  // namespace parlivo::service
