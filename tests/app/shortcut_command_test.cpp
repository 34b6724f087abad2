// The shortcut command between the page and a backend: what the backend reports becomes the
// page's answer, and a press becomes the `shortcut:pressed` event for every page.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "diag/log.hpp"
#include "shell/bridge.hpp"

namespace parlivo::app {
namespace {

// A backend whose shortcut outcomes are scripted; its pages' messages are recorded.
class ScriptedBackend final : public shell::Backend {
  public:
    // Read by position: entry i answers the i-th shortcut of a registration. There must be at
    // least as many entries as shortcuts, since at() throws past the end; a registration without
    // shortcuts reads none.
    std::vector<shell::ShortcutOutcome> outcomes;
    std::vector<std::string> asked;  // the keys of the last registration
    shell::ShortcutHandler on_pressed;
    // Posted work is only queued here. A test has to run the tasks itself before a press can show
    // up in `sent`.
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> sent;

    std::vector<shell::ShortcutResult> set_global_shortcuts(
        std::span<const shell::GlobalShortcut> shortcuts, shell::ShortcutHandler handler) override {
        // Cleared even when no shortcuts are passed, so an empty registration leaves an empty list
        // instead of the keys of the one before.
        asked.clear();
        std::vector<shell::ShortcutResult> results;
        for (std::size_t i = 0; i < shortcuts.size(); ++i) {
            asked.emplace_back(1, shortcuts[i].key);
            results.push_back({std::string(shortcuts[i].action), outcomes.at(i)});
        }
        on_pressed = std::move(handler);
        return results;
    }
    void post_to_ui(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    bool send_to_page(std::string_view, const std::string& message) override {
        sent.push_back(message);
        return true;
    }
    // A single label, so an event sent to every page adds exactly one message to `sent`.
    std::vector<std::string> page_labels() const override { return {"main"}; }
    void request_exit(int) override {}
    std::expected<shell::Window*, std::string> window(std::string_view) override {
        return std::unexpected(std::string("no windows"));
    }
    std::vector<shell::WindowSummary> list_windows() const override { return {}; }
    std::optional<shell::MonitorInfo> primary_monitor() const override { return std::nullopt; }
    std::vector<shell::MonitorInfo> available_monitors() const override { return {}; }
    std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    std::expected<void, std::string> reveal_item_in_dir(const std::string&) override { return {}; }
};

// The diagnostic log goes to a private folder, not the user's.
class PrivateLog : public testing::Environment {
  public:
    // Where the body is compiled out, m_root stays empty and TearDown removes nothing. The process
    // id keeps test programs that run at the same time in separate folders.
    void SetUp() override {
#ifndef _WIN32
        m_root = std::filesystem::temp_directory_path() /
                 ("parlivo-shortcut-log-" + std::to_string(::getpid()));
        setenv("XDG_DATA_HOME", m_root.c_str(), 1);
#endif
    }
    void TearDown() override {
        if (!m_root.empty()) {
            std::filesystem::remove_all(m_root);
        }
    }

  private:
    std::filesystem::path m_root;
};
// The initializer registers the environment before main runs, so SetUp comes before the first
// test. GoogleTest owns the object and deletes it; deleting it here as well would free it twice.
const auto* const k_private_log = testing::AddGlobalTestEnvironment(new PrivateLog);

std::string log_text() {
    auto path = diag::log_file_path(k_identity);
    // Without a path the open fails and the returned text is empty, so a search in it finds
    // nothing.
    std::ifstream file(path.value_or(""));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Members are built in the order they are declared, and each one takes those above it: the app
// needs the backend, the table needs the state, the dispatcher needs the app and the table. Keep
// that order.
struct Fixture {
    ScriptedBackend backend;
    App app{k_identity, backend};
    CommandState state{k_identity};
    shell::CommandTable table = command_table(state);
    shell::Dispatcher dispatcher{app, table};

    shell::CommandResult call(const Json& args) {
        // Stays empty if the dispatcher returns without answering; the caller then gets the error
        // "no answer". The callback writes to this local by reference, so the answer has to arrive
        // before call() returns.
        std::optional<shell::CommandResult> answer;
        dispatcher.call("set_global_shortcuts", args,
                        [&](shell::CommandResult result) { answer = std::move(result); });
        return answer ? std::move(*answer) : std::unexpected(std::string("no answer"));
    }
};

TEST(ShortcutCommand, AnswersTheOutcomesByAction) {
    using enum shell::ShortcutOutcome;
    struct Case {
        std::vector<shell::ShortcutOutcome> outcomes;
        Json answer;
    };
    // Outcomes stand in registration order, toggle-recognition (S) before toggle-overlay (H).
    // {Taken, Registered} therefore puts only toggle-recognition under "taken". A list without
    // entries is expected as an empty array, not as a missing member.
    const std::vector<Case> cases = {
        {{Registered, Registered}, {{"taken", Json::array()}, {"unsupported", Json::array()}}},
        {{Taken, Registered}, {{"taken", {"toggle-recognition"}}, {"unsupported", Json::array()}}},
        {{Unsupported, Unsupported},
         {{"taken", Json::array()}, {"unsupported", {"toggle-recognition", "toggle-overlay"}}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.backend.outcomes = c.outcomes;
        auto answer = f.call({{"state", "on"}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.answer);
        EXPECT_EQ(f.backend.asked, (std::vector<std::string>{"S", "H"}));
    }
    // Checked once after the loop because the fixtures share one identity and so one log file; the
    // line belongs to the case with the Taken outcome.
    EXPECT_NE(log_text().find("global shortcut toggle-recognition is held by another program"),
              std::string::npos);
}

TEST(ShortcutCommand, OffReleasesEveryShortcut) {
    Fixture f;
    f.backend.outcomes = {shell::ShortcutOutcome::Registered, shell::ShortcutOutcome::Registered};
    ASSERT_TRUE(f.call({{"state", "on"}}));
    auto answer = f.call({{"state", "off"}});
    ASSERT_TRUE(answer) << answer.error();
    // The "on" call filled this list with S and H, so finding it empty shows that "off" reached
    // the backend with a registration of no shortcuts.
    EXPECT_TRUE(f.backend.asked.empty());
}

TEST(ShortcutCommand, RefusesAStateOtherThanOnOrOff) {
    Fixture f;
    auto answer = f.call({{"state", "yes"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "invalid args `state` of command set_global_shortcuts: expected \"on\" or \"off\", "
              "got \"yes\"");
    EXPECT_TRUE(f.backend.asked.empty());
}

TEST(ShortcutCommand, APressIsAnnouncedToThePages) {
    Fixture f;
    f.backend.outcomes = {shell::ShortcutOutcome::Registered, shell::ShortcutOutcome::Registered};
    ASSERT_TRUE(f.call({{"state", "on"}}));
    ASSERT_TRUE(f.backend.on_pressed);
    f.backend.on_pressed("toggle-overlay");
    // The press only queued its work, so it is run here by hand. The loop relies on no task
    // posting another: a growing vector would invalidate its iterators.
    for (auto& task : f.backend.tasks) {
        task();
    }
    ASSERT_EQ(f.backend.sent.size(), 1u);
    EXPECT_NE(f.backend.sent[0].find("shortcut:pressed"), std::string::npos) << f.backend.sent[0];
    EXPECT_NE(f.backend.sent[0].find(R"({"action":"toggle-overlay"})"), std::string::npos)
        << f.backend.sent[0];
}

}  // namespace
}  // namespace parlivo::app
