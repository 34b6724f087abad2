// What the Windows shell treats as its own origin and what it answers there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/resources.hpp"
#include "shell/win32/app_origin.hpp"

namespace {

using namespace parlivo::shell;
using namespace parlivo::shell::win32;

// Checks the Windows shell's address functions against literal strings and the page files that
// page_resources lists. The first two tests pin which addresses count as the shell's own and how
// page addresses are built. The last two compare whole replies, so both the origin check and the
// file lookup have to agree for a page to be served. The tests share no state and can run in any
// order.
TEST(AppOrigin, OnlyAddressesOnTheOriginItselfCount) {
    struct Case {
        const wchar_t* uri;
        bool app;
    };
    // The slash after the host decides. A bare prefix test on the origin would also accept the
    // longer host, the port and the "@" form, where example.com is the real host.
    const std::vector<Case> cases = {
        {L"https://parlivo.localhost/index.html", true},
        {L"https://parlivo.localhost/index.html?overlay=1", true},
        {L"https://parlivo.localhost/", true},
        {L"https://parlivo.localhost", false},
        {L"https://parlivo.localhost.example.com/index.html", false},
        {L"https://parlivo.localhost:8443/index.html", false},
        {L"https://parlivo.localhost@example.com/", false},
        {L"http://parlivo.localhost/index.html", false},
        {L"about:blank", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        // Each address has a different length (25 without the slash, 26 with it), so the number
        // names the failing case.
        EXPECT_EQ(is_app_url(c.uri), c.app) << std::wstring(c.uri).size();
    }
}

TEST(AppOrigin, PagesLoadFromTheOrigin) {
    EXPECT_EQ(page_url("index.html"), "https://parlivo.localhost/index.html");
    EXPECT_EQ(page_url("index.html?overlay=1"), "https://parlivo.localhost/index.html?overlay=1");
    EXPECT_TRUE(is_app_url(L"https://parlivo.localhost/index.html?overlay=1"));
}

TEST(ResourceReply, PageFilesAreServedAsPlainBytesWithoutAContentEncoding) {
    const Resource* index = find_resource("/index.html");
    ASSERT_NE(index, nullptr);
    const Resource* script = nullptr;
    for (const auto& resource : page_resources()) {
        if (resource.path.ends_with(".js")) {
            script = &resource;
        }
    }
    // Stops here on null, because the cases below read script->path.
    ASSERT_NE(script, nullptr);
    struct Case {
        std::string url;
        const Resource* expected;
    };
    const std::vector<Case> cases = {
        {"https://parlivo.localhost/", index},
        {"https://parlivo.localhost/index.html", index},
        {"https://parlivo.localhost/index.html?overlay=1", index},
        {"https://parlivo.localhost" + std::string(script->path), script},
    };
    for (const auto& c : cases) {
        const auto reply = resource_reply(c.url);
        EXPECT_EQ(reply.status, 200) << c.url;
        EXPECT_EQ(c.expected->encoding, Encoding::identity) << c.url;
        // Comparing pointers requires the reply to refer to the stored bytes themselves, not to a
        // copy.
        EXPECT_EQ(reply.body.data(), c.expected->stored.data()) << c.url;
        EXPECT_EQ(reply.body.size(), c.expected->size) << c.url;
        EXPECT_EQ(reply.headers.find(L"Content-Encoding"), std::wstring::npos) << c.url;
        const std::wstring type(c.expected->content_type.begin(), c.expected->content_type.end());
        // The closing line break makes the whole header value match, not just its beginning.
        EXPECT_NE(reply.headers.find(L"Content-Type: " + type + L"\r\n"), std::wstring::npos)
            << c.url;
    }
}

TEST(ResourceReply, EverythingElseIsNotFound) {
    // The foreign addresses ask for a path that does exist on the origin, so their 404 has to come
    // from the origin check.
    for (const char* url :
         {"https://parlivo.localhost/missing.js", "https://example.com/index.html",
          "https://parlivo.localhost.example.com/index.html", "http://parlivo.localhost/index.html",
          ""}) {
        const auto reply = resource_reply(url);
        EXPECT_EQ(reply.status, 404) << url;
        EXPECT_TRUE(reply.body.empty()) << url;
        EXPECT_EQ(reply.headers.find(L"Content-Encoding"), std::wstring::npos) << url;
    }
}

}  // namespace
