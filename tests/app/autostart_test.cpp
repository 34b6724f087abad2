// The start-up entry is written, read back and removed through the system itself: a file under
// a private XDG_CONFIG_HOME on Linux, the Run key of the test prefix's registry under Wine.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/autostart.hpp"

namespace parlivo::app {
namespace {

// A product of its own, so a run never touches the entry of an installed copy.
constexpr Identity k_test_identity{
    .product_name = "ParlivoAutostartTest",
    .version = "0",
    .identifier = "com.parlivo.autostart-test",
    .package_name = "parlivo-autostart-test",
    .description = "test",
    .author = "test",
};

#ifndef _WIN32
namespace fs = std::filesystem;

class Autostart : public testing::Test {
  protected:
    void SetUp() override {
        m_config = fs::temp_directory_path() / ("parlivo-autostart-" + std::to_string(::getpid()));
        fs::remove_all(m_config);
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1), 0);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_config);
    }
    fs::path entry() const { return m_config / "autostart" / "com.parlivo.autostart-test.desktop"; }

    fs::path m_config;
};

TEST_F(Autostart, EntryStartsTheRunningProgramInTheTray) {
    ASSERT_TRUE(write_autostart(k_test_identity));
    std::ifstream file(entry());
    std::stringstream text;
    text << file.rdbuf();
    const std::string executable = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nExec=" + executable + " --autostart\n"), std::string::npos)
        << text.str();
}

TEST_F(Autostart, AnEntrySwitchedOffByTheDesktopReadsAsOff) {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry())
        << "[Desktop Entry]\nExec=/x --autostart\nX-GNOME-Autostart-enabled=false\n";
    auto read = read_autostart(k_test_identity);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(*read);
}

TEST_F(Autostart, HomeIsTheFallbackWhenXdgConfigHomeIsRelative) {
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "relative/config", 1), 0);
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    ASSERT_EQ(::setenv("HOME", m_config.c_str(), 1), 0);
    ASSERT_TRUE(write_autostart(k_test_identity));
    EXPECT_TRUE(fs::exists(m_config / ".config" / "autostart" / entry().filename()));
    ::setenv("HOME", saved.c_str(), 1);
}
#else
class Autostart : public testing::Test {
  protected:
    void TearDown() override { (void)remove_autostart(k_test_identity); }
};
#endif

TEST_F(Autostart, WrittenReadBackAndRemoved) {
    auto before = read_autostart(k_test_identity);
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(*before);

    ASSERT_TRUE(write_autostart(k_test_identity));
    auto command = autostart_command_line();
    ASSERT_TRUE(command) << command.error();
    EXPECT_TRUE(command->ends_with(" --autostart"));
    auto written = read_autostart(k_test_identity);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, *command);

    // Writing again replaces the entry rather than adding a second one.
    ASSERT_TRUE(write_autostart(k_test_identity));
    ASSERT_TRUE(remove_autostart(k_test_identity));
    auto removed = read_autostart(k_test_identity);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(*removed);
    // Removing what is not there is no error.
    EXPECT_TRUE(remove_autostart(k_test_identity));
}

}  // namespace
}  // namespace parlivo::app
