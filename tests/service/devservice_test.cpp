// The service commands end to end: the dev service started here, the token in a real Secret
// Service (run through with-keyring.sh).

#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "invoke.hpp"
#include "service/commands.hpp"

// Runs the service commands through the command table against a node process started afresh for
// each test, with the token kept in a real keyring. DevService starts the process, learns its URL
// from its first output line and stops it again; the fixture puts that URL into the requests.
// secret_tool_lookup reads the token from outside the program, so a test can see what was really
// stored. The keyring outlives a single test, which is why the fixture logs out before and after.
extern char** environ;

namespace parlivo::service {
namespace {

bool tool_exists(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Asks the keyring by the two attributes, service and username, with another program than the one
// tested. Gives an empty string when that program prints nothing.
std::string secret_tool_lookup() {
    std::string out;
    FILE* pipe = popen("secret-tool lookup service Parlivo username saas-session", "r");
    char chunk[256];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        out.append(chunk, n);
    }
    pclose(pipe);
    return out;
}

// `node devservice --port 0 --control`, ended by its PID.
class DevService {
  public:
    // A constructor returns no status, so a failure is left as text in m_problem and the rest is
    // skipped. The object is then only partly set up, and the destructor looks at m_pid, m_drain
    // and m_output one by one. Callers check problem() before using url().
    DevService() {
        const std::filesystem::path dir = std::filesystem::path(PARLIVO_SOURCE_DIR) / "devservice";
        if (!std::filesystem::exists(dir / "dist" / "devservice" / "src" / "main.js")) {
            m_problem =
                "the dev service is not built: run `npm ci && npm run build` in devservice/";
            return;
        }
        int out[2];
        if (pipe(out) != 0) {
            m_problem = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child runs these in the order added: the pipe must become its standard output before
        // both original descriptors are closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        // Named so that the text outlives the spawn call; argv holds only a pointer into it.
        const std::string path = dir.string();
        const char* argv[] = {"node", path.c_str(), "--port", "0", "--control", nullptr};
        const int status = posix_spawnp(&m_pid, "node", &actions, nullptr,
                                        const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child holds its own copy of the write end. Were this one left open, reading would
        // never reach end of file after the child exits, and the drain thread could not finish.
        close(out[1]);
        if (status != 0) {
            close(out[0]);
            m_pid = 0;
            m_problem = "could not start node";
            return;
        }
        m_output = fdopen(out[0], "r");
        char line[512] = {};
        // Blocks until the service prints its first line, or exits and closes the pipe. The line
        // also carries the port, which the system chose because of --port 0.
        if (std::fgets(line, sizeof(line), m_output) == nullptr) {
            m_problem = "the dev service printed nothing";
            return;
        }
        const std::string first(line);
        const std::string prefix = "devservice listening on ";
        if (!first.starts_with(prefix)) {
            m_problem = "unexpected first line: " + first;
            return;
        }
        m_url = first.substr(prefix.size());
        while (!m_url.empty() && (m_url.back() == '\n' || m_url.back() == '\r')) {
            m_url.pop_back();
        }
        // Keep reading its log so that a full pipe never blocks it.
        m_drain = std::thread([this] {
            char buffer[512];
            while (std::fgets(buffer, sizeof(buffer), m_output) != nullptr) {
            }
        });
    }
    // The order matters. Ending the process closes the write end, which gives the drain thread its
    // end of file; only then can join return, and only after that may the stream be closed, since
    // the thread reads from it. waitpid also collects the exited child.
    ~DevService() {
        // Stays 0 when nothing was started; kill with 0 would signal the test's whole process
        // group.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_drain.joinable()) {
            m_drain.join();
        }
        if (m_output != nullptr) {
            std::fclose(m_output);
        }
    }

    const std::string& problem() const { return m_problem; }
    const std::string& url() const { return m_url; }

    Json control(const std::string& method, const std::string& path) {
        httplib::Client client(m_url);
        auto reply = method == "GET" ? client.Get(path) : client.Post(path, "", "application/json");
        // No reply gives a null value; a body that is not JSON gives a discarded one, since
        // exceptions are turned off.
        return reply ? Json::parse(reply->body, nullptr, false) : Json();
    }

  private:
    pid_t m_pid = 0;
    FILE* m_output = nullptr;
    std::thread m_drain;
    std::string m_url;
    std::string m_problem;
};

class DevServiceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("PARLIVO_KEYRING_READY") == nullptr) {
            GTEST_SKIP() << "needs the keyring session of with-keyring.sh";
        }
        if (!tool_exists("node")) {
            GTEST_SKIP() << "node is not installed";
        }
        m_service = std::make_unique<DevService>();
        ASSERT_EQ(m_service->problem(), "");
        register_service_commands(m_table);
        ASSERT_EQ(invoke(m_table, "desktop_logout"), Json());
    }
    // Runs even after SetUp skipped or failed, when the command may not be registered yet, so its
    // result is not checked.
    void TearDown() override { (void)invoke(m_table, "desktop_logout"); }

    Json account(const std::string& email, const std::string& password = "secret-password") {
        return {{"request",
                 {{"serverUrl", m_service->url()}, {"email", email}, {"password", password}}}};
    }
    Json server_url() { return {{"serverUrl", m_service->url()}}; }
    Json request(Json fields) {
        fields["serverUrl"] = m_service->url();
        return {{"request", std::move(fields)}};
    }

