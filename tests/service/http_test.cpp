// The request layer and the libcurl transport against real HTTP servers on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/http.hpp"

namespace parlivo::service {
namespace {

// Checks the request layer end to end over local sockets: how replies are judged, which headers
// and bodies go out, how redirects are followed and when a proxy is used. The ServiceHttp fixture
// starts a server with fixed routes and offers get, which sends a request and judges the reply in
// one step; tests that need a body build the request themselves and then look at what TestServer
// recorded. The variables named here belong to the whole process, so they are cleared around the
// tests.
const char* const k_proxy_variables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                         "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

// A variable left over from the shell would send requests meant for the local servers to a proxy.
void clear_proxy_environment() {
    for (const char* name : k_proxy_variables) {
        unsetenv(name);
    }
}

struct Seen {
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;
};

// A local server that records every request it receives.
class TestServer {
  public:
    TestServer() = default;
    // stop makes the listening thread return, so join can finish. There is no thread to join if
    // start was not called or found no port.
    ~TestServer() {
        m_server.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Routes that record each request, body included, before answering.
    void get(const std::string& pattern, httplib::Server::Handler handler) {
        m_server.Get(pattern, recording(std::move(handler)));
    }
    void post(const std::string& pattern, httplib::Server::Handler handler) {
        m_server.Post(pattern, recording(std::move(handler)));
    }

    // Binding first makes the port known before the thread runs. Waiting until the server is
    // running keeps a test from sending too soon, and keeps the destructor's stop from arriving
    // before listening has begun.
    void start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }

    // Returns a copy made under the lock, so tests can walk through it while the server goes on
    // adding. Only requests that matched a registered route appear.
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    // Wraps a handler so that the request is on record before any answer goes out; once the client
    // has its reply, seen() already shows the request. The handler is captured by copy because the
    // wrapper outlives this call, and it runs after the lock is released, so a slow one does not
    // block seen().
    httplib::Server::Handler recording(const httplib::Server::Handler& handler) {
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back({request.method, request.target, request.body, request.headers});
            }
            handler(request, response);
        };
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// Gives the first value of that name, and an empty string for a missing header as for an empty
// one. Tests use count where absence or repetition matters.
std::string header(const httplib::Headers& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// A port on which nothing listens.
int refused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the system pick a free one; getsockname reads the
    // choice back.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Closed without ever listening, so a connection to this port is refused unless something else
    // takes it.
    close(fd);
    return ntohs(address.sin_port);
}

class ServiceHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_proxy_environment();
        auto& s = m_server;
        s.get("/json", [](const httplib::Request&, httplib::Response& r) {
            // A success with an "error" member: the body must be returned whole, since that member
            // counts only for failed requests.
            r.set_content(R"({"user":{"email":"a@b.c"},"error":"ignored"})", "application/json");
        });
        s.get("/not-json", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("hello", "text/plain");
        });
        s.get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
        s.get("/html", [](const httplib::Request&, httplib::Response& r) {
            r.status = 502;
            r.set_content("<html><body>Bad Gateway</body></html>", "text/html");
        });
        s.get("/deep", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
        });
        s.get("/truncated", [](const httplib::Request&, httplib::Response& r) {
            // Announces 100 bytes and sends 5. The client has status and headers by then, so the
            // broken body must count as undecodable, not as a missing reply.
            r.set_content_provider(100, "application/json",
                                   [](size_t, size_t, httplib::DataSink& sink) {
                                       sink.write("{\"a\":", 5);
                                       return false;  // drops the connection mid-body
                                   });
        });
        s.get(R"(/redirect/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
            // Counts down to 0: /redirect/2 leads to 1, then 0, so n redirects take n + 1
            // requests.
            const int left = std::stoi(q.matches[1]);
            if (left == 0) {
                r.set_content(R"({"arrived":true})", "application/json");
            } else {
                r.set_redirect("/redirect/" + std::to_string(left - 1), 302);
            }
        });
        s.post("/echo", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"ok":true})", "application/json");
        });
        s.post(R"(/moved/(\d+))", [this](const httplib::Request& q, httplib::Response& r) {
            // Reads m_away when the request arrives, so a test can set it after the server has
            // started.
            r.set_redirect(q.has_param("away") ? m_away : "/echo", std::stoi(q.matches[1]));
        });
        s.get("/echo", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"ok":"get"})", "application/json");
        });
        m_server.start();
    }
    void TearDown() override { clear_proxy_environment(); }

    // Puts transport errors and errors judged from the reply into one result. The request holds a
    // pointer to the token, not a copy, so the token must live until the call returns; null sends
    // no Authorization.
    std::expected<Json, std::string> get(const std::string& url, const Secret* token = nullptr) {
        ServiceRequest request{.method = HttpMethod::Get,
                               .url = parse_url(url).value(),
                               .bearer_token = token,
                               .json_body = std::nullopt};
        auto reply = send_service_request(request);
        if (!reply) {
            return std::unexpected(reply.error());
        }
        return read_service_reply(*reply);
    }

    TestServer m_server;
    std::string m_away;
};

