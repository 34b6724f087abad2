#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/headless.hpp"

namespace parlivo::shell {
namespace {

using namespace std::chrono_literals;

struct MessageArgs {
    std::string message;
    static constexpr std::tuple k_fields{field("message", &MessageArgs::message)};
};

struct ServerUrlArgs {
    std::string server_url;
    static constexpr std::tuple k_fields{field("serverUrl", &ServerUrlArgs::server_url)};
};

struct LoginRequest {
    std::string server_url;
    std::string email;
    std::string password;
    static constexpr std::tuple k_fields{field("serverUrl", &LoginRequest::server_url),
                                         field("email", &LoginRequest::email),
                                         field("password", &LoginRequest::password)};
};

struct LoginArgs {
    LoginRequest request;
    static constexpr std::tuple k_fields{field("request", &LoginArgs::request)};
};

Json to_json(const std::string& text) {
    return text;
}

template <RecordType Record>
Json to_json(const Record& record) {
    Json out = Json::object();
    each_field<Record>([&](const auto& f) {
        out[std::string(f.name)] = to_json(record.*f.member);
        return true;
    });
    return out;
}

struct Recorded {
    std::mutex mutex;
    std::map<std::string, std::vector<Json>> by_label;
    void add(std::string_view label, const std::string& text) {
        std::lock_guard lock(mutex);
        by_label[std::string(label)].push_back(Json::parse(text));
    }
};

class BridgeTest : public ::testing::Test {
  protected:
    Recorded pages;
    HeadlessBackend backend{
        {"main", "overlay"},
        [this](std::string_view label, const std::string& text) { pages.add(label, text); }};
    App app{k_identity, backend};
    std::atomic<int> handler_runs{0};
    CommandTable table;

    void SetUp() override {
        // Each handler answers the arguments it was given, encoded back from its record.
        auto counting = [this](auto&, const auto& args) -> CommandResult {
            ++handler_runs;
            return to_json(args);
        };
        table.add_sync<MessageArgs>("client_log", counting);
        table.add_async<ServerUrlArgs>("desktop_session", counting);
        table.add_async<LoginArgs>("desktop_login", counting);
    }