    // Held by pointer so that the process starts in SetUp, after the skip checks. It is destroyed
    // after TearDown, so the last logout still runs beside a live service.
    std::unique_ptr<DevService> m_service;
    shell::CommandTable m_table;
};

TEST_F(DevServiceCommands, AccountPurchaseAndTicketFromSignInToSignOut) {
    const std::string email = "user" + std::to_string(getpid()) + "@example.test";

    auto registered = invoke(m_table, "desktop_register", account(email));
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_FALSE(registered->contains("token"));
    EXPECT_EQ(registered->at("user").at("email"), email);
    const std::string stored = secret_tool_lookup();
    EXPECT_GE(stored.size(), 20u);
    // Searches the whole reply, so the token is found under whatever name it might appear. The
    // size check before it matters: an empty text would be found at 0.
    EXPECT_EQ(registered->dump().find(stored), std::string::npos);

    ASSERT_EQ(invoke(m_table, "desktop_logout"), Json());
    EXPECT_EQ(secret_tool_lookup(), "");
    EXPECT_EQ(invoke(m_table, "desktop_login", account(email, "wrong-password")),
              std::unexpected(std::string("邮箱或密码错误")));
    auto signed_in = invoke(m_table, "desktop_login", account(email));
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_FALSE(signed_in->contains("token"));
    EXPECT_NE(secret_tool_lookup(), stored);  // a new sign-in, a new token

    auto restored = invoke(m_table, "desktop_session", server_url());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->at("user").at("email"), email);
    const double minutes_before = restored->at("user").at("speechMinutes").get<double>();

    auto plans = invoke(m_table, "desktop_billing_plans", server_url());
    ASSERT_TRUE(plans) << plans.error();
    ASSERT_FALSE(plans->at("plans").empty());
    const Json plan = plans->at("plans").at(0);

    auto order = invoke(m_table, "desktop_create_payment", request({{"planId", plan.at("id")}}));
    ASSERT_TRUE(order) << order.error();
    const std::string order_id = order->at("orderId");
    EXPECT_TRUE(order->at("qrCodeDataUrl").get<std::string>().starts_with("data:image/png"));
    EXPECT_TRUE(order->contains("payUrl"));  // members the page does not read pass through

    auto status = invoke(m_table, "desktop_payment_status", request({{"orderId", order_id}}));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->at("order").at("status"), "pending");
    // The order is paid from the service's side, through its control route; the commands used here
    // only look at the status.
    ASSERT_EQ(
        m_service->control("POST", "/control/orders/" + order_id + "/pay").at("order").at("status"),
        "paid");
    status = invoke(m_table, "desktop_payment_status", request({{"orderId", order_id}}));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->at("order").at("status"), "paid");
    restored = invoke(m_table, "desktop_session", server_url());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->at("user").at("speechMinutes").get<double>(),
              minutes_before + plan.at("minutes").get<double>());

    // Slash and question mark have a meaning in URLs; the id must still come back as an unknown
    // order.
    EXPECT_EQ(invoke(m_table, "desktop_payment_status", request({{"orderId", "no/such?order"}})),
              std::unexpected(std::string("订单不存在")));
    auto ticket = invoke(m_table, "desktop_speech_session",
                         request({{"sourceLanguage", "en"}, {"targetLanguage", "zh"}}));
    ASSERT_TRUE(ticket) << ticket.error();
    EXPECT_FALSE(ticket->at("ticket").get<std::string>().empty());
    EXPECT_EQ(invoke(m_table, "desktop_speech_session",
                     request({{"sourceLanguage", "xx"}, {"targetLanguage", "zh"}})),
              std::unexpected(std::string("不支持的语言")));

    ASSERT_EQ(invoke(m_table, "desktop_logout"), Json());
    EXPECT_EQ(invoke(m_table, "desktop_session", server_url()),
              std::unexpected(std::string(
                  "尚未登录或登录凭据不可用: No matching entry found in secure storage")));
}

TEST_F(DevServiceCommands, TwoSignInsAtOnceBothFinishAndOneTokenIsKept) {
    const std::string first = "first" + std::to_string(getpid()) + "@example.test";
    const std::string second = "second" + std::to_string(getpid()) + "@example.test";
    ASSERT_TRUE(invoke(m_table, "desktop_register", account(first)));
    // Registering also stores a token, so the second account's is in place when the two sign-ins
    // start.
    ASSERT_TRUE(invoke(m_table, "desktop_register", account(second)));

    const auto results = invoke_all(
        m_table, {{"desktop_login", account(first)}, {"desktop_login", account(second)}});
    ASSERT_TRUE(results[0]) << results[0].error();
    ASSERT_TRUE(results[1]) << results[1].error();

    // Whichever save came last decides whose session is restored.
    auto restored = invoke(m_table, "desktop_session", server_url());
    ASSERT_TRUE(restored) << restored.error();
    const std::string email = restored->at("user").at("email");
    EXPECT_TRUE(email == first || email == second) << email;
}

}  // namespace
}  // namespace parlivo::service