const std::string k_decoding_failed = "后台响应格式错误: error decoding response body";

// The body is judged before the status: text that does not parse is a decoding failure for 200,
// 409 and 500 alike. After that a failed status yields the "error" member when it is a string,
// even an empty one. A number, null, a missing member or a body that is an array falls back to the
// general message.
TEST_F(ServiceHttp, JudgesEveryKindOfReply) {
    struct Case {
        int status;
        std::string body;
        std::expected<Json, std::string> expected;
    };
    const std::vector<Case> canned = {
        {201, "[1,2]", Json::parse("[1,2]")},
        {200, " {\"a\":1} \n", Json::parse(R"({"a":1})")},
        {400, R"({"error":"邮箱或密码错误"})", std::unexpected(std::string("邮箱或密码错误"))},
        {401, R"({"error":""})", std::unexpected(std::string(""))},
        {403, R"({"error":403})", std::unexpected(std::string("后台请求失败"))},
        {404, R"({"message":"x"})", std::unexpected(std::string("后台请求失败"))},
        {422, R"(["error"])", std::unexpected(std::string("后台请求失败"))},
        {500, R"({"error":null})", std::unexpected(std::string("后台请求失败"))},
        {409, "", std::unexpected(k_decoding_failed)},
        {200, R"({"a":1} x)", std::unexpected(k_decoding_failed)},
        {500, "\xff\xfe", std::unexpected(k_decoding_failed)},
    };
    // Added once the server is already running, but before the first request to it. The handler
    // refers to canned on this test's stack, so the route is usable only within this test.
    m_server.get(R"(/canned/(\d+))", [&](const httplib::Request& q, httplib::Response& r) {
        const Case& c = canned.at(std::stoul(q.matches[1]));
        r.status = c.status;
        r.set_content(c.body, "application/json");
    });
    for (std::size_t i = 0; i < canned.size(); ++i) {
        EXPECT_EQ(get(m_server.url("/canned/" + std::to_string(i))), canned[i].expected)
            << canned[i].status << " " << canned[i].body;
    }

    const std::pair<std::string, std::expected<Json, std::string>> fixed[] = {
        {"/json", Json::parse(R"({"user":{"email":"a@b.c"},"error":"ignored"})")},
        {"/not-json", std::unexpected(k_decoding_failed)},
        {"/empty", std::unexpected(k_decoding_failed)},
        {"/html", std::unexpected(k_decoding_failed)},
        {"/truncated", std::unexpected(k_decoding_failed)},
        {"/deep", std::unexpected(k_decoding_failed)},
    };
    for (const auto& [path, expected] : fixed) {
        EXPECT_EQ(get(m_server.url(path)), expected) << path;
    }
}

