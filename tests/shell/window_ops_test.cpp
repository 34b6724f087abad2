// The page's window operations that place a window, against a backend that records the calls.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recording_window.hpp"
#include "shell/window_ops.hpp"

namespace parlivo::shell {
namespace {

// Hands the same recorder to every caller whatever label is asked for, so "main" and "overlay"
// reach one window and lookup never fails. What a test varies is the monitor list and the
// recorder's own fields.
class OneWindow final : public Windows {
  public:
    RecordingWindow recorder;
    std::vector<MonitorInfo> monitors;

    std::expected<Window*, std::string> window(std::string_view) override { return &recorder; }
    std::vector<WindowSummary> list_windows() const override { return {}; }
    std::optional<MonitorInfo> primary_monitor() const override {
        // The first monitor in the list counts as the primary one; an empty list means none is
        // known.
        return monitors.empty() ? std::nullopt : std::optional(monitors.front());
    }
    std::vector<MonitorInfo> available_monitors() const override { return monitors; }
    std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    std::expected<void, std::string> reveal_item_in_dir(const std::string&) override { return {}; }
};

// Two monitors side by side; the left one has a 40 px panel at the bottom.
const MonitorInfo k_left{.name = "left",
                         .position = {0, 0},
                         .size = {1920, 1080},
                         .scale_factor = 1,
                         .work_position = {0, 0},
                         .work_size = {1920, 1040}};
// Starts where the left monitor ends, so its columns run from 1920 to 3839. With no panel its work
// area is the full 1080 rows, 40 more than on the left.
const MonitorInfo k_right{.name = "right",
                          .position = {1920, 0},
                          .size = {1920, 1080},
                          .scale_factor = 1,
                          .work_position = {1920, 0},
                          .work_size = {1920, 1080}};

// Each operation reads the arguments it declares, so the declaration the page is held to is what
// the operation needs: with all of them it runs, without any one of them it is refused.
TEST(WindowOperations, EachDeclaredArgumentIsRead) {
    // One valid sample per argument name, shared by all operations. The numbers also fit when no
    // monitor is known, which is the state each OneWindow below starts in.
    const std::map<std::string_view, Json> good = {
        {"x", 10},
        {"y", 20},
        {"width", 300},
        {"height", 200},
        {"value", true},
        {"url", "https://example.com/"},
        {"path", std::filesystem::current_path().string()}};
    int with_args = 0;
    for (const auto& operation : allowed_operations()) {
        if (operation.args.empty()) {
            continue;
        }
        ++with_args;
        SCOPED_TRACE(std::string(operation.name));
        Json all = Json::object();
        for (std::string_view name : operation.args) {
            // An operation that declares a new argument name stops the test here until a sample is
            // added above.
            ASSERT_TRUE(good.contains(name)) << "no value for argument " << name;
            all[std::string(name)] = good.at(name);
        }
        OneWindow windows;
        const auto ran = run_page_operation(windows, "main", operation.name, all);
        EXPECT_TRUE(ran) << ran.error();
        for (std::string_view name : operation.args) {
            // Drops one argument at a time from a fresh copy, so each refusal can be put down to
            // that name alone. For x and y this means one run with only y and one with only x.
            Json missing = all;
            missing.erase(std::string(name));
            EXPECT_FALSE(run_page_operation(windows, "main", operation.name, missing))
                << "runs without " << name;
        }
    }
    // Guards against the loop passing because it had nothing to check. Adding or removing an
    // operation with arguments means changing this number.
    EXPECT_EQ(with_args, 5);
}

// Sizes are capped at the work area, and positions are moved to the nearest pixel inside one. With
// both monitors set, 65536 × 65536 becomes 1920 × 1040, and x = 1e6 becomes 3839, the last column
// of the right monitor (1920 + 1920 - 1). Without a monitor the limits are 8192 for a size and 0
// to 8191 for a position. Values that are not finite are refused instead of capped.
TEST(WindowPlacement, SizesAndPositionsAreFiniteAndStayOnAMonitor) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        std::string operation;
        Json args;
        bool monitors_known;
        // The call that reached the window, or the refusal text.
        std::expected<std::pair<double, double>, std::string> expected;
    };
    // The same text covers a width below one pixel, an infinite one, one that is not a number and
    // one given as a string.
    const std::string bad_size = "setSize needs positive numbers width and height";
    const std::string bad_position = "setPosition needs numbers x and y";
    // The row y = 1060 shows that the limit depends on the monitor under the point: at x = 2000 it
    // is kept, since the right work area reaches down to 1079, while at x = 100 it becomes 1039,
    // the last row above the left panel.
    const std::vector<Case> cases = {
        {"an ordinary size",
         "setSize",
         {{"width", 800}, {"height", 600}},
         true,
         std::pair{800.0, 600.0}},
        {"a size over the work area",
         "setSize",
         {{"width", 65536}, {"height", 65536}},
         true,
         std::pair{1920.0, 1040.0}},
        {"a size far beyond any int",
         "setSize",
         {{"width", 1e12}, {"height", 1e300}},
         true,
         std::pair{1920.0, 1040.0}},
        {"no monitor known",
         "setSize",
         {{"width", 1e12}, {"height", 10}},
         false,
         std::pair{8192.0, 10.0}},
        {"a size under one pixel",
         "setSize",
         {{"width", 0.5}, {"height", 10}},
         true,
         std::unexpected(bad_size)},
        {"an infinite size",
         "setSize",
         {{"width", inf}, {"height", 10}},
         true,
         std::unexpected(bad_size)},
        {"a size that is no number",
         "setSize",
         {{"width", nan}, {"height", 10}},
         true,
         std::unexpected(bad_size)},
        {"a size as text",
         "setSize",
         {{"width", "800"}, {"height", 10}},
         true,
         std::unexpected(bad_size)},
        {"an ordinary position",
         "setPosition",
         {{"x", 100}, {"y", 200}},
         true,
         std::pair{100.0, 200.0}},
        {"a position on the other monitor",
         "setPosition",
         {{"x", 2000}, {"y", 1060}},
         true,
         std::pair{2000.0, 1060.0}},
        {"a position on the panel",
         "setPosition",
         {{"x", 100}, {"y", 1060}},
         true,
         std::pair{100.0, 1039.0}},
        {"far to the left and below",
         "setPosition",
         {{"x", -1e12}, {"y", 1e12}},
         true,
         std::pair{0.0, 1039.0}},
        {"far to the right and above",
         "setPosition",
         {{"x", 1e6}, {"y", -5}},
         true,
         std::pair{3839.0, 0.0}},
        {"a position with no monitor known",
         "setPosition",
         {{"x", -1e12}, {"y", 1e12}},
         false,
         std::pair{0.0, 8191.0}},
        {"an infinite position",
         "setPosition",
         {{"x", -inf}, {"y", 0}},
         true,
         std::unexpected(bad_position)},
        {"a position that is no number",
         "setPosition",
         {{"x", 0}, {"y", nan}},
         true,
         std::unexpected(bad_position)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so a size recorded by one case cannot be taken for the
        // result of the next.
        OneWindow windows;
        if (c.monitors_known) {
            windows.monitors = {k_left, k_right};
            // The left monitor is both the window's current one and the primary one, so the size
            // limit of 1920 × 1040 comes from its work area.
            windows.recorder.monitor = k_left;
        }
        const auto result = run_page_operation(windows, "overlay", c.operation, c.args);
        std::optional<std::pair<double, double>> reached;
        // Folds both setters into one pair: width and height for setSize, x and y for setPosition.
        // It stays empty if neither was called.
        if (windows.recorder.size) {
            reached = std::pair{windows.recorder.size->width, windows.recorder.size->height};
        } else if (windows.recorder.position) {
            reached = std::pair{windows.recorder.position->x, windows.recorder.position->y};
        }
        if (c.expected) {
            ASSERT_TRUE(result) << result.error();
            // Also fails when the operation reports success without having touched the window,
            // because an empty optional never equals a pair.
            EXPECT_EQ(reached, *c.expected);
        } else {
            EXPECT_EQ(result, std::unexpected(c.expected.error()));
            // A refusal must come before the window is touched, not after a partial change.
            EXPECT_EQ(reached, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace parlivo::shell
