#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::service {

// A URL as the WHATWG URL Standard's basic URL parser produces it, with every component already
// in its serialised (ASCII, percent-encoded) form.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised: domain, dotted IPv4, "[IPv6]" or opaque host
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default port
    bool opaque_path = false;
    std::string path;                   // an opaque path ("mailto:a@b" has "a@b")
    std::vector<std::string> segments;  // the path otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The explicit port, or the scheme's default port.
    std::optional<std::uint16_t> port_or_default() const;
    std::string serialized_path() const;
    // The path and the query, as an HTTP request line names the resource.
    std::string path_and_query() const;
    std::string href(bool exclude_fragment = false) const;
};

bool is_special_scheme(std::string_view scheme);
// ASCII upper-case letters lowered; every other byte as it is.
std::string lower_ascii(std::string_view text);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The basic URL parser (without state override) over UTF-8 input. Returns nothing where the
// standard returns failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The host parser; `opaque` for hosts of non-special schemes. Returns the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

// UTS #46 ToASCII of a domain that holds non-ASCII text or an A-label, as the platform's IDN
// library performs it (non-transitional, no STD3 rules, no DNS length check). Input is UTF-8.
std::optional<std::string> idna_to_ascii(std::string_view domain);

}  // namespace parlivo::service