TEST_F(ServiceHttp, SendsTheClientHeadersAndACompactBody) {
    Secret token("tok-ü_123");
    ServiceRequest request{
        .method = HttpMethod::Post,
        .url = parse_url(m_server.url("/echo")).value(),
        .bearer_token = &token,
        .json_body = compact_json(Json{{"email", "a b@c.d"}, {"password", "p \"w\" 密码"}})};
    auto reply = send_service_request(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(read_service_reply(*reply), Json::parse(R"({"ok":true})"));

    const auto seen = m_server.seen();
    ASSERT_EQ(seen.size(), 1u);
    const auto& headers = seen[0].headers;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"email":"a b@c.d","password":"p \"w\" 密码"})");
    EXPECT_EQ(header(headers, "Authorization"), "Bearer tok-ü_123");
    EXPECT_EQ(header(headers, "Accept"), "*/*");
    EXPECT_EQ(header(headers, "Content-Type"), "application/json");
    EXPECT_EQ(headers.count("User-Agent"), 0u);
    EXPECT_EQ(headers.count("Accept-Encoding"), 0u);
    EXPECT_EQ(headers.count("Expect"), 0u);
    // header() shows only the first value, so a second Accept, such as libcurl's default beside
    // one set by hand, would show up only in the count.
    EXPECT_EQ(headers.count("Accept"), 1u);
}

TEST_F(ServiceHttp, GetSendsNoBodyAndNoAuthorizationWithoutToken) {
    ASSERT_TRUE(get(m_server.url("/json")));
    const auto seen = m_server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
    EXPECT_EQ(seen[0].headers.count("Content-Type"), 0u);
    EXPECT_EQ(seen[0].body, "");
}

TEST_F(ServiceHttp, FollowsTenRedirectsAndFailsOnTheEleventh) {
    EXPECT_EQ(get(m_server.url("/redirect/10")), Json::parse(R"({"arrived":true})"));
    const auto failed = get(m_server.url("/redirect/11"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("无法连接后台服务: error following redirect for url (" +
                                           m_server.url("/redirect/")))
        << failed.error();
    // The first call asks for 10 down to 0, 11 requests. The second asks for 11 down to 1, also
    // 11: the eleventh redirect, to 0, arrives but is not followed.
    EXPECT_EQ(m_server.seen().size(), 11u + 11u);
}

TEST_F(ServiceHttp, RedirectsKeepOrDropTheBodyAndCredentialsLikeBrowsers) {
    Secret token("tok");
    auto post = [&](const std::string& path) {
        ServiceRequest request{.method = HttpMethod::Post,
                               .url = parse_url(m_server.url(path)).value(),
                               .bearer_token = &token,
                               .json_body = compact_json(Json{{"planId", "p1"}})};
        auto reply = send_service_request(request);
        return reply ? read_service_reply(*reply) : std::unexpected(reply.error());
    };
    // 307 repeats the POST with its body; 303 turns it into a GET without one.
    EXPECT_EQ(post("/moved/307"), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(post("/moved/303"), Json::parse(R"({"ok":"get"})"));
    // Two requests per call: 0 and 2 are the POSTs to /moved, 1 and 3 what followed them at /echo.
    auto seen = m_server.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, R"({"planId":"p1"})");
    EXPECT_EQ(header(seen[1].headers, "Authorization"), "Bearer tok");
    EXPECT_EQ(seen[3].method, "GET");
    EXPECT_EQ(seen[3].body, "");
    EXPECT_EQ(seen[3].headers.count("Content-Type"), 0u);

    // To another host the bearer token is not sent along.
    TestServer other;
    other.post("/elsewhere", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"ok":"elsewhere"})", "application/json");
    });
    other.start();
    m_away = "http://localhost:" + std::to_string(other.port()) + "/elsewhere";
    EXPECT_EQ(post("/moved/307?away=1"), Json::parse(R"({"ok":"elsewhere"})"));
    const auto elsewhere = other.seen();
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].headers.count("Authorization"), 0u);
    EXPECT_EQ(elsewhere[0].body, R"({"planId":"p1"})");
}

