#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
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

enum class Speed { Slow, Fast };
constexpr std::array<Spelling<Speed>, 2> spellings(Speed) {
    return {{{Speed::Slow, "slow"}, {Speed::Fast, "fast"}}};
}

struct SpeedArgs {
    Speed speed;
    static constexpr std::tuple k_fields{field("speed", &SpeedArgs::speed)};
};

Json to_json(const std::string& text) {
    return text;
}

Json to_json(Speed speed) {
    return speed == Speed::Fast ? "FAST" : "SLOW";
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
        table.add_sync<SpeedArgs>("set_speed", counting);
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
        {"set_speed",
         {{"speed", "Fast"}},
         "invalid args `speed` of command set_speed: expected \"slow\" or \"fast\", got \"Fast\""},
        {"set_speed", {{"speed", ""}}, "expected \"slow\" or \"fast\", got \"\""},
        {"set_speed",
         {{"speed", 1}},
         "invalid args `speed` of command set_speed: expected a string, got a number"},
        {"set_speed", Json::object(), "invalid args `speed` of command set_speed: missing"},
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
    EXPECT_EQ(call("set_speed", {{"speed", "fast"}}).value(), Json({{"speed", "FAST"}}));
    EXPECT_EQ(call("set_speed", {{"speed", "slow"}}).value(), Json({{"speed", "SLOW"}}));
    EXPECT_EQ(handler_runs, 4);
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

// `depth` levels of arrays, built without recursion (and so without copies of the inner levels).
Json nested_arrays(int depth) {
    Json root = Json::array();
    Json* inner = &root;
    for (int level = 1; level < depth; ++level) {
        inner->push_back(Json::array());
        inner = &inner->back();
    }
    return root;
}

std::string nested_text(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(BridgeTest, PageMessagesOverTheLimitsAreAnsweredWhenTheyCarryAnId) {
    const std::string too_deep = "message refused: nested deeper than 64 levels";
    const std::string too_large = "message refused: larger than 1 MiB";
    const std::string invalid = "message refused: not valid JSON";
    // A message of exactly `bytes` bytes: a client_log call padded in an unused field.
    auto of_size = [](std::size_t bytes) {
        const std::string head = R"({"id":3,"cmd":"client_log","args":{"message":"m","pad":")";
        const std::string tail = R"("}})";
        return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
    };
    struct Case {
        std::string name;
        std::string text;
        std::optional<Json> answer;  // none: nothing is answered
    };
    const auto ok = [](Json id) {
        return Json({{"id", std::move(id)}, {"ok", true}, {"value", {{"message", "m"}}}});
    };
    const auto refused = [](Json id, const std::string& error) {
        return Json({{"id", std::move(id)}, {"ok", false}, {"error", error}});
    };
    // The envelope and args take two levels; `extra` nests the rest.
    const auto with_extra = [](int depth) {
        return R"({"id":1,"cmd":"client_log","args":{"message":"m","extra":)" +
               nested_text(depth - 2) + "}}";
    };
    const std::vector<Case> cases = {
        {"64 levels", with_extra(64), ok(1)},
        {"65 levels", with_extra(65), refused(1, too_deep)},
        {"20,000 levels", with_extra(20000), refused(1, too_deep)},
        {"20,000 levels, no id", nested_text(20000), std::nullopt},
        {"brackets inside strings do not nest",
         R"({"id":2,"cmd":"client_log","args":{"message":"m","x":")" + nested_text(100) + R"("}})",
         ok(2)},
        {"1 MiB", of_size(std::size_t{1024} * 1024), ok(3)},
        {"1 MiB and a byte", of_size((std::size_t{1024} * 1024) + 1), refused(3, too_large)},
        {"a lone surrogate escape", R"({"id":4,"cmd":"client_log","args":{"message":"\ud800"}})",
         refused(4, invalid)},
        {"cut short", R"({"id":"four","cmd":"client_log","args":{)", refused("four", invalid)},
        {"the id of the message, not of its arguments",
         R"({"args":{"id":1,"x":"\"id\":2"},"id" : 5 ,"cmd":"client_log",})", refused(5, invalid)},
        {"an id that is neither a number nor a string", R"({"id":[1],"cmd":})", std::nullopt},
        {"not an object", R"([{"id":6}, ])", std::nullopt},
    };
    Bridge bridge(app, table);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pages.by_label.clear();
        bridge.on_page_message("main", c.text);
        const auto& main = pages.by_label["main"];
        if (!c.answer) {
            EXPECT_TRUE(main.empty());
            continue;
        }
        ASSERT_EQ(main.size(), 1u);
        EXPECT_EQ(main[0], *c.answer);
    }
    EXPECT_EQ(handler_runs, 3);
}

TEST_F(BridgeTest, EveryCallerMeetsTheDepthLimit) {
    // Arguments count from the second level, as in a page message.
    EXPECT_EQ(call("client_log", {{"message", "m"}, {"extra", nested_arrays(62)}}).value(),
              Json({{"message", "m"}}));
    for (int depth : {63, 30000}) {
        for (const char* command : {"client_log", "desktop_session"}) {
            EXPECT_EQ(call(command, {{"unused", nested_arrays(depth)}}),
                      std::unexpected(std::string("message refused: nested deeper than 64 levels")))
                << command << " " << depth;
        }
    }
    EXPECT_EQ(handler_runs, 1);
    EXPECT_EQ(refuse_message_text(nested_text(63), 1), std::nullopt);
    EXPECT_EQ(refuse_message_text(nested_text(64), 1),
              "message refused: nested deeper than 64 levels");
}

TEST_F(BridgeTest, AsyncCallsShareAFewThreads) {
    constexpr int k_calls = 24;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most_inside = 0;
    bool release = false;
    table.add_async<NoArgs>("blocking", [&](EventSink&, const NoArgs&) -> CommandResult {
        std::unique_lock lock(mutex);
        most_inside = std::max(most_inside, ++inside);
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        --inside;
        return Json("done");
    });
    Dispatcher dispatcher(app, table);
    int answers = 0;
    for (int i = 0; i < k_calls; ++i) {
        dispatcher.call("blocking", Json(), [&](CommandResult r) { answers += r.has_value(); });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return inside == 4; });
    }
    // Give any further thread a moment to show up before letting them all go.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(inside, 4);
        release = true;
    }
    changed.notify_all();
    backend.run(std::chrono::steady_clock::now() + 15s, [&] { return answers == k_calls; });
    EXPECT_EQ(answers, k_calls);
    EXPECT_EQ(most_inside, 4);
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
