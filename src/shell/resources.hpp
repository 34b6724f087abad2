#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::shell {

// How a page file's bytes are stored in the executable.
enum class Encoding {
    brotli,    // compressed (Linux: decoded before WebKitGTK sees them)
    identity,  // as built (Windows: WebView2 is handed plain bytes)
};

// A page file compiled into the executable.
struct Resource {
    std::string_view path;  // "/index.html", "/assets/…"
    std::string_view content_type;
    Encoding encoding;
    std::span<const std::uint8_t> stored;
    std::size_t size;  // decompressed
};

// The table generated at build time from the page's build output.
std::span<const Resource> page_resources();

// Looks a request path up (query and fragment ignored; "/" means "/index.html").
const Resource* find_resource(std::string_view path);

// The file's bytes; empty when the compressed data is damaged.
std::optional<std::vector<std::uint8_t>> decompress(const Resource& resource);

// The app's own origin: pages there may use the bridge; nothing else is navigated to.
inline constexpr std::string_view k_app_scheme = "parlivo";
inline constexpr std::string_view k_app_origin = "parlivo://app";

}  // namespace parlivo::shell
