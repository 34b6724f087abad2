// The shell builds a window that is hidden at start a while after the first page has loaded, not
// beside it: listed from the start, built at once when anything asks for it, else on its own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.hpp"

namespace parlivo::shell {
namespace {

WindowSpec spec(std::string_view label, std::string_view page, bool visible) {
    WindowSpec spec;
    spec.label = label;
    spec.page = page;
    spec.title = label;
    spec.width = 400;
    spec.height = 200;
    spec.visible = visible;
    spec.focused = false;
    return spec;
}

std::vector<std::string> listed(const DesktopShell& shell) {
    std::vector<std::string> out;
    for (const auto& window : shell.list_windows()) {
        out.push_back(window.label + (window.visible ? " shown" : " hidden"));
    }
    return out;
}

// Runs the main loop until `done` or the time is up; answers `done`.
template <class Done>
bool run_until(Done done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return done();
}

class LaterWindows : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/later-windows-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        setenv("XDG_DATA_HOME", folder, 1);
        auto made = make_desktop_shell({});
        ASSERT_TRUE(made) << made.error();
        s_shell = made->release();
    }
    static DesktopShell* s_shell;
};
DesktopShell* LaterWindows::s_shell = nullptr;

TEST_F(LaterWindows, ListedAtOnceBuiltWhenAskedForOrOnItsOwnAfterTheFirstLoad) {
    DesktopShell& shell = *s_shell;
    ASSERT_TRUE(shell.create_window(spec("main", "index.html", true)));
    ASSERT_TRUE(shell.create_window(spec("overlay", "index.html?overlay=1", false)));
    ASSERT_TRUE(shell.create_window(spec("third", "index.html", false)));
    // Not built yet: no page to send to, but listed as hidden.
    EXPECT_EQ(shell.page_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(listed(shell),
              (std::vector<std::string>{"main shown", "overlay hidden", "third hidden"}));

    // Asked for: built at once, listed once, its page loading.
    auto overlay = shell.window("overlay");
    ASSERT_TRUE(overlay) << overlay.error();
    EXPECT_FALSE((*overlay)->is_visible());
    EXPECT_EQ(shell.page_labels(), (std::vector<std::string>{"main", "overlay"}));
    EXPECT_EQ(listed(shell),
              (std::vector<std::string>{"main shown", "overlay hidden", "third hidden"}));
    EXPECT_EQ(shell.window("overlay").value(), *overlay);
    EXPECT_EQ(shell.window("none").error(), "window not found: none");

    // Never asked for: built once the first page has loaded and a while has passed.
    EXPECT_TRUE(
        run_until([&] { return shell.page_labels().size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(shell.page_labels(), (std::vector<std::string>{"main", "overlay", "third"}));
    EXPECT_EQ(listed(shell),
              (std::vector<std::string>{"main shown", "overlay hidden", "third hidden"}));
}

}  // namespace
}  // namespace parlivo::shell
