// The request layer's rule for the bearer token across redirects and schemes, over a transport
// that answers from a script and records what each hop would have sent.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "service/http.hpp"

namespace parlivo::service {
namespace {

struct Hop {
    std::string url;
    std::string authorization;  // empty: none sent
};

// Redirects each URL found in the map to its target; answers {} for any other URL.
class RedirectingTransport final : public HttpTransport {
  public:
    explicit RedirectingTransport(std::map<std::string, std::string> redirects)
        : m_redirects(std::move(redirects)) {}

    std::expected<TransportReply, std::string> exchange(const TransportRequest& request) override {
        Hop hop{request.url->href(), ""};
        for (const auto& [name, value] : request.headers) {
            if (name == "Authorization") {
                hop.authorization = std::string(value.view());
            }
        }
        hops.push_back(hop);
        TransportReply reply;
        if (auto it = m_redirects.find(hop.url); it != m_redirects.end()) {
            reply.status = 307;
            reply.location = it->second;
            reply.body = Secret("");
        } else {
            reply.status = 200;
            reply.body = Secret("{}");
        }
        return reply;
    }

    std::vector<Hop> hops;

  private:
    std::map<std::string, std::string> m_redirects;
};

TEST(ServiceRequest, TheTokenStaysWithinItsOriginAndNeverGoesInTheClear) {
    struct Case {
        std::string name;
        std::string start;
        std::map<std::string, std::string> redirects;
        // Whether each hop, in order, carried the token.
        std::vector<bool> carried;
    };
    const std::vector<Case> cases = {
        {"https on one origin", "https://a.test/x", {{"https://a.test/x", "/y"}}, {true, true}},
        {"https to http on the same host and port",
         "https://a.test/x",
         {{"https://a.test/x", "http://a.test:443/y"}},
         {true, false}},
        {"to another host",
         "https://a.test/x",
         {{"https://a.test/x", "https://b.test/x"}},
         {true, false}},
        {"to another port",
         "https://a.test/x",
         {{"https://a.test/x", "https://a.test:8443/x"}},
         {true, false}},
        {"dropped stays dropped on the way back",
         "https://a.test/x",
         {{"https://a.test/x", "https://b.test/x"}, {"https://b.test/x", "https://a.test/z"}},
         {true, false, false}},
        {"to a loopback address of another origin",
         "https://a.test/x",
         {{"https://a.test/x", "http://127.0.0.1/x"}},
         {true, false}},
        {"plain http to this machine", "http://127.0.0.1:8787/x", {}, {true}},
        {"plain http to localhost", "http://localhost:8787/x", {}, {true}},
        {"plain http to IPv6 loopback", "http://[::1]:8787/x", {}, {true}},
        {"plain http beyond this machine", "http://a.test/x", {}, {false}},
        {"plain http to an address like loopback", "http://127.0.0.1.a.test/x", {}, {false}},
    };
    const Secret token("tok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RedirectingTransport transport(c.redirects);
        ServiceRequest request{.method = HttpMethod::Get,
                               .url = parse_url(c.start).value(),
                               .bearer_token = &token,
                               .json_body = std::nullopt};
        ASSERT_TRUE(send_service_request(request, transport));
        ASSERT_EQ(transport.hops.size(), c.carried.size());
        for (std::size_t i = 0; i < c.carried.size(); ++i) {
            EXPECT_EQ(transport.hops[i].authorization, c.carried[i] ? "Bearer tok" : "")
                << transport.hops[i].url;
        }
    }
}

}  // namespace
}  // namespace parlivo::service
