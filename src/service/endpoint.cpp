#include "service/endpoint.hpp"

#include "base/utf8.hpp"
#include "service/http.hpp"

namespace parlivo::service {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto c = utf8::decode(text, next);
        if (!c || !is_white_space(*c)) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t next = start;
        const auto c = utf8::decode(text, next);
        if (!c || next != end || !is_white_space(*c)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::expected<Endpoint, std::string> service_endpoint(std::string_view server_url,
                                                      std::string_view api_path) {
    std::string_view trimmed = trim_white_space(server_url);
    const auto parsed = parse_url(trimmed);
    if (!parsed) {
        return std::unexpected(std::string(k_invalid_server_url));
    }
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return std::unexpected(std::string(k_unsupported_scheme));
    }
    while (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    std::string text = std::string(trimmed) + std::string(api_path);
    auto url = parse_url(text);
    if (!url) {
        return std::unexpected(cannot_connect("builder error", text));
    }
    return Endpoint{.text = std::move(text), .url = std::move(*url)};
}

}  // namespace parlivo::service
