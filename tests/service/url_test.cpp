#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/url.hpp"

namespace parlivo::service {
namespace {

struct UrlCase {
    const char* input;
    std::optional<std::string> href;  // none: the text does not parse
};

const UrlCase k_absolute_cases[] = {
    // Schemes, slashes and backslashes.
    {"http://example.com", "http://example.com/"},
    {"HTTP://EXAMPLE.COM/A", "http://example.com/A"},
    {"http:example.com", "http://example.com/"},
    {"http:/example.com/", "http://example.com/"},
    {R"(http:\\example.com\a\b)", "http://example.com/a/b"},
    {"http://example.com\\foo", "http://example.com/foo"},
    {"https:example.com", "https://example.com/"},
    {"h+t-t.p://x", "h+t-t.p://x"},
    {"example.com", std::nullopt},
    {"127.0.0.1:8080", std::nullopt},
    {"localhost:8080", "localhost:8080"},
    {"", std::nullopt},
    {"//example.com", std::nullopt},
    {R"(\\server\file)", std::nullopt},
    // Tabs and newlines anywhere, C0 controls and spaces at the ends.
    {"  \t http://exa\nmple.com/a\tb \r\n", "http://example.com/ab"},
    {"\x01\x1f http://example.com/\x7f", "http://example.com/%7F"},
    {"ht\ttp://example.com", "http://example.com/"},
    // Ports.
    {"http://example.com:65535/", "http://example.com:65535/"},
    {"http://example.com:65536/", std::nullopt},
    {"http://example.com:99999999999999999999/", std::nullopt},
    {"http://example.com:80/", "http://example.com/"},
    {"https://example.com:443", "https://example.com/"},
    {"https://example.com:80", "https://example.com:80/"},
    {"http://example.com:0080/", "http://example.com/"},
    {"http://example.com:/", "http://example.com/"},
    {"http://example.com:8a/", std::nullopt},
    {"http://example.com:-1/", std::nullopt},
    {"http://:80", std::nullopt},
    // IPv6.
    {"http://[::1]", "http://[::1]/"},
    {"http://[::1]:8080/x", "http://[::1]:8080/x"},
    {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
    {"http://[1:0::]", "http://[1::]/"},
    {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
    {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/"},
    {"http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]/"},
    {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
    {"http://[1:0:0:0:2:0:0:3]", "http://[1::2:0:0:3]/"},
    {"http://[1:0:2:3:4:5:6:7]", "http://[1:0:2:3:4:5:6:7]/"},
    {"http://[ABCD::EF]", "http://[abcd::ef]/"},
    {"http://[1:2:3:4:5:6:7:8:9]", std::nullopt},
    {"http://[1::2::3]", std::nullopt},
    {"http://[::1", std::nullopt},
    {"http://[:1]", std::nullopt},
    {"http://[::1.2.3.]", std::nullopt},
    {"http://[::1.2.3.4x]", std::nullopt},
    {"http://[::01.2.3.4]", std::nullopt},
    {"http://[::256.2.3.4]", std::nullopt},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]", std::nullopt},
    {"http://[12345::]", std::nullopt},
    {"http://[www.example.com]/", std::nullopt},
    // IPv4 in all its number forms.
    {"http://1.2.3.4.5", std::nullopt},
    {"http://1.2.3.4.5.", std::nullopt},
    {"http://1.2.3.4.", "http://1.2.3.4/"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://0300.0250.0.01", "http://192.168.0.1/"},
    {"http://3232235521/", "http://192.168.0.1/"},
    {"http://4294967295", "http://255.255.255.255/"},
    {"http://4294967296", std::nullopt},
    {"http://0x100000000", std::nullopt},
    {"http://256.0.0.1", std::nullopt},
    {"http://1.2.65535", "http://1.2.255.255/"},
    {"http://1.2.65536", std::nullopt},
    {"http://0x", "http://0.0.0.0/"},
    {"http://1.2.3.09", std::nullopt},
    {"http://foo.09", std::nullopt},
    {"http://foo.0x4", std::nullopt},
    {"http://0..0x300/", std::nullopt},
    {"http://09.foo", "http://09.foo/"},
    {"http://1.2.3.4x", "http://1.2.3.4x/"},
    // Domains, forbidden code points, percent-decoding, IDNA.
    {"http://example.com./", "http://example.com./"},
    {"http://a.b_c.com", "http://a.b_c.com/"},
    {"http://ex ample.com", std::nullopt},
    {"http://ex%20ample.com", std::nullopt},
    {"http://ex%41mple.com", "http://example.com/"},
    {"http://ex%2eample.com", "http://ex.ample.com/"},
    {"http://a<b", std::nullopt},
    {"http://a^b", std::nullopt},
    {"http://a|b", std::nullopt},
    {"http://%25", std::nullopt},
    {"http://%zz", std::nullopt},
    {"http://a%00b", std::nullopt},
    {"http://münchen.de", "http://xn--mnchen-3ya.de/"},
    {"http://MÜNCHEN.de", "http://xn--mnchen-3ya.de/"},
    {"http://xn--mnchen-3ya.de", "http://xn--mnchen-3ya.de/"},
    {"http://\xEF\xBD\x85\xEF\xBD\x98\xEF\xBC\x8E\xEF\xBD\x83\xEF\xBD\x8F", "http://ex.co/"},
    {"http://例え.テスト/", "http://xn--r8jz45g.xn--zckzah/"},
    {"http://ex\xE3\x80\x82"
     "com",
     "http://ex.com/"},
    {"http://%E4%BE%8B.com", "http://xn--fsq.com/"},
    {"http://%ff.com", std::nullopt},
    // Missing hosts and credentials.
    {"http://", std::nullopt},
    {"http:///", std::nullopt},
    {"http://@/", std::nullopt},
    {"http://user@/", std::nullopt},
    {"http://:@host", "http://host/"},
    {"http://user:pass@host/", "http://user:pass@host/"},
    {"http://us er:p@ss@host", "http://us%20er:p%40ss@host/"},
    {"http://a@b@c/", "http://a%40b@c/"},
    // Paths, queries and fragments.
    {"http://example.com/a b", "http://example.com/a%20b"},
    {"http://example.com/./a/../b", "http://example.com/b"},
    {"http://example.com/%2e%2E/x/.%2e/y", "http://example.com/y"},
    {"http://example.com/a/..", "http://example.com/"},
    {"http://example.com/é{}", "http://example.com/%C3%A9%7B%7D"},
    {"http://example.com/?q=a b'\"", "http://example.com/?q=a%20b%27%22"},
    {"http://example.com/#a b`", "http://example.com/#a%20b%60"},
    {"http://example.com/?a#b?c#d", "http://example.com/?a#b?c#d"},
    // Other schemes: opaque paths and hosts, files.
    {"ftp://example.com", "ftp://example.com/"},
    {"mailto:a@b", "mailto:a@b"},
    {"javascript:alert(1)", "javascript:alert(1)"},
    {"sc://ñ", "sc://%C3%B1"},
    {"sc://%zz/", "sc://%zz/"},
    {"sc://h o", std::nullopt},
    {"sc://[::1]/", "sc://[::1]/"},
    {"sc:/a/../b", "sc:/b"},
    {"sc:/.//p", "sc:/.//p"},
    {"file:///C:/x", "file:///C:/x"},
    {"file://localhost/x", "file:///x"},
    {"file:c|/x", "file:///c:/x"},
    {"file://host/a", "file://host/a"},
};

TEST(UrlParser, AbsoluteInputs) {
    for (const auto& c : k_absolute_cases) {
        auto url = parse_url(c.input);
        if (!c.href) {
            EXPECT_FALSE(url) << "should fail: " << c.input << " gave " << url->href();
            continue;
        }
        ASSERT_TRUE(url) << "should parse: " << c.input;
        EXPECT_EQ(url->href(), *c.href) << c.input;
    }
}

TEST(UrlParser, SchemeIsLowerCasedAndDefaultPortsDropped) {
    auto url = parse_url("HtTpS://Host:443/p?q#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "host");
    EXPECT_FALSE(url->port);
    EXPECT_EQ(url->port_or_default(), 443);
    EXPECT_EQ(url->href(true), "https://host/p?q");
}

TEST(UrlParser, RelativeReferencesAgainstABase) {
    const auto base = parse_url("http://example.com:8080/a/b?x#y");
    ASSERT_TRUE(base);
    const UrlCase cases[] = {
        {"c", "http://example.com:8080/a/c"},
        {"/x", "http://example.com:8080/x"},
        {"//other/y", "http://other/y"},
        {R"(\\other\y)", "http://other/y"},
        {"?q", "http://example.com:8080/a/b?q"},
        {"#f", "http://example.com:8080/a/b?x#f"},
        {"", "http://example.com:8080/a/b?x"},
        {"../../../x", "http://example.com:8080/x"},
        {"https://z/", "https://z/"},
        {"http:y", "http://example.com:8080/a/y"},
        {"//[::1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input, &*base);
        if (!c.href) {
            EXPECT_FALSE(url) << c.input;
            continue;
        }
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), *c.href) << c.input;
    }
}

}  // namespace
}  // namespace parlivo::service