TEST_F(ServiceHttp, NoReplyNamesTheRequestUrl) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(refused_port()) + "/api/desktop/auth/me";
    // A TLS handshake with a plain HTTP server fails before any reply.
    const std::string no_tls = "https://127.0.0.1:" + std::to_string(m_server.port()) + "/json";
    for (const auto& url : {refused, no_tls}) {
        EXPECT_EQ(get(url),
                  std::unexpected("无法连接后台服务: error sending request for url (" + url + ")"));
    }
}

TEST_F(ServiceHttp, TokenThatIsNoHeaderValueIsNotSent) {
    // The line break would end the Authorization line and start a header of its own, so the
    // request is refused as a whole before anything reaches the server.
    Secret token("a\r\nX-Injected: 1");
    const auto result = get(m_server.url("/json"), &token);
    EXPECT_EQ(result, std::unexpected("无法连接后台服务: builder error for url (" +
                                      m_server.url("/json") + ")"));
    EXPECT_TRUE(m_server.seen().empty());
}

TEST_F(ServiceHttp, UsesTheProxyFromTheEnvironment) {
    TestServer proxy;
    proxy.get(".*", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"via":"proxy"})", "application/json");
    });
    proxy.start();
    // Nothing listens at the target, so a reply can come only from the proxy.
    const std::string target =
        "http://127.0.0.1:" + std::to_string(refused_port()) + "/api/desktop/auth/me";

    setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    EXPECT_EQ(get(target), Json::parse(R"({"via":"proxy"})"));
    ASSERT_EQ(proxy.seen().size(), 1u);
    EXPECT_EQ(proxy.seen()[0].target, target);  // absolute form: the request went through it

    // NO_PROXY names the exception; the direct connection is then refused.
    setenv("NO_PROXY", "example.com, 127.0.0.0/8", 1);
    EXPECT_FALSE(get(target));
    EXPECT_EQ(proxy.seen().size(), 1u);

    // ALL_PROXY serves when no scheme-specific variable is set.
    clear_proxy_environment();
    // Lower case and without a scheme: both are accepted. NO_PROXY had to be cleared first, or its
    // range would still exclude the target.
    setenv("all_proxy", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    EXPECT_EQ(get(target), Json::parse(R"({"via":"proxy"})"));
}

TEST(ServiceProxy, ChoosesByScheme) {
    clear_proxy_environment();
    const auto http = parse_url("http://svc.example.com/x");
    const auto https = parse_url("https://svc.example.com/x");
    const auto v6 = parse_url("https://[::1]:8443/x");
    EXPECT_EQ(proxy_for(*http), std::nullopt);
    setenv("http_proxy", "http://lower:1", 1);
    setenv("HTTP_PROXY", "http://upper:1", 1);
    setenv("HTTPS_PROXY", "http://secure:1", 1);
    // With both spellings set, the upper-case one wins.
    EXPECT_EQ(proxy_for(*http), "http://upper:1");
    EXPECT_EQ(proxy_for(*https), "http://secure:1");
    setenv("no_proxy", "other.com,.example.com", 1);
    EXPECT_EQ(proxy_for(*http), std::nullopt);
    setenv("no_proxy", "*", 1);
    EXPECT_EQ(proxy_for(*https), std::nullopt);
    // A name matches whole labels: ample.com is the end of svc.example.com as text but not as a
    // domain, so the proxy stays. ::1 matches the host [::1] without its brackets, whatever the
    // port.
    setenv("no_proxy", "ample.com,::1", 1);
    EXPECT_EQ(proxy_for(*http), "http://upper:1");
    EXPECT_EQ(proxy_for(*v6), std::nullopt);
    clear_proxy_environment();
}

}  // namespace
}  // namespace parlivo::service
