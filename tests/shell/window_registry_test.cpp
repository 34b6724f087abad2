// The window registry as both desktop shells use it, over a backend whose windows only record:
// which windows are built when, lookup and listing, where page messages and window events go,
// what a destroyed window leaves behind, and what the shell hands on to its tray, shortcuts and
// save dialog.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "recording_window.hpp"
#include "shell/desktop.hpp"

namespace parlivo::shell {
namespace {

// Builds the smallest spec these tests need; only the label and the visibility differ between
// windows.
WindowSpec spec(std::string label, bool visible) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.page = "index.html";
    spec.visible = visible;
    return spec;
}

// Writes each call down as text such as "unlock hidden", so a test can compare item, state and
// order in one go.
class RecordingTray final : public TrayMenu {
  public:
    std::vector<std::string> calls;
    void set_item_shown(std::string_view item_id, TrayItemShown shown) override {
        calls.push_back(std::string(item_id) +
                        (shown == TrayItemShown::Yes ? " shown" : " hidden"));
    }
};

class RecordingKeys final : public ShortcutKeys {
  public:
    // Returns one result per shortcut, in the order given, and drops the handler, so no shortcut
    // ever fires in these tests.
    std::vector<ShortcutResult> set(std::span<const GlobalShortcut> shortcuts,
                                    ShortcutHandler) override {
        std::vector<ShortcutResult> results;
        for (const auto& shortcut : shortcuts) {
            results.push_back({std::string(shortcut.action), ShortcutOutcome::Taken});
        }
        return results;
    }
};

// A desktop shell whose windows record; it fails to build the windows named in `broken`.
class FakeShell final : public DesktopShell {
  public:
    explicit FakeShell(HiddenAtStart hidden) : DesktopShell(hidden) {}

    std::set<std::string> broken;
    // Each build as "label at once" or "label later", in order.
    std::vector<std::string> builds;
    // The first window each time a window is left waiting.
    std::vector<std::string> schedules;
    // Labels only: the window itself is freed when retire_window returns.
    std::vector<std::string> retired;
    // Borrowed pointers; the windows belong to whoever took them from build_window. An entry is
    // not removed when its window is retired, so it must not be followed after that.
    std::map<std::string, RecordingWindow*> built;
    // Null until a build succeeds. Tests call it to play the backend's part in reporting messages,
    // close requests and destroyed windows.
    WindowObserver* observer = nullptr;
    std::unique_ptr<RecordingTray> tray;
    RecordingKeys keys;
    std::vector<std::string> dialog_parents;

    // Does what a backend's timer would do, at a moment the test picks. The strings it returns are
    // the errors of windows that could not be built.
    std::vector<std::string> build_later() { return registry().build_later_windows(); }

    // Runs the task right away on the caller's stack, so tests need no event loop and see its
    // effects as soon as the call returns.
    void post_to_ui(std::function<void()> task) override { task(); }
    void request_exit(int) override {}
    std::optional<MonitorInfo> primary_monitor() const override { return std::nullopt; }
    std::vector<MonitorInfo> available_monitors() const override { return {}; }
    std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    std::expected<void, std::string> reveal_item_in_dir(const std::string&) override { return {}; }
    std::expected<void, std::string> create_tray(TraySpec) override {
        tray = std::make_unique<RecordingTray>();
        return {};
    }
    int run() override { return 0; }

