// The limits on what a service may cost, through the platform's transport (libcurl, or WinHTTP
// under Wine) against servers that misbehave on purpose. The cases run at once: several take as
// long as the limit they meet.

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "misbehaving_server.hpp"
#include "service/http.hpp"

namespace parlivo::service {
namespace {

using namespace std::chrono_literals;
using testing::MisbehavingServer;
using testing::Peer;

const std::string k_decoding_failed = "后台响应格式错误: error decoding response body";

std::string head(std::string_view extra) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + std::string(extra) + "\r\n";
}

std::string chunk(std::string_view data) {
    char size[32];
    const auto end = std::to_chars(size, size + sizeof(size), data.size(), 16).ptr;
    return std::string(size, end) + "\r\n" + std::string(data) + "\r\n";
}

// A JSON string of exactly `bytes` bytes, quotes included.
std::string json_string_of(std::size_t bytes) {
    return "\"" + std::string(bytes - 2, 'a') + "\"";
}

void endless_chunked(Peer& peer, const std::string&) {
    const std::string block = chunk(std::string(std::size_t{64} * 1024, ' '));
    if (!peer.send_text(head("Transfer-Encoding: chunked\r\n") + chunk("["))) {
        return;
    }
    while (peer.send_text(block)) {
    }
}

void huge_declared(Peer& peer, const std::string&) {
    const std::string block(std::size_t{64} * 1024, ' ');
    if (!peer.send_text(head("Content-Length: 1099511627776\r\n") + "[")) {
        return;
    }
    while (peer.send_text(block)) {
    }
}

void streamed(Peer& peer, std::size_t bytes) {
    const std::string body = json_string_of(bytes);
    if (!peer.send_text(head("Transfer-Encoding: chunked\r\n"))) {
        return;
    }
    for (std::size_t at = 0; at < body.size(); at += 100000) {
        if (!peer.send_text(chunk(std::string_view(body).substr(at, 100000)))) {
            return;
        }
    }
    peer.send_text("0\r\n\r\n");
    peer.pause(60s);
}

void declared(Peer& peer, std::size_t bytes) {
    const std::string body = json_string_of(bytes);
    peer.send_text(head("Content-Length: " + std::to_string(bytes) + "\r\n") + body);
    peer.pause(60s);
}

void silent(Peer& peer, const std::string&) {
    peer.pause(120s);
}

void silent_after_headers(Peer& peer, const std::string&) {
    peer.send_text(head("Content-Length: 7\r\n") + "{\"a\"");
    peer.pause(120s);
}

// {"a":1} one byte every 5 s: slower in all than the silence limit, never silent that long.
void trickle(Peer& peer, const std::string&) {
    if (!peer.send_text(head("Content-Length: 7\r\n"))) {
        return;
    }
    for (char c : std::string_view(R"({"a":1})")) {
        if (!peer.pause(5s) || !peer.send_text(std::string(1, c))) {
            return;
        }
    }
    peer.pause(60s);
}

struct Outcome {
    std::expected<Json, std::string> result;
    double seconds;
};

Outcome get(const std::string& url) {
    const auto started = std::chrono::steady_clock::now();
    ServiceRequest request{.method = HttpMethod::Get,
                           .url = parse_url(url).value(),
                           .bearer_token = nullptr,
                           .json_body = std::nullopt};
    auto reply = send_service_request(request);
    auto result = reply ? read_service_reply(*reply) : std::unexpected(reply.error());
    return {std::move(result),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}

TEST(ServiceLimits, MisbehavingServersCostBoundedTimeAndMemory) {
    struct Case {
        std::string name;
        MisbehavingServer::Behaviour behaviour;
        bool accepting;
        // The whole text, or for a connection error its start (the URL follows).
        std::expected<Json, std::string> expected;
        double min_seconds;
        double max_seconds;
    };
    const std::string cannot_connect = "无法连接后台服务: error sending request for url (";
    const std::size_t limit = k_max_reply_body;
    std::vector<Case> cases;
    cases.push_back(
        {"endless chunked body", endless_chunked, true, std::unexpected(k_decoding_failed), 0, 10});
    cases.push_back(
        {"huge declared length", huge_declared, true, std::unexpected(k_decoding_failed), 0, 10});
    cases.push_back({"streamed one byte over the limit",
                     [=](Peer& p, const std::string&) { streamed(p, limit + 1); }, true,
                     std::unexpected(k_decoding_failed), 0, 20});
    cases.push_back({"declared one byte over the limit",
                     [=](Peer& p, const std::string&) { declared(p, limit + 1); }, true,
                     std::unexpected(k_decoding_failed), 0, 20});
    cases.push_back({"streamed at the limit",
                     [=](Peer& p, const std::string&) { streamed(p, limit); }, true,
                     Json(std::string(limit - 2, 'a')), 0, 20});
    cases.push_back({"declared at the limit",
                     [=](Peer& p, const std::string&) { declared(p, limit); }, true,
                     Json(std::string(limit - 2, 'a')), 0, 20});
    cases.push_back({"silent after accept", silent, true, std::unexpected(cannot_connect), 29, 45});
    cases.push_back({"silent after the headers", silent_after_headers, true,
                     std::unexpected(k_decoding_failed), 29, 45});
    cases.push_back({"one byte per 5 s", trickle, true, Json{{"a", 1}}, 34, 50});
    cases.push_back(
        {"connect never completes", silent, false, std::unexpected(cannot_connect), 14, 25});

    std::vector<std::unique_ptr<MisbehavingServer>> servers;
    std::vector<std::future<Outcome>> outcomes;
    for (const auto& c : cases) {
        servers.push_back(std::make_unique<MisbehavingServer>(c.behaviour, c.accepting));
        outcomes.push_back(
            std::async(std::launch::async, get, servers.back()->url("/api/desktop/auth/me")));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const Outcome outcome = outcomes[i].get();
        SCOPED_TRACE(c.name);
        if (c.expected) {
            ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
            EXPECT_EQ(*outcome.result, *c.expected);
        } else {
            ASSERT_FALSE(outcome.result.has_value());
            EXPECT_TRUE(outcome.result.error().starts_with(c.expected.error()))
                << outcome.result.error();
        }
        EXPECT_GE(outcome.seconds, c.min_seconds);
        EXPECT_LE(outcome.seconds, c.max_seconds);
    }
}

}  // namespace
}  // namespace parlivo::service

