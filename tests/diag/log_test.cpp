#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/commands.hpp"
#include "diag/log.hpp"
#include "diag/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/headless.hpp"

namespace parlivo::diag {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Points the per-user data folder at a fresh temporary folder for one test.
class LogTest : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("parlivo-log-test-" + std::to_string(std::random_device()()));
        fs::create_directories(root);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(log_path(), fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }
    fs::path log_path() const {
        return root / "com.parlivo.desktop" / "logs" / "parlivo-desktop.log";
    }
};

TEST_F(LogTest, FirstLineCreatesTheFolderChain) {
    ASSERT_FALSE(fs::exists(root / "com.parlivo.desktop"));
    const auto before = unix_millis(std::chrono::system_clock::now());
    write_log_line(k_identity, "WASAPI start requested");
    const auto after = unix_millis(std::chrono::system_clock::now());

    ASSERT_EQ(log_file_path(k_identity), log_path());
    const std::string text = read_all(log_path());
    ASSERT_TRUE(text.starts_with("[")) << text;
    const auto close = text.find("] ");
    const auto stamp = std::stoull(text.substr(1, close - 1));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(text.substr(close), "] WASAPI start requested\n");
}

TEST_F(LogTest, LinesAppendAndKeepTheirOwnLineBreaks) {
    write_log_line(k_identity, "one");
    write_log_line(k_identity, "UI two\nthree");
    const std::string text = read_all(log_path());
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 3u) << text;
    EXPECT_TRUE(got[0].ends_with("] one"));
    EXPECT_TRUE(got[1].starts_with("[") && got[1].ends_with("] UI two"));
    EXPECT_EQ(got[2], "three");
    EXPECT_TRUE(text.ends_with("three\n"));
}

TEST_F(LogTest, ClientLogAnswersNullWhenTheLineCannotBeWritten) {
    // A folder where the file should be makes every open fail, even for root.
    fs::create_directories(log_path());
    shell::HeadlessBackend backend({"main"}, {});
    App app(k_identity, backend);
    app::CommandState state(k_identity);
    const auto table = app::command_table(state);
    shell::Dispatcher dispatcher(app, table);
    std::optional<shell::CommandResult> result;
    dispatcher.call("client_log", {{"message", "lost"}}, [&](auto r) { result = r; });
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(result->value(), Json());
}

TEST_F(LogTest, ReadOnlyFileDropsTheLineQuietly) {
    write_log_line(k_identity, "first");
    fs::permissions(log_path(), fs::perms::owner_read | fs::perms::group_read);
    write_log_line(k_identity, "second");  // must not throw or crash
    const std::string text = read_all(log_path());
    if (geteuid() != 0) {  // root writes through file permissions
        EXPECT_EQ(text.find("second"), std::string::npos);
    }
    EXPECT_NE(text.find("first"), std::string::npos);
}

TEST_F(LogTest, TimeStampIsUtcMilliseconds) {
    using namespace std::chrono;
    const sys_time<milliseconds> known = sys_days{2026y / 12 / 15} + 8h + 30min + 1s + 234ms;
    EXPECT_EQ(unix_millis(known + 999us), 1797323401234u);
    EXPECT_EQ(unix_millis(system_clock::time_point{} - 5s), 0u);
    EXPECT_EQ(format_log_line(12, "x"), "[12] x\n");
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    const auto before = unix_millis(system_clock::now());
    write_log_line(k_identity, "tz");
    const auto text = read_all(log_path());
    EXPECT_LE(std::stoull(text.substr(1)) - before, 2000u);
    unsetenv("TZ");
    tzset();
}

TEST_F(LogTest, TwoProcessesAppendWithoutLosingOrMixingLines) {
    constexpr int k_lines = 2000;
    const std::string padding(200, 'x');
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < k_lines; ++i) {
                write_log_line(k_identity, "writer" + std::to_string(writer) + " line" +
                                               std::to_string(i) + " " + padding);
            }
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(read_all(log_path()));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        const auto close = line.find("] ");
        ASSERT_TRUE(line.starts_with("[") && close != std::string::npos) << line;
        const std::string message = line.substr(close + 2);
        ASSERT_TRUE(message.starts_with("writer") && message.ends_with(padding)) << line;
        seen.insert(message);
    }
    EXPECT_EQ(seen.size(), 2u * k_lines);
}

}  // namespace
}  // namespace parlivo::diag