  private:
    std::expected<std::unique_ptr<PageWindow>, std::string> build_window(
        const WindowSpec& spec, WindowStart start, WindowObserver& to) override {
        // Noted before the broken check, so failed attempts count as builds too.
        builds.push_back(spec.label + (start == WindowStart::AtOnce ? " at once" : " later"));
        if (broken.contains(spec.label)) {
            // Leaves before observer and built are set, so a failed build adds no entry there.
            return std::unexpected("no web view for " + spec.label);
        }
        observer = &to;
        auto window = std::make_unique<RecordingWindow>(spec.label);
        // A window built later starts hidden whatever its spec says; one built at once follows the
        // spec.
        window->visible = start == WindowStart::AtOnce && spec.visible;
        built[spec.label] = window.get();
        return window;
    }
    // Only notes the request and starts no timer, so waiting windows stay unbuilt until a test
    // asks for one or calls build_later().
    void schedule_later_windows(PageWindow& first) override { schedules.push_back(first.label()); }
    // Takes ownership, and the window dies at the end of this call. The label is copied out first
    // for that reason.
    void retire_window(std::unique_ptr<PageWindow> window) override {
        retired.push_back(window->label());
    }
    // Null until create_tray has run, which is how the shell can tell that there is no tray yet.
    TrayMenu* tray_menu() override { return tray.get(); }
    ShortcutKeys& shortcut_keys() override { return keys; }
    SaveDialogResult show_save_dialog(PageWindow* parent, const SaveDialogSpec&) override {
        dialog_parents.push_back(parent ? parent->label() : "(none)");
        // A successful result that holds no path, so callers testing for errors see none.
        return std::optional<std::filesystem::path>();
    }
};

// Flattens the listing to strings such as "overlay hidden", so one comparison covers labels,
// visibility and order.
std::vector<std::string> listed(const DesktopShell& shell) {
    std::vector<std::string> out;
    for (const auto& window : shell.list_windows()) {
        out.push_back(window.label + (window.visible ? " shown" : " hidden"));
    }
    return out;
}

TEST(WindowRegistry, HiddenWindowsWaitUntilAskedForOrBuiltLater) {
    FakeShell shell(HiddenAtStart::BuiltLater);
    ASSERT_TRUE(shell.create_window(spec("main", true)));
    ASSERT_TRUE(shell.create_window(spec("overlay", false)));
    ASSERT_TRUE(shell.create_window(spec("third", false)));
    EXPECT_EQ(shell.builds, std::vector<std::string>{"main at once"});
    // Each window left waiting asks for the schedule again, hence "main" twice: once for overlay
    // and once for third.
    EXPECT_EQ(shell.schedules, (std::vector<std::string>{"main", "main"}));
    // Listed from the start; no page to send to yet.
    EXPECT_EQ(listed(shell),
              (std::vector<std::string>{"main shown", "overlay hidden", "third hidden"}));
    EXPECT_EQ(shell.page_labels(), std::vector<std::string>{"main"});
    // Sending to a waiting window fails and does not cause it to be built, unlike looking it up
    // with window().
    EXPECT_FALSE(shell.send_to_page("overlay", "{}"));

    // Asked for: built at once, hidden, and listed once.
    auto overlay = shell.window("overlay");
    ASSERT_TRUE(overlay) << overlay.error();
    EXPECT_EQ(*overlay, shell.built.at("overlay"));
    // A second lookup returns the same window without another build.
    EXPECT_EQ(shell.window("overlay").value(), *overlay);
    EXPECT_EQ(listed(shell),
              (std::vector<std::string>{"main shown", "overlay hidden", "third hidden"}));
    EXPECT_EQ(shell.page_labels(), (std::vector<std::string>{"main", "overlay"}));
    EXPECT_EQ(shell.window("none").error(), "window not found: none");

    // The backend's timer builds the rest.
    EXPECT_TRUE(shell.build_later().empty());
    // The lookup above also shows as "overlay later": the word reflects the start mode passed to
    // build_window, not the moment of the call. Overlay is absent from the timer's work because it
    // already exists.
    EXPECT_EQ(shell.builds,
              (std::vector<std::string>{"main at once", "overlay later", "third later"}));
    EXPECT_EQ(shell.page_labels(), (std::vector<std::string>{"main", "overlay", "third"}));
    // With nothing left waiting, another run builds nothing and reports no errors.
    EXPECT_TRUE(shell.build_later().empty());
    EXPECT_EQ(shell.builds.size(), 3u);
}

TEST(WindowRegistry, TheFirstWindowAndEveryWindowUnderTheOtherPolicyAreBuiltAtOnce) {
    // Started into the tray: the first window is hidden, and still built at once.
    FakeShell later(HiddenAtStart::BuiltLater);
    ASSERT_TRUE(later.create_window(spec("main", false)));
    ASSERT_TRUE(later.create_window(spec("shown", true)));
    EXPECT_EQ(later.builds, (std::vector<std::string>{"main at once", "shown at once"}));
    // Nothing was left waiting, so no schedule was asked for.
    EXPECT_TRUE(later.schedules.empty());

    FakeShell at_once(HiddenAtStart::BuiltAtOnce);
    ASSERT_TRUE(at_once.create_window(spec("main", true)));
    ASSERT_TRUE(at_once.create_window(spec("overlay", false)));
    // Under this policy the hidden overlay gets the same start mode as a visible window, and stays
    // hidden only because its spec says so.
    EXPECT_EQ(at_once.builds, (std::vector<std::string>{"main at once", "overlay at once"}));
    EXPECT_TRUE(at_once.schedules.empty());
    EXPECT_EQ(listed(at_once), (std::vector<std::string>{"main shown", "overlay hidden"}));
}

TEST(WindowRegistry, AWindowThatCannotBeBuiltIsReportedAndNoLongerListed) {
    FakeShell shell(HiddenAtStart::BuiltLater);
    shell.broken = {"first", "overlay", "third"};
    // For a window built at once the caller gets the backend's own error text.
    EXPECT_EQ(shell.create_window(spec("first", true)), std::unexpected("no web view for first"));
    EXPECT_TRUE(shell.list_windows().empty());

    shell.broken.erase("first");
    // The failed attempt left no entry behind, so the same label can be used again.
    ASSERT_TRUE(shell.create_window(spec("first", true)));
    ASSERT_TRUE(shell.create_window(spec("overlay", false)));
    ASSERT_TRUE(shell.create_window(spec("third", false)));
    // A waiting window's failure surfaces at the lookup that triggered the build, again with the
    // bare text.
    EXPECT_EQ(shell.window("overlay").error(), "no web view for overlay");
    // Here there is no caller asking for a particular window, so each error is prefixed with the
    // label it belongs to. Overlay is not tried again, as its failed build already took it off the
    // list.
    EXPECT_EQ(shell.build_later(),
              std::vector<std::string>{"cannot build window third: no web view for third"});
    EXPECT_EQ(listed(shell), std::vector<std::string>{"first shown"});
    EXPECT_EQ(shell.window("overlay").error(), "window not found: overlay");
}

TEST(WindowRegistry, PagesAndWindowsReportWithTheirLabelAndADestroyedWindowGoes) {
    FakeShell shell(HiddenAtStart::BuiltAtOnce);
    std::vector<std::string> messages;
    std::vector<std::string> closes;
    shell.set_page_message_handler([&](std::string_view label, std::string_view text) {
        messages.push_back(std::string(label) + ": " + std::string(text));
    });
    shell.set_window_event_hook([&](std::string_view label, WindowEvent& event) {
        closes.push_back(std::string(label));
        // The hook answers through the event it is given by reference: closing main is held back,
        // closing overlay goes ahead.
        event.prevent_default = label == "main";
    });
    ASSERT_TRUE(shell.create_window(spec("main", true)));
    ASSERT_TRUE(shell.create_window(spec("overlay", false)));
    // Valid only after a window was built; before that the pointer is null.
    WindowObserver& observer = *shell.observer;

    observer.on_page_message("overlay", R"({"event":"overlay:ready"})");
    EXPECT_EQ(messages, std::vector<std::string>{R"(overlay: {"event":"overlay:ready"})"});
    WindowEvent close_main{WindowEventKind::CloseRequested};
    observer.on_window_event("main", close_main);
    WindowEvent close_overlay{WindowEventKind::CloseRequested};
    observer.on_window_event("overlay", close_overlay);
    EXPECT_TRUE(close_main.prevent_default);
    EXPECT_FALSE(close_overlay.prevent_default);
    EXPECT_EQ(closes, (std::vector<std::string>{"main", "overlay"}));

    EXPECT_TRUE(shell.send_to_page("overlay", "one"));
    // The registry passes the window's own refusal on to the caller, even though main is still
    // listed.
    shell.built.at("main")->has_page = false;
    EXPECT_FALSE(shell.send_to_page("main", "two"));
    EXPECT_EQ(shell.built.at("overlay")->sent, std::vector<std::string>{"one"});

    // Gone from the list; the backend gets it to free.
    observer.on_window_destroyed(*shell.built.at("overlay"));
    EXPECT_EQ(shell.retired, std::vector<std::string>{"overlay"});
    EXPECT_EQ(shell.page_labels(), std::vector<std::string>{"main"});
    EXPECT_FALSE(shell.send_to_page("overlay", "three"));
    EXPECT_EQ(shell.window("overlay").error(), "window not found: overlay");
}

TEST(DesktopShell, TheTrayShortcutsAndSaveDialogGetTheCallsTheBackendsShare) {
    FakeShell shell(HiddenAtStart::BuiltLater);
    ASSERT_TRUE(shell.create_window(spec("main", true)));
    ASSERT_TRUE(shell.create_window(spec("overlay", false)));

    // Before there is a tray nothing is shown or hidden.
    shell.set_tray_item_shown("unlock", TrayItemShown::Yes);
    ASSERT_TRUE(shell.create_tray({}));
    shell.set_tray_item_shown("unlock", TrayItemShown::No);
    // The call made before the tray existed is dropped, not replayed: just the later "unlock
    // hidden" arrives.
    EXPECT_EQ(shell.tray->calls, std::vector<std::string>{"unlock hidden"});

    const GlobalShortcut keys[] = {{"toggle", 'S'}};
    const auto results = shell.set_global_shortcuts(keys, {});
    ASSERT_EQ(results.size(), 1u);
    // The outcome is what RecordingKeys returned, passed through unchanged.
    EXPECT_EQ(results[0].outcome, ShortcutOutcome::Taken);

    // The parent the request names; a waiting or unknown window is no parent and is not built.
    for (const char* parent : {"main", "overlay", "", "none"}) {
        ASSERT_TRUE(shell.choose_save_path({.title = "t",
                                            .suggested_name = "a.srt",
                                            .type_name = "SRT",
                                            .extension = "srt",
                                            .parent = parent}));
    }
    EXPECT_EQ(shell.dialog_parents,
              (std::vector<std::string>{"main", "(none)", "(none)", "(none)"}));
    // Naming overlay as parent must not build it, whereas window("overlay") would.
    EXPECT_EQ(shell.builds, std::vector<std::string>{"main at once"});
}

}  // namespace
}  // namespace parlivo::shell
