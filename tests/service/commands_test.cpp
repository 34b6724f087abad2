// The service commands against a local server that answers what each case needs, with the token
// in the in-memory store.

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "invoke.hpp"
#include "service/commands.hpp"

namespace parlivo::service {
namespace {

// One request as the server received it. The target is the raw request line text, still
// percent-encoded, which lets the tests check the encoding itself.
struct Seen {
    std::string method;
    std::string target;
    std::string body;
    std::string authorization;
};

struct Canned {
    int status = 200;
    std::string body;
};

// Answers every request with the next canned reply (or {"ok":true}) and records it.
class ScriptedServer {
  public:
    // The handler runs on the server's own threads while the test thread queues replies and reads
    // records, so both lists are used under m_mutex.
    ScriptedServer() {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({request.method, request.target, request.body,
                              request.get_header_value("Authorization")});
            Canned reply{200, R"({"ok":true})"};
            // Replies are used in the order queued, one per request. With the queue empty, the
            // default above stands.
            if (!m_replies.empty()) {
                reply = m_replies.front();
                m_replies.erase(m_replies.begin());
            }
            response.status = reply.status;
            response.set_content(reply.body, "application/json");
        };
        // Only GET and POST reach the handler, so a request by another method would not appear in
        // m_seen.
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        // Binding happens before the thread starts, so the port the system picked is known when
        // url() is first called.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server is listening, so the first request finds it ready and the
        // destructor's stop acts on a running server.
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ScriptedServer() {
        // Stopping makes listen_after_bind return, which lets the join finish. The join must come
        // before the members the handler uses are destroyed.
        m_server.stop();
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }
    void reply(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_replies.push_back({status, std::move(body)});
    }
    // Hands out a copy made under the lock, so a caller can inspect it while the server goes on
    // recording.
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<Canned> m_replies;
    std::vector<Seen> m_seen;
};

// Expected both when the store is empty and when the stored token does not belong to the requested
// service.
const std::string k_not_signed_in =
    "尚未登录或登录凭据不可用: No matching entry found in secure storage";

class ServiceCommands : public ::testing::Test {
  protected:
    // The vault and the table have default initializers, so both exist before this body runs. The
    // test and the commands look at the same store.
    ServiceCommands() { register_service_commands(m_table, m_vault); }

    // Signed in at `server_url`: the token bound to its origin.
    void sign_in_at(const std::string& server_url, std::string_view token) {
        // A failed assertion returns from this helper only; the calling test goes on. The URL must
        // parse, since value() throws otherwise.
        ASSERT_TRUE(save_session(*m_vault, token, origin_of(parse_url(server_url).value())));
    }
    // Any failure to load reads as "(none)", so tests can compare one string whether or not a
    // token is present.
    std::string stored_token() {
        auto token = load_session_token(*m_vault);
        return token ? std::string(token->view()) : "(none)";
    }
    // The spaces around the email and the quotes in the password are deliberate: they show whether
    // the values are sent untrimmed and properly escaped.
    Json login_request(const std::string& server_url) {
        return {{"request",
                 {{"serverUrl", server_url}, {"email", " A@b.c "}, {"password", "pw \"x\""}}}};
    }

    std::shared_ptr<MemoryVault> m_vault = std::make_shared<MemoryVault>();
    shell::CommandTable m_table;
    ScriptedServer m_server;
};

TEST_F(ServiceCommands, SignInStoresTheTokenAndReturnsTheRest) {
    for (const auto& [command, path] :
         {std::pair{"desktop_login", "/api/desktop/auth/login"},
          std::pair{"desktop_register", "/api/desktop/auth/register"}}) {
        // The token contains the command name, so the second round cannot pass on the token left
        // by the first.
        m_server.reply(200, R"({"token":"tok-)" + std::string(command) +
                                R"(","user":{"email":"a@b.c","speechMinutes":5},"extra":[1]})");
        // The base URL ends in a slash, yet the target must equal the path exactly, without a
        // doubled slash.
        auto result = invoke(m_table, command, login_request(m_server.url() + "/"));
        ASSERT_TRUE(result) << result.error();
        // The token must not reach the page, while a field the client does not know, such as
        // "extra", is passed on.
        EXPECT_EQ(*result,
                  Json::parse(R"({"user":{"email":"a@b.c","speechMinutes":5},"extra":[1]})"));
        EXPECT_EQ(stored_token(), "tok-" + std::string(command));
        const auto seen = m_server.seen().back();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, path);
        // The server URL is used for addressing only and is not part of the body.
        EXPECT_EQ(seen.body, R"({"email":" A@b.c ","password":"pw \"x\""})");
        // In the second round a token from the first is already stored, and signing in must still
        // not send it.
        EXPECT_EQ(seen.authorization, "");
    }
}

