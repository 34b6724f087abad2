// The URL parser and the endpoint builder on arbitrary text. The first line break, if any,
// splits the input into a base URL and a text parsed against it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/endpoint.hpp"
#include "service/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parlivo::service;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto url = parse_url(input)) {
        (void)url->href();
        (void)url->path_and_query();
        (void)url->port_or_default();
    }
    const std::size_t split = input.find('\n');
    if (split != std::string_view::npos) {
        if (auto base = parse_url(input.substr(0, split))) {
            if (auto joined = parse_url(input.substr(split + 1), &*base)) {
                (void)joined->href(true);
            }
        }
        (void)service_endpoint(input.substr(0, split), input.substr(split + 1));
    }
    (void)service_endpoint(input, "/api/desktop/auth/me");
    (void)parse_host(input, false);
    (void)parse_host(input, true);
    return 0;
}
