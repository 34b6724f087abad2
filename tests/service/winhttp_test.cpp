// The request layer over WinHTTP (run under Wine) against a small HTTP/1.1 server on 127.0.0.1.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/http.hpp"

namespace parlivo::service {
namespace {

struct Seen {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct Canned {
    int status = 200;
    std::string body;
    std::string extra_headers;  // full lines, each ending in "\r\n"
    bool truncate = false;      // announce more body than is sent, then close
};

// Just enough HTTP/1.1 for these tests: one request per connection, then close.
class MiniServer {
  public:
    using Route = std::function<Canned(const Seen&)>;

    explicit MiniServer(Route route) : m_route(std::move(route)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        int length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_listener, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~MiniServer() {
        m_stopping = true;
        closesocket(m_listener);
        m_thread.join();
        WSACleanup();
    }

    int port() const { return m_port; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    void serve() {
        while (!m_stopping) {
            SOCKET client = accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                return;
            }
            handle(client);
            closesocket(client);
        }
    }

    void handle(SOCKET client) {
        std::string data;
        char chunk[4096];
        std::size_t header_end = std::string::npos;
        while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = recv(client, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                return;
            }
            data.append(chunk, n);
        }
        Seen seen;
        std::size_t line_end = data.find("\r\n");
        const std::string request_line = data.substr(0, line_end);
        const std::size_t space1 = request_line.find(' ');
        const std::size_t space2 = request_line.rfind(' ');
        seen.method = request_line.substr(0, space1);
        seen.target = request_line.substr(space1 + 1, space2 - space1 - 1);
        std::size_t at = line_end + 2;
        while (at < header_end) {
            const std::size_t end = data.find("\r\n", at);
            const std::string line = data.substr(at, end - at);
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.erase(0, 1);
            }
            seen.headers[name] = value;
            at = end + 2;
        }
        const std::size_t length =
            seen.headers.count("content-length") ? std::stoul(seen.headers["content-length"]) : 0;
        std::string body = data.substr(header_end + 4);
        while (body.size() < length) {
            const int n = recv(client, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                break;
            }
            body.append(chunk, n);
        }
        seen.body = body;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(seen);
        }
        const Canned reply = m_route(seen);
        const std::size_t announced = reply.truncate ? reply.body.size() + 100 : reply.body.size();
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\n" +
                          "Content-Length: " + std::to_string(announced) + "\r\n" +
                          "Connection: close\r\n" + reply.extra_headers + "\r\n" + reply.body;
        send(client, out.data(), static_cast<int>(out.size()), 0);
        shutdown(client, SD_BOTH);
    }

    Route m_route;
    SOCKET m_listener = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

void clear_proxy_environment() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
        _putenv_s(name, "");
    }
}

std::expected<Json, std::string> call(const ServiceRequest& request) {
    auto reply = send_service_request(request);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return read_service_reply(*reply);
}

std::expected<Json, std::string> get(const std::string& url) {
    return call({.method = HttpMethod::Get,
                 .url = parse_url(url).value(),
                 .bearer_token = nullptr,
                 .json_body = std::nullopt});
}

const std::string k_decoding_failed = "后台响应格式错误: error decoding response body";

Canned route(const Seen& seen) {
    const std::string& path = seen.target;
    if (path == "/json") {
        return {200, R"({"user":{"email":"a@b.c"},"error":"ignored"})", "", false};
    }
    if (path == "/empty") {
        return {204, "", "", false};
    }
    if (path == "/html") {
        return {502, "<html>Bad Gateway</html>", "", false};
    }
    if (path == "/refused") {
        return {400, R"({"error":"邮箱或密码错误"})", "", false};
    }
    if (path == "/number") {
        return {401, R"({"error":7})", "", false};
    }
    if (path == "/truncated") {
        return {200, R"({"a":)", "", true};
    }
    if (path.starts_with("/redirect/")) {
        const int left = std::stoi(path.substr(10));
        if (left == 0) {
            return {200, R"({"arrived":true})", "", false};
        }
        return {302, "", "Location: /redirect/" + std::to_string(left - 1) + "\r\n", false};
    }
    return {200, R"({"ok":true})", "", false};
}

class WinHttpService : public ::testing::Test {
  protected:
    void SetUp() override { clear_proxy_environment(); }
    void TearDown() override { clear_proxy_environment(); }
    MiniServer m_server{route};
};

TEST_F(WinHttpService, JudgesReplies) {
    const std::pair<std::string, std::expected<Json, std::string>> cases[] = {
        {"/json", Json::parse(R"({"user":{"email":"a@b.c"},"error":"ignored"})")},
        {"/empty", std::unexpected(k_decoding_failed)},
        {"/html", std::unexpected(k_decoding_failed)},
        {"/truncated", std::unexpected(k_decoding_failed)},
        {"/refused", std::unexpected(std::string("邮箱或密码错误"))},
        {"/number", std::unexpected(std::string("后台请求失败"))},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(get(m_server.url(path)), expected) << path;
    }
}

TEST_F(WinHttpService, SendsTheClientHeadersAndACompactBody) {
    Secret token("tok-123");
    auto result = call({.method = HttpMethod::Post,
                        .url = parse_url(m_server.url("/echo")).value(),
                        .bearer_token = &token,
                        .json_body = compact_json(Json{{"email", "a@b.c"}, {"password", "p w"}})});
    EXPECT_EQ(result, Json::parse(R"({"ok":true})"));
    const auto seen = m_server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"email":"a@b.c","password":"p w"})");
    auto headers = seen[0].headers;
    EXPECT_EQ(headers["authorization"], "Bearer tok-123");
    EXPECT_EQ(headers["accept"], "*/*");
    EXPECT_EQ(headers["content-type"], "application/json");
    EXPECT_EQ(headers.count("user-agent"), 0u);
    EXPECT_EQ(headers.count("accept-encoding"), 0u);
}

TEST_F(WinHttpService, FollowsTenRedirectsAndFailsOnTheEleventh) {
    EXPECT_EQ(get(m_server.url("/redirect/10")), Json::parse(R"({"arrived":true})"));
    const auto failed = get(m_server.url("/redirect/11"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("无法连接后台服务: error following redirect for url ("))
        << failed.error();
}

TEST_F(WinHttpService, RefusedConnectionNamesTheRequestUrl) {
    int port = 0;
    {
        MiniServer gone(route);
        port = gone.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/desktop/auth/me";
    EXPECT_EQ(get(url),
              std::unexpected("无法连接后台服务: error sending request for url (" + url + ")"));
}

TEST_F(WinHttpService, UsesTheProxyFromTheEnvironment) {
    MiniServer proxy([](const Seen&) { return Canned{200, R"({"via":"proxy"})", "", false}; });
    const std::string target = "http://127.0.0.1:9/api/desktop/auth/me";
    _putenv_s("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    ASSERT_EQ(proxy_for(*parse_url(target)), "http://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(get(target), Json::parse(R"({"via":"proxy"})"));
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Windows sends the absolute form to a proxy; Wine sends the path with the target's Host.
    EXPECT_TRUE(seen[0].target == target || (seen[0].target == "/api/desktop/auth/me" &&
                                             seen[0].headers["host"] == "127.0.0.1:9"))
        << seen[0].target;
}

}  // namespace
}  // namespace parlivo::service