TEST_F(ServiceCommands, SignInReplyWithoutAStringTokenStoresNothing) {
    // An earlier token shows that a failed sign-in neither replaces nor clears what is stored.
    ASSERT_TRUE(save_session_token(*m_vault, "old"));
    // The token is absent, a number, null, or the reply is an array that merely contains the word
    // "token". Each comes with status 200, so only the body can cause the refusal.
    const std::pair<std::string, std::string> cases[] = {
        {"desktop_login", R"({"user":{}})"},    {"desktop_login", R"({"token":42,"user":{}})"},
        {"desktop_login", R"({"token":null})"}, {"desktop_login", R"(["token"])"},
        {"desktop_register", R"({"user":{}})"},
    };
    for (const auto& [command, body] : cases) {
        m_server.reply(200, body);
        auto result = invoke(m_table, command, login_request(m_server.url()));
        EXPECT_EQ(result,
                  std::unexpected(std::string(command == "desktop_login" ? "登录响应缺少安全令牌"
                                                                         : "注册响应缺少安全令牌")))
            << body;
        EXPECT_EQ(stored_token(), "old");
    }
}

TEST_F(ServiceCommands, RefusedSignInStoresNothing) {
    m_server.reply(401, R"({"error":"邮箱或密码错误","token":"should-not-be-kept"})");
    EXPECT_EQ(invoke(m_table, "desktop_login", login_request(m_server.url())),
              std::unexpected(std::string("邮箱或密码错误")));
    EXPECT_EQ(stored_token(), "(none)");
    // The scheme is refused before anything is sent, so the request count below stays at the 1
    // made by the login.
    EXPECT_EQ(invoke(m_table, "desktop_register", login_request("ftp://x")),
              std::unexpected(std::string("后台服务地址只支持 HTTP 或 HTTPS")));
    EXPECT_EQ(m_server.seen().size(), 1u);
}

TEST_F(ServiceCommands, NothingStoredMeansNothingSent) {
    // The two unusable addresses give the same message as the good one, which shows that the
    // missing token is noticed before the URL is examined.
    for (const std::string& server_url :
         {m_server.url(), std::string("not a url"), std::string()}) {
        const std::vector<Call> calls = {
            {"desktop_session", {{"serverUrl", server_url}}},
            {"desktop_billing_plans", {{"serverUrl", server_url}}},
            {"desktop_create_payment", {{"request", {{"serverUrl", server_url}, {"planId", "p"}}}}},
            {"desktop_payment_status",
             {{"request", {{"serverUrl", server_url}, {"orderId", "o"}}}}},
            {"desktop_speech_session",
             {{"request",
               {{"serverUrl", server_url}, {"sourceLanguage", "en"}, {"targetLanguage", "zh"}}}}},
        };
        for (const auto& result : invoke_all(m_table, calls)) {
            EXPECT_EQ(result, std::unexpected(k_not_signed_in)) << server_url;
        }
    }
    EXPECT_TRUE(m_server.seen().empty());
    // Signing out with nothing stored succeeds and answers null.
    EXPECT_EQ(invoke(m_table, "desktop_logout"), Json());
}

