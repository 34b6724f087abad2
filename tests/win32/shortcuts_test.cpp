// RegisterHotKey through the shell's shortcut owner: a combination another window holds is
// reported as taken, WM_HOTKEY's id leads to the right action, and a release frees the keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/handle.hpp"
#include "shell/win32/shortcuts.hpp"

namespace parlivo::shell::win32 {
namespace {

platform::WindowHandle message_window() {
    return platform::WindowHandle(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                                  nullptr, GetModuleHandleW(nullptr), nullptr));
}

constexpr GlobalShortcut k_table[] = {{.action = "start", .key = 'S'},
                                      {.action = "overlay", .key = 'H'}};

TEST(Win32GlobalShortcuts, TakenByAnotherWindowUntilReleased) {
    auto first_window = message_window();
    auto second_window = message_window();
    ASSERT_TRUE(first_window);
    ASSERT_TRUE(second_window);

    GlobalShortcuts first;
    first.attach(first_window.get());
    std::vector<std::string> pressed;
    auto results =
        first.set(k_table, [&](std::string_view action) { pressed.emplace_back(action); });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].outcome, ShortcutOutcome::Registered);
    EXPECT_EQ(results[1].outcome, ShortcutOutcome::Registered);
    // The ids follow the table's order; an unknown id is ignored.
    first.on_hotkey(2);
    first.on_hotkey(7);
    EXPECT_EQ(pressed, std::vector<std::string>{"overlay"});

    GlobalShortcuts second;
    second.attach(second_window.get());
    results = second.set(k_table, {});
    EXPECT_EQ(results[0].outcome, ShortcutOutcome::Taken);
    EXPECT_EQ(results[1].outcome, ShortcutOutcome::Taken);

    first.release();
    results = second.set(k_table, {});
    EXPECT_EQ(results[0].outcome, ShortcutOutcome::Registered);
    EXPECT_EQ(results[1].outcome, ShortcutOutcome::Registered);
    second.release();
}

}  // namespace
}  // namespace parlivo::shell::win32