namespace parlivo::service {
namespace {

// Every request head a set of servers received, in order.
class Recorder {
  public:
    void add(const std::string& head) {
        std::lock_guard lock(m_mutex);
        m_heads.push_back(head);
    }
    std::vector<std::string> heads() {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_heads;
};

TEST(ServiceLimits, RedirectsCarryTheTokenOnlyWithinItsOrigin) {
    Recorder recorder;
    const auto answer = [&recorder](Peer& peer, const std::string& request) {
        recorder.add(request);
        peer.send_text(head("Content-Length: 2\r\nConnection: close\r\n") + "{}");
    };
    MisbehavingServer target(answer);
    const auto redirect_to = [&recorder](const std::string& location) {
        return [&recorder, location](Peer& peer, const std::string& request) {
            recorder.add(request);
            if (request.starts_with("GET /start ")) {
                peer.send_text("HTTP/1.1 307 Moved\r\nLocation: " + location +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            } else {
                peer.send_text(head("Content-Length: 2\r\nConnection: close\r\n") + "{}");
            }
        };
    };
    struct Case {
        std::string name;
        std::function<std::string(int own_port)> location;
        bool carried;
    };
    const std::vector<Case> cases = {
        {"the same origin", [](int) { return std::string("/next"); }, true},
        {"another port",
         [&](int) { return "http://127.0.0.1:" + std::to_string(target.port()) + "/next"; }, false},
        {"another host on the same port",
         [](int own) { return "http://localhost:" + std::to_string(own) + "/next"; }, false},
    };
    const Secret token("tok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The port is known once the server listens: the behaviour reads it through a pointer.
        std::string location;
        MisbehavingServer start(
            [&](Peer& peer, const std::string& request) { redirect_to(location)(peer, request); });
        location = c.location(start.port());
        const std::size_t before = recorder.heads().size();
        ServiceRequest request{.method = HttpMethod::Get,
                               .url = parse_url(start.url("/start")).value(),
                               .bearer_token = &token,
                               .json_body = std::nullopt};
        auto reply = send_service_request(request);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(read_service_reply(*reply), Json::object());
        const auto heads = recorder.heads();
        ASSERT_EQ(heads.size(), before + 2);
        EXPECT_NE(heads[before].find("Authorization: Bearer tok\r\n"), std::string::npos);
        EXPECT_EQ(heads[before + 1].find("Authorization:") != std::string::npos, c.carried)
            << heads[before + 1];
    }
}

}  // namespace
}  // namespace parlivo::service