TEST_F(ServiceCommands, AuthenticatedCallsSendTheBearerTokenAndPassRepliesOn) {
    sign_in_at(m_server.url(), "tok-1");
    const std::string url = m_server.url();
    struct Case {
        Call call;
        std::string method;
        std::string target;
        std::string body;
        std::string reply;
    };
    // The plans case adds "//" to the base URL and must still reach a target with a single leading
    // slash. The speech case names the same language twice, which is accepted.
    const Case cases[] = {
        {{"desktop_session", {{"serverUrl", url}}},
         "GET",
         "/api/desktop/auth/me",
         "",
         R"({"user":{"email":"a@b.c"}})"},
        {{"desktop_billing_plans", {{"serverUrl", url + "//"}}},
         "GET",
         "/api/user/billing/speech-plans",
         "",
         R"({"plans":[],"speechMinutes":0})"},
        {{"desktop_create_payment", {{"request", {{"serverUrl", url}, {"planId", "trial"}}}}},
         "POST",
         "/api/user/billing/wechat/create",
         R"({"planId":"trial"})",
         R"({"orderId":"o-1","planName":"体验包","amountYuan":9.9,"qrCodeDataUrl":"data:,","more":1})"},
        {{"desktop_payment_status", {{"request", {{"serverUrl", url}, {"orderId", "o-1"}}}}},
         "GET",
         "/api/user/billing/wechat/orders/o-1",
         "",
         R"({"order":{"status":"paid","speechMinutes":60}})"},
        {{"desktop_speech_session",
          {{"request", {{"serverUrl", url}, {"sourceLanguage", "ja"}, {"targetLanguage", "ja"}}}}},
         "POST",
         "/api/desktop/speech/session",
         R"({"sourceLanguage":"ja","targetLanguage":"ja"})",
         R"({"expiresInSeconds":60})"},
    };
    for (const auto& c : cases) {
        m_server.reply(200, c.reply);
        auto result = invoke(m_table, c.call.command, c.call.args);
        // The reply comes back whole, including fields such as "more" that no case names
        // elsewhere.
        EXPECT_EQ(result, Json::parse(c.reply)) << c.call.command;
        const auto seen = m_server.seen().back();
        EXPECT_EQ(seen.method, c.method) << c.call.command;
        EXPECT_EQ(seen.target, c.target) << c.call.command;
        EXPECT_EQ(seen.body, c.body) << c.call.command;
        EXPECT_EQ(seen.authorization, "Bearer tok-1") << c.call.command;
    }
    // A refusal keeps the token: only sign-out removes it.
    m_server.reply(401, R"({"error":"未登录或登录已失效"})");
    EXPECT_EQ(invoke(m_table, "desktop_session", {{"serverUrl", url}}),
              std::unexpected(std::string("未登录或登录已失效")));
    EXPECT_EQ(stored_token(), "tok-1");
    // The token is read first; the server URL is checked second.
    EXPECT_EQ(invoke(m_table, "desktop_session", {{"serverUrl", "example.com"}}),
              std::unexpected(std::string("后台服务地址格式不正确")));
    EXPECT_EQ(invoke(m_table, "desktop_logout"), Json());
    EXPECT_EQ(stored_token(), "(none)");
    EXPECT_EQ(invoke(m_table, "desktop_session", {{"serverUrl", url}}),
              std::unexpected(k_not_signed_in));
}

TEST_F(ServiceCommands, OrderIdIsOnePercentEncodedSegment) {
    sign_in_at(m_server.url(), "tok");
    // Everything outside letters, digits and -._~ is encoded byte by byte in UTF-8, so "订" becomes
    // the three bytes %E8%AE%A2. A percent sign is encoded too: "%2F" gives "%252F" and cannot
    // turn into a slash. A space becomes %20, not a plus.
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a/b", "a%2Fb"},
        {"a?b#c d", "a%3Fb%23c%20d"},
        {"%2F", "%252F"},
        {"订单", "%E8%AE%A2%E5%8D%95"},
        {"a+b=c&d;e", "a%2Bb%3Dc%26d%3Be"},
        {"\\..", "%5C.."},
    };
    for (const auto& [id, encoded] : cases) {
        EXPECT_EQ(encode_path_segment(id), encoded);
        // No reply is queued, so the server's default {"ok":true} answers each call.
        ASSERT_TRUE(invoke(m_table, "desktop_payment_status",
                           {{"request", {{"serverUrl", m_server.url()}, {"orderId", id}}}}));
        EXPECT_EQ(m_server.seen().back().target, "/api/user/billing/wechat/orders/" + encoded);
    }
}