    CommandResult call(std::string_view name, const Json& args) {
        Dispatcher dispatcher(app, table);
        std::optional<CommandResult> result;
        dispatcher.call(name, args, [&](CommandResult r) { result = std::move(r); });
        backend.run(std::chrono::steady_clock::now() + 5s, [&] { return result.has_value(); });
        return result.value_or(std::unexpected(std::string("no answer")));
    }
};

TEST_F(BridgeTest, RefusedCallsNeverRunTheHandler) {
    struct Case {
        std::string command;
        Json args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"client_log", Json::object(), "invalid args `message` of command client_log: missing"},
        {"client_log", {{"message", 42}}, "`message` of command client_log: expected a string"},
        {"client_log", {{"message", nullptr}}, "expected a string, got null"},
        {"client_log", Json::array({"hi"}), "command client_log: expected an object"},
        {"desktop_session",
         {{"request", {{"serverUrl", "http://127.0.0.1"}}}},
         "`serverUrl` of command desktop_session: missing"},
        {"desktop_login",
         {{"request", {{"serverUrl", "u"}, {"email", "e"}, {"password", 7}}}},
         "field `password` expected a string, got a number"},
        {"desktop_login",
         {{"request", {{"serverUrl", "u"}, {"email", "e"}}}},
         "missing field `password`"},
        {"desktop_login",
         {{"request", "text"}},
         "`request` of command desktop_login: expected an object"},
        {"client_logg", {{"message", "x"}}, "command client_logg not found"},
        {"Client_Log", {{"message", "x"}}, "command Client_Log not found"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result.has_value()) << c.command << " " << c.args;
        EXPECT_NE(result.error().find(c.expected), std::string::npos)
            << c.command << " " << c.args << " -> " << result.error();
    }
    EXPECT_EQ(handler_runs, 0);
}

TEST_F(BridgeTest, AcceptedCallsRunWithTheirArguments) {
    EXPECT_EQ(call("client_log", {{"message", "hi"}}).value(), Json({{"message", "hi"}}));
    const Json login = {{"request", {{"serverUrl", "u"}, {"email", "e"}, {"password", "p"}}}};
    EXPECT_EQ(call("desktop_login", login).value(), login);
    EXPECT_EQ(handler_runs, 2);
}

TEST_F(BridgeTest, AsyncCallsOverlapAndLeaveTheUiThreadFree) {
    // Both calls must be inside their handlers at once, or neither can finish. (A mutex and a
    // condition variable: std::barrier's wait once hung here under Wine with mingw's GCC 12.)
    std::mutex mutex;
    std::condition_variable both;
    int inside = 0;
    std::atomic<bool> ui_ran_meanwhile{false};
    table.add_async<NoArgs>("slow", [&](EventSink&, const NoArgs&) -> CommandResult {
        {
            std::unique_lock lock(mutex);
            ++inside;
            both.notify_all();
            if (!both.wait_for(lock, 10s, [&] { return inside == 2; })) {
                return std::unexpected(std::string("calls did not overlap"));
            }
        }
        std::promise<void> ui_done;
        app.post_to_ui([&] {
            ui_ran_meanwhile = true;
            ui_done.set_value();
        });
        ui_done.get_future().wait();
        return Json("done");
    });
    Dispatcher dispatcher(app, table);
    int answers = 0;
    dispatcher.call("slow", Json(), [&](CommandResult r) { answers += r.has_value(); });
    dispatcher.call("slow", Json(), [&](CommandResult r) { answers += r.has_value(); });
    backend.run(std::chrono::steady_clock::now() + 15s, [&] { return answers == 2; });
    EXPECT_EQ(answers, 2);
    EXPECT_TRUE(ui_ran_meanwhile);
}

TEST_F(BridgeTest, EventsFromAnotherThreadReachEveryPageInOrder) {
    constexpr int k_events = 200;
    std::thread emitter([&] {
        for (int i = 0; i < k_events; ++i) {
            app.emit("audio-state", Json(i));
        }
    });
    emitter.join();
    backend.run(std::chrono::steady_clock::now() + 5s, [&] {
        std::lock_guard lock(pages.mutex);
        return pages.by_label["overlay"].size() == k_events;
    });
    for (const char* label : {"main", "overlay"}) {
        const auto& got = pages.by_label[label];
        ASSERT_EQ(got.size(), static_cast<size_t>(k_events)) << label;
        for (int i = 0; i < k_events; ++i) {
            EXPECT_EQ(got[i], Json({{"event", "audio-state"}, {"payload", i}}));
        }
    }
}

TEST_F(BridgeTest, PageMessagesAreRouted) {
    Bridge bridge(app, table);
    bridge.on_page_message("overlay", R"({"event":"overlay:stop","payload":{"a":1}})");
    bridge.on_page_message("main", R"({"event":"subtitle:update","payload":2,"target":"overlay"})");
    bridge.on_page_message("main", R"({"id":7,"cmd":"client_log","args":{"message":"x"}})");
    bridge.on_page_message("main", R"({"id":8,"op":"setAlwaysOnTop","window":"main","args":{}})");
    bridge.on_page_message("main", R"({"id":9,"op":"show","window":"overlay"})");
    bridge.on_page_message("main", R"({"id":11,"op":"appName","window":"main"})");
    bridge.on_page_message("main", "not json");
    bridge.on_page_message("main", R"({"id":10,"cmd":5})");

    const Json stop = {{"event", "overlay:stop"}, {"payload", {{"a", 1}}}};
    const auto& main = pages.by_label["main"];
    const auto& overlay = pages.by_label["overlay"];
    ASSERT_EQ(overlay.size(), 2u);
    EXPECT_EQ(overlay[0], stop);  // the sender gets its own page event too
    EXPECT_EQ(overlay[1], Json({{"event", "subtitle:update"}, {"payload", 2}}));
    ASSERT_EQ(main.size(), 6u);
    EXPECT_EQ(main[0], stop);
    EXPECT_EQ(main[1], Json({{"id", 7}, {"ok", true}, {"value", {{"message", "x"}}}}));
    EXPECT_EQ(
        main[2],
        Json({{"id", 8}, {"ok", false}, {"error", operation_refused_error("setAlwaysOnTop")}}));
    // Allowed operations reach the backend, which has no windows here.
    EXPECT_EQ(main[3]["id"], 9);
    EXPECT_FALSE(main[3]["ok"].get<bool>());
    EXPECT_NE(main[3]["error"].get<std::string>().find("no windows"), std::string::npos);
    // Questions about the application are answered the same on every platform.
    EXPECT_EQ(main[4], Json({{"id", 11}, {"ok", true}, {"value", "Parlivo"}}));
    EXPECT_EQ(main[5]["id"], 10);
    EXPECT_FALSE(main[5]["ok"].get<bool>());
}

TEST_F(BridgeTest, FrequentEventsGoOnlyToPagesThatListen) {
    Bridge bridge(app, table);
    const auto settle = [&] {
        backend.run(std::chrono::steady_clock::now() + 50ms, [] { return false; });
    };
    const auto frames = [&](const char* label) {
        int count = 0;
        for (const auto& message : pages.by_label[label]) {
            count += message.value("event", "") == "audio-frame";
        }
        return count;
    };
    // A page that never reports its listeners (a command runner's sink) gets every event.
    app.emit("audio-frame", Json::array({1}));
    settle();
    EXPECT_EQ(frames("main"), 1);
    EXPECT_EQ(frames("overlay"), 1);

    bridge.on_page_message("main", R"({"listen":"audio-frame","on":true})");
    bridge.on_page_message("overlay", R"({"listen":"audio-frame","on":"yes"})");  // not a yes
    app.emit("audio-frame", Json::array({2}));
    settle();
    EXPECT_EQ(frames("main"), 2);
    EXPECT_EQ(frames("overlay"), 1);

    bridge.on_page_message("main", R"({"listen":"audio-frame","on":false})");
    // Other events go to every page whatever the pages report.
    bridge.on_page_message("overlay", R"({"listen":"audio-state","on":false})");
    app.emit("audio-frame", Json::array({3}));
    app.emit("audio-state", Json("listening"));
    settle();
    EXPECT_EQ(frames("main"), 2);
    EXPECT_EQ(frames("overlay"), 1);
    for (const char* label : {"main", "overlay"}) {
        EXPECT_EQ(pages.by_label[label].back(),
                  Json({{"event", "audio-state"}, {"payload", "listening"}}))
            << label;
    }
}

TEST(PermissionList, AllowsThePagesOperationsOnly) {
    for (const char* op :
         {"listWindows", "currentMonitor", "outerSize", "setPosition", "show", "hide", "setFocus",
          "minimize", "toggleMaximize", "close", "startDragging", "isMinimized", "openUrl"}) {
        EXPECT_TRUE(operation_allowed(op)) << op;
    }
    for (const char* op : {"setAlwaysOnTop", "setMinSize", "setMaxSize", "setSkipTaskbar",
                           "createWindow", "destroy", "unminimize", "SHOW", ""}) {
        EXPECT_FALSE(operation_allowed(op)) << op;
    }
}

TEST(PageScript, EscapesLineAndParagraphSeparators) {
    const std::string message = Json({{"event", "x"}, {"payload", "a\u2028b\u2029c"}}).dump();
    const std::string script = page_script(message);
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("\u2029"), std::string::npos);
    EXPECT_NE(script.find(R"(a\u2028b\u2029c)"), std::string::npos);
    // Nothing around the call: any other form is compiled as a script at every message.
    EXPECT_EQ(page_script(R"({"a":1})"), R"(window.__parlivoBridge.receive({"a":1});)");
}

}  // namespace
}  // namespace parlivo::shell
