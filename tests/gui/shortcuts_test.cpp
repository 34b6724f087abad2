// Global shortcuts through a real X server: a combination another client holds is reported as
// taken, a registered one reaches its handler when pressed (xdotool sends the keys), and a
// release gives the combination back to other clients.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/shortcuts.hpp"

// Last: Xlib defines macros (None, Bool) that clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace parlivo::shell::gtk {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

int g_grab_errors = 0;
int count_error(Display*, XErrorEvent*) {
    ++g_grab_errors;
    return 0;
}

// Grabs Ctrl+Alt+key on the root window as another program would; answers whether the server
// allowed it.
bool grab(Display* display, KeySym key) {
    g_grab_errors = 0;
    auto* previous = XSetErrorHandler(count_error);
    XGrabKey(display, XKeysymToKeycode(display, key), ControlMask | Mod1Mask,
             DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    return g_grab_errors == 0;
}

void pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

constexpr std::array<GlobalShortcut, 2> k_table{
    {{.action = "start", .key = 'S'}, {.action = "overlay", .key = 'H'}}};

TEST(GlobalShortcuts, TakenRegisteredPressedAndReleased) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
    DisplayPtr other(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    ASSERT_TRUE(grab(other.get(), XK_s));

    GlobalShortcuts shortcuts;
    std::vector<std::string> pressed;
    const auto results =
        shortcuts.set(k_table, [&](std::string_view action) { pressed.emplace_back(action); });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].action, "start");
    EXPECT_EQ(results[0].outcome, ShortcutOutcome::Taken);
    EXPECT_EQ(results[1].action, "overlay");
    EXPECT_EQ(results[1].outcome, ShortcutOutcome::Registered);
    // While we hold it, nobody else gets it.
    EXPECT_FALSE(grab(other.get(), XK_h));

    ASSERT_EQ(std::system("xdotool key ctrl+alt+h"), 0);
    pump_until([&] { return !pressed.empty(); });
    EXPECT_EQ(pressed, std::vector<std::string>{"overlay"});

    shortcuts.set({}, {});
    EXPECT_TRUE(grab(other.get(), XK_h));
}

}  // namespace
}  // namespace parlivo::shell::gtk