TEST_F(ServiceCommands, SignInBindsTheTokenToTheServiceThatIssuedIt) {
    m_server.reply(200, R"({"token":"tok-a","user":{}})");
    ASSERT_TRUE(invoke(m_table, "desktop_login", login_request(m_server.url() + "/")));
    const auto session = load_session(*m_vault);
    ASSERT_TRUE(session) << session.error();
    // The stored origin is scheme, host and port, without the slash that ended the login URL.
    EXPECT_EQ(session->origin, "http://127.0.0.1:" + std::to_string(m_server.port()));
    // A path under the same origin still gets the token, because the path takes no part in the
    // comparison.
    EXPECT_EQ(invoke(m_table, "desktop_session", {{"serverUrl", m_server.url() + "/x/"}}),
              Json::parse(R"({"ok":true})"));
    EXPECT_EQ(m_server.seen().back().authorization, "Bearer tok-a");
}

TEST_F(ServiceCommands, TheTokenGoesOnlyWhereItWasIssued) {
    // A second server on the same host differs by port alone, and its record shows whether a token
    // ever went there.
    ScriptedServer other;
    const std::string here = m_server.url();
    const std::string port = std::to_string(m_server.port());
    struct Case {
        std::string name;
        std::optional<std::string> origin;  // none: a token stored without an origin
        std::string server_url;
    };
    const Case cases[] = {
        {"another port", here, other.url()},
        {"another host for the same address", here, "http://localhost:" + port},
        {"another scheme on the same host and port", here, "https://127.0.0.1:" + port},
        {"issued over https, asked over http", "https://127.0.0.1:" + port, here},
        {"plain http beyond this machine", "http://192.0.2.1:" + port, "http://192.0.2.1:" + port},
        {"no origin stored", std::nullopt, here},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused call leaves a bound token in the store, so each case starts by removing the
        // one before it.
        ASSERT_TRUE(clear_session_token(*m_vault));
        if (c.origin) {
            ASSERT_TRUE(save_session(*m_vault, "tok", *c.origin));
        } else {
            ASSERT_TRUE(save_session_token(*m_vault, "tok"));
        }
        const std::vector<Call> calls = {
            {"desktop_session", {{"serverUrl", c.server_url}}},
            {"desktop_billing_plans", {{"serverUrl", c.server_url}}},
            {"desktop_create_payment",
             {{"request", {{"serverUrl", c.server_url}, {"planId", "p"}}}}},
            {"desktop_payment_status",
             {{"request", {{"serverUrl", c.server_url}, {"orderId", "o"}}}}},
            {"desktop_speech_session",
             {{"request",
               {{"serverUrl", c.server_url}, {"sourceLanguage", "en"}, {"targetLanguage", "zh"}}}}},
        };
        // All five commands that need a token must refuse, with the same message as when nothing
        // is stored.
        for (const auto& result : invoke_all(m_table, calls)) {
            EXPECT_EQ(result, std::unexpected(k_not_signed_in));
        }
        // A token without an origin is gone; a bound one stays for its own service.
        EXPECT_EQ(stored_token(), c.origin ? "tok" : "(none)");
    }
    // The refusals alone would not show that nothing was sent; the empty records of both servers
    // do.
    EXPECT_TRUE(m_server.seen().empty());
    EXPECT_TRUE(other.seen().empty());
}

TEST_F(ServiceCommands, ArgumentsOfTheWrongShapeAreRefusedByTheBridge) {
    // The password is left out, and the error has to name the missing field.
    auto result = invoke(m_table, "desktop_login",
                         {{"request", {{"serverUrl", m_server.url()}, {"email", "a"}}}});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("password"), std::string::npos) << result.error();
    // Here the field is present but holds a number where a string is expected.
    result = invoke(m_table, "desktop_create_payment",
                    {{"request", {{"serverUrl", m_server.url()}, {"planId", 3}}}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(m_server.seen().empty());
}

}  // namespace
}  // namespace parlivo::service
