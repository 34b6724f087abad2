#include <gtest/gtest.h>

#include <string>

#include "service/endpoint.hpp"

namespace parlivo::service {
namespace {

constexpr const char* k_path = "/api/desktop/auth/me";

struct EndpointCase {
    std::string server_url;
    std::string expected;  // the request URL, or the error text
    bool ok;
};

const std::string k_format(k_invalid_server_url);
const std::string k_scheme(k_unsupported_scheme);

const EndpointCase k_cases[] = {
    {"http://127.0.0.1:8790", "http://127.0.0.1:8790/api/desktop/auth/me", true},
    // White space around, trailing slashes removed from the text as typed.
    {"  https://example.com///  ", "https://example.com/api/desktop/auth/me", true},
    {"\xE3\x80\x80https://example.com/\xE3\x80\x80", "https://example.com/api/desktop/auth/me",
     true},
    {"\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
     "\xE2\x80\xAF\xE2\x81\x9Fhttps://example.com\xE2\x80\x8A",
     "https://example.com/api/desktop/auth/me", true},
    // Not white space: the zero-width space stays and the text no longer parses.
    {"\xE2\x80\x8Bhttps://example.com", k_format, false},
    // A path prefix keeps exactly one slash before the API path.
    {"https://example.com/prefix/", "https://example.com/prefix/api/desktop/auth/me", true},
    {"https://example.com/prefix", "https://example.com/prefix/api/desktop/auth/me", true},
    // The text as typed: upper-case scheme and host, port, query.
    {"HTTP://Example.COM:8080", "HTTP://Example.COM:8080/api/desktop/auth/me", true},
    {"http:example.com", "http:example.com/api/desktop/auth/me", true},
    {"http://[::1]:8790/", "http://[::1]:8790/api/desktop/auth/me", true},
    {"https://例え.テスト", "https://例え.テスト/api/desktop/auth/me", true},
    // Does not parse.
    {"", k_format, false},
    {"   ", k_format, false},
    {"\xE3\x80\x80", k_format, false},
    {"example.com", k_format, false},
    {"127.0.0.1:8080", k_format, false},
    {"http://", k_format, false},
    {"http://example.com:65536", k_format, false},
    {"http://1.2.3.4.5", k_format, false},
    {"http://exa mple.com", k_format, false},
    {"http://[::1", k_format, false},
    {"/api", k_format, false},
    // Parses, but not as http or https.
    {"ftp://example.com", k_scheme, false},
    {"localhost:8080", k_scheme, false},
    {"example.com:443", k_scheme, false},
    {"file:///etc/passwd", k_scheme, false},
    {"javascript:alert(1)", k_scheme, false},
    {"ws://example.com", k_scheme, false},
};

TEST(ServiceEndpoint, BuildsRequestUrlsOrRefuses) {
    for (const auto& c : k_cases) {
        auto result = service_endpoint(c.server_url, k_path);
        if (c.ok) {
            ASSERT_TRUE(result) << c.server_url << ": " << result.error();
            EXPECT_EQ(result->text, c.expected) << c.server_url;
            // The request URL travels on parsed, once.
            EXPECT_EQ(std::optional(result->url.href()),
                      parse_url(c.expected).transform([](const Url& url) { return url.href(); }))
                << c.server_url;
        } else {
            ASSERT_FALSE(result) << c.server_url << " gave " << result->text;
            EXPECT_EQ(result.error(), c.expected) << c.server_url;
        }
    }
}

TEST(ServiceEndpoint, TrimsOnlyWhiteSpace) {
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b \xC2\xA0"), "a b");
    EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
    EXPECT_EQ(trim_white_space("x\xC2"), "x\xC2");  // a truncated sequence is not white space
}

}  // namespace
}  // namespace parlivo::service
