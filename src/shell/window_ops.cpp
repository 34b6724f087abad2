/*
 * Turns a page's request, an operation name with JSON arguments, into a call on the window backend
 * and its outcome into JSON or an error text. Six application names are answered from constants;
 * the other names are looked up in one table whose rows hold a step for the registry, for one
 * window, or for placing a window. Steps read arguments through typed readers that give nothing
 * for a missing or wrongly typed member, so a bad request ends in an error before the backend
 * acts. Positions and sizes are also clamped to monitor work areas on the way. The same table
 * decides which names are allowed, listed and run.
 */
#include "shell/window_ops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "base/identity.hpp"

namespace parlivo::shell {

namespace {

using Result = std::expected<Json, std::string>;

// The tests run in this order because contains and at need an object, and at throws for an absent
// key. A numeric string such as "12" gives nothing; integers are accepted and converted to double.
std::optional<double> number_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_number()) {
        return std::nullopt;
    }
    const double value = args.at(key).get<double>();
    // NaN would slip through the later checks: it is not less than 1, and std::clamp hands it back
    // unchanged because both its comparisons are false.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Nothing is coerced: 1, "true" and null all give nothing, which the caller reports as an error
// rather than reading it as false.
std::optional<bool> bool_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_boolean()) {
        return std::nullopt;
    }
    return args.at(key).get<bool>();
}

// An empty string passes here; the scheme and absolute-path tests of the two callers then refuse
// it.
std::optional<std::string> string_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_string()) {
        return std::nullopt;
    }
    return args.at(key).get<std::string>();
}

Json to_json(Point point) {
    return Json{{"x", point.x}, {"y", point.y}};
}

Json to_json(Size size) {
    return Json{{"width", size.width}, {"height", size.height}};
}

// Carries a backend error through unchanged and converts a value by overload, so T must be a type
// for which a to_json is visible, such as Point or Size.
template <class T>
Result answer(const std::expected<T, std::string>& value) {
    if (!value) {
        return std::unexpected(value.error());
    }
    return to_json(*value);
}

// A successful action answers JSON null, which keeps it apart from an error, held in the
// unexpected side of Result.
Result done() {
    return Json();
}

// An operation on one window, after the window has been found.
using WindowStep = std::function<Result(Window&, const Json& args)>;
// An operation that needs no window (the registry, monitors, the URL opener).
using GlobalStep = std::function<Result(Windows&, const Json& args)>;

// An operation that places one window and needs to know the monitors.
using PlacementStep = std::function<Result(Windows&, Window&, const Json& args)>;

// A row sets exactly one of the three steps. run_page_operation tests global, then placement, and
// calls on_window without a test, so a row with no step at all would throw std::bad_function_call.
// The args list does not check anything at run time; it is what allowed_operations reports, so
// keep it in line with what the step reads.
struct Operation {
    std::string_view name;
    WindowStep on_window;
    GlobalStep global;
    PlacementStep placement = {};
    // The members of the page's argument object that the step reads.
    std::vector<std::string_view> args = {};
};

// Where windows may go, in physical pixels; right and bottom are outside.
struct Area {
    double left;
    double top;
    double right;
    double bottom;
};

// With no monitor known: a screen larger than any usual one, small enough for the web view.
constexpr Area k_fallback_area{0, 0, 8192, 8192};

// The result is at least 1 wide and 1 high with finite edges. Both clamp functions depend on this,
// since std::clamp is undefined when its upper bound lies below its lower one.
Area work_area(const MonitorInfo& monitor) {
    // A backend that could not read the work area gives the whole monitor.
    const Point origin = monitor.work_size.width >= 1 && monitor.work_size.height >= 1
                             ? monitor.work_position
                             : monitor.position;
    // Uses the same condition as the origin above, so that position and size come from the same
    // rectangle and a work origin is not combined with the full monitor size.
    const Size size = monitor.work_size.width >= 1 && monitor.work_size.height >= 1
                          ? monitor.work_size
                          : monitor.size;
    const Area area{origin.x, origin.y, origin.x + size.width, origin.y + size.height};
    // Tested on the computed edges, not the inputs, so that an overflow in the additions is caught
    // too.
    const bool usable = std::isfinite(area.left) && std::isfinite(area.top) &&
                        std::isfinite(area.right) && std::isfinite(area.bottom) &&
                        area.right - area.left >= 1 && area.bottom - area.top >= 1;
    return usable ? area : k_fallback_area;
}

// A window's top-left corner goes onto the nearest work area of any monitor: a window may be
// sent to another monitor, never off every one.
Point clamp_position(Point position, const std::vector<MonitorInfo>& monitors) {
    std::vector<Area> areas;
    areas.reserve(monitors.size());
    for (const auto& monitor : monitors) {
        areas.push_back(work_area(monitor));
    }
    // Without at least one area the loop below would not run and each position would become 0,0.
    if (areas.empty()) {
        areas.push_back(k_fallback_area);
    }
    Point best{};
    double best_distance = std::numeric_limits<double>::infinity();
    for (const Area& area : areas) {
        // The right and bottom edges are outside, hence the minus 1. With one area of 1920 by 1040
        // at 0,0, the position 2500,500 becomes 1919,500, at a distance of 581. If a second area
        // spans x from 1920 to 3840, the point is already inside it, the distance is 0 and the
        // position stays as asked.
        const Point inside{std::clamp(position.x, area.left, area.right - 1),
                           std::clamp(position.y, area.top, area.bottom - 1)};
        const double distance = std::hypot(inside.x - position.x, inside.y - position.y);
        // Strictly less, so on a tie the monitor listed first wins.
        if (distance < best_distance) {
            best = inside;
            best_distance = distance;
        }
    }
    return best;
}

// A size is at most the work area of the window's monitor.
Size clamp_size(Size size, const std::optional<MonitorInfo>& monitor) {
    // On a work area of 1920 by 1040, a request for 3000 by 500 becomes 1920 by 500: each side is
    // limited on its own and the proportions are not kept.
    const Area area = monitor ? work_area(*monitor) : k_fallback_area;
    return {std::clamp(size.width, 1.0, area.right - area.left),
            std::clamp(size.height, 1.0, area.bottom - area.top)};
}

// This is the scheme check that Windows::open_url relies on. The comparison is case-sensitive and
// looks at the start of the string alone.
Result open_url(Windows& windows, const Json& args) {
    auto url = string_arg(args, "url");
    if (!url) {
        return std::unexpected(std::string("openUrl needs a string url"));
    }
    // Only addresses a browser or mail program opens: never a program or a local file.
    if (!url->starts_with("https://") && !url->starts_with("http://") &&
        !url->starts_with("mailto:")) {
        return std::unexpected("only web and mail addresses can be opened: " + *url);
    }
    if (auto opened = windows.open_url(*url); !opened) {
        return std::unexpected(opened.error());
    }
    return done();
}

Result reveal_item_in_dir(Windows& windows, const Json& args) {
    auto path = string_arg(args, "path");
    if (!path) {
        return std::unexpected(std::string("revealItemInDir needs a string path"));
    }
    // A test of the path's form, without touching the disk; whether the item exists is left to the
    // backend, whose error is passed on.
    if (!std::filesystem::path(*path).is_absolute()) {
        return std::unexpected("not an absolute path: " + *path);
    }
    if (auto shown = windows.reveal_item_in_dir(*path); !shown) {
        return std::unexpected(shown.error());
    }
    return done();
}

Result list_monitors(Windows& windows) {
    // Starts as an array so that no monitors gives an empty list, where a default Json would give
    // null.
    Json list = Json::array();
    for (const auto& monitor : windows.available_monitors()) {
        list.push_back(to_json(monitor));
    }
    return list;
}

// No monitor is a valid answer, null, and not an error.
Result optional_monitor(const std::optional<MonitorInfo>& monitor) {
    return monitor ? to_json(*monitor) : Json();
}

// Makes a step from a Window method that takes and returns nothing. The call through the member
// pointer is still virtual, so the backend's override runs. Such methods cannot report failure, so
// the page gets null in any case.
template <void (Window::*Action)()>
WindowStep action() {
    return [](Window& window, const Json&) {
        (window.*Action)();
        return done();
    };
}

// The same for const yes-or-no methods, with the result sent as a JSON boolean.
template <bool (Window::*Query)() const>
WindowStep query() {
    return [](Window& window, const Json&) { return Result(Json((window.*Query)())); };
}

// The value is captured by copy because the step outlives this call.
WindowStep constant(bool value) {
    return [value](Window&, const Json&) { return Result(Json(value)); };
}

// Built on the first call and kept until the program ends, so pointers from find_operation stay
// valid. The array size must equal the number of rows: more rows do not compile, while fewer leave
// a row with an empty name and no step, which an empty operation name would then match.
const std::array<Operation, 37>& operations() {
    static const std::array<Operation, 37> table{{
        // The registry, monitors and the URL opener.
        {"listWindows",
         {},
         [](Windows& windows, const Json&) -> Result {
             Json list = Json::array();
             for (const auto& summary : windows.list_windows()) {
                 list.push_back({{"label", summary.label}, {"visible", summary.visible}});
             }
             return list;
         }},
        {"primaryMonitor",
         {},
         [](Windows& windows, const Json&) { return optional_monitor(windows.primary_monitor()); }},
        {"availableMonitors",
         {},
         [](Windows& windows, const Json&) { return list_monitors(windows); }},
        {"openUrl", {}, open_url, {}, {"url"}},
        {"revealItemInDir", {}, reveal_item_in_dir, {}, {"path"}},
        // One window, read only.
        {"scaleFactor",
         [](Window& window, const Json&) { return Result(Json(window.scale_factor())); },
         {}},
        {"innerPosition",
         [](Window& window, const Json&) { return answer(window.inner_position()); },
         {}},
        {"outerPosition",
         [](Window& window, const Json&) { return answer(window.outer_position()); },
         {}},
        {"innerSize", [](Window& window, const Json&) { return answer(window.inner_size()); }, {}},
        {"outerSize", [](Window& window, const Json&) { return answer(window.outer_size()); }, {}},
        {"currentMonitor",
         [](Window& window, const Json&) { return optional_monitor(window.current_monitor()); },
         {}},
        {"isVisible", query<&Window::is_visible>(), {}},
        {"isMinimized", query<&Window::is_minimized>(), {}},
        {"isMaximized", query<&Window::is_maximized>(), {}},
        {"isFocused", query<&Window::is_focused>(), {}},
        {"isDecorated", query<&Window::is_decorated>(), {}},
        {"isResizable", query<&Window::is_resizable>(), {}},
        {"isAlwaysOnTop", query<&Window::is_always_on_top>(), {}},
        // Our windows are never full-screen and always offer these actions.
        {"isFullscreen", constant(false), {}},
        {"isMaximizable", constant(true), {}},
        {"isMinimizable", constant(true), {}},
        {"isClosable", constant(true), {}},
        {"isEnabled", constant(true), {}},
        {"title", [](Window& window, const Json&) { return Result(Json(window.title())); }, {}},
        // One window, actions.
        {"show", action<&Window::show>(), {}},
        {"hide", action<&Window::hide>(), {}},
        {"close", action<&Window::close>(), {}},
        {"minimize", action<&Window::minimize>(), {}},
        {"toggleMaximize", action<&Window::toggle_maximize>(), {}},
        {"internalToggleMaximize", action<&Window::toggle_maximize>(), {}},
        {"setFocus", action<&Window::focus>(), {}},
        {"center", action<&Window::center>(), {}},
        {"toggleDevtools", action<&Window::toggle_devtools>(), {}},
        {"startDragging",
         [](Window& window, const Json&) -> Result {
             // Unlike the plain actions, starting a drag can fail, so the error text is passed to
             // the page.
             if (auto started = window.start_dragging(); !started) {
                 return std::unexpected(started.error());
             }
             return done();
         },
         {}},
        {"setPosition",
         {},
         {},
         [](Windows& windows, Window& window, const Json& args) -> Result {
             auto x = number_arg(args, "x");
             auto y = number_arg(args, "y");
             // Both coordinates are required; one alone does not move the window along a single
             // axis.
             if (!x || !y) {
                 return std::unexpected(std::string("setPosition needs numbers x and y"));
             }
             // Clamped against all monitors, which is why this step takes the registry as well as
             // the window.
             window.set_position(clamp_position({*x, *y}, windows.available_monitors()));
             return done();
         },
         {"x", "y"}},
        {"setSize",
         {},
         {},
         [](Windows&, Window& window, const Json& args) -> Result {
             auto w = number_arg(args, "width");
             auto h = number_arg(args, "height");
             // The null tests come first so that the values are dereferenced only when present. A
             // size of 0.5 is refused here rather than raised to 1 by clamp_size.
             if (!w || !h || *w < 1 || *h < 1) {
                 return std::unexpected(
                     std::string("setSize needs positive numbers width and height"));
             }
             // Limited by the monitor the window is on now, not by the largest one available.
             window.set_size(clamp_size({*w, *h}, window.current_monitor()));
             return done();
         },
         {"width", "height"}},
        {"setDecorations",
         [](Window& window, const Json& args) -> Result {
             auto value = bool_arg(args, "value");
             if (!value) {
                 return std::unexpected(std::string("setDecorations needs a boolean value"));
             }
             window.set_decorations(*value);
             return done();
         },
         {},
         {},
         {"value"}},
    }};
    return table;
}

// A linear search with exact, case-sensitive matching; with a duplicate name the first row would
// win.
const Operation* find_operation(std::string_view name) {
    for (const auto& operation : operations()) {
        if (operation.name == name) {
            return &operation;
        }
    }
    return nullptr;
}

// Must match the names that application_operation answers. A name added here alone would be
// allowed and listed, yet refused when run.
constexpr std::array<std::string_view, 6> k_application_operations = {
    "appName",    "appVersion",  "shellVersion",
    "identifier", "packageType", "supportsMultipleWindows"};

}  // namespace

// Covers the name alone; arguments and the window label are checked when the operation runs.
bool operation_allowed(std::string_view operation) {
    for (std::string_view name : k_application_operations) {
        if (name == operation) {
            return true;
        }
    }
    return find_operation(operation) != nullptr;
}

std::string operation_refused_error(std::string_view operation) {
    return "operation " + std::string(operation) + " not allowed";
}

// Application names come first with no arguments, then the table rows in their order.
std::vector<OperationShape> allowed_operations() {
    std::vector<OperationShape> shapes;
    shapes.reserve(k_application_operations.size() + operations().size());
    for (std::string_view name : k_application_operations) {
        shapes.push_back({name, {}});
    }
    for (const auto& operation : operations()) {
        shapes.push_back({operation.name, operation.args});
    }
    return shapes;
}

// Nothing means "not an application operation", which lets run_page_operation go on to the table.
std::optional<Json> application_operation(std::string_view operation) {
    if (operation == "appName") {
        return Json(std::string(k_identity.product_name));
    }
    if (operation == "appVersion" || operation == "shellVersion") {
        return Json(std::string(k_identity.version));
    }
    if (operation == "identifier") {
        return Json(std::string(k_identity.identifier));
    }
    if (operation == "packageType") {
        return Json(std::string(k_identity.package_name));
    }
    if (operation == "supportsMultipleWindows") {
        return Json(true);
    }
    return std::nullopt;
}

// The steps go from least to most needed: constants, then registry operations, then those on a
// window. The label is therefore looked up late, and listWindows or openUrl works even when no
// window has that label.
std::expected<Json, std::string> run_page_operation(Windows& windows, std::string_view label,
                                                    std::string_view name, const Json& args) {
    if (auto value = application_operation(name)) {
        return *value;
    }
    const Operation* operation = find_operation(name);
    // Checked again here, so an unknown name is refused even if the caller did not ask
    // operation_allowed first.
    if (operation == nullptr) {
        return std::unexpected(operation_refused_error(name));
    }
    if (operation->global) {
        return operation->global(windows, args);
    }
    auto window = windows.window(label);
    if (!window) {
        return std::unexpected(window.error());
    }
    if (operation->placement) {
        return operation->placement(windows, **window, args);
    }
    return operation->on_window(**window, args);
}

// Reports the monitor as the backend gave it: an unreadable work area appears here with its raw
// values, without the replacement that work_area makes for clamping.
Json to_json(const MonitorInfo& monitor) {
    return Json{
        {"name", monitor.name},
        {"position", {{"x", monitor.position.x}, {"y", monitor.position.y}}},
        {"size", {{"width", monitor.size.width}, {"height", monitor.size.height}}},
        {"scaleFactor", monitor.scale_factor},
        {"workArea",
         {{"position", {{"x", monitor.work_position.x}, {"y", monitor.work_position.y}}},
          {"size", {{"width", monitor.work_size.width}, {"height", monitor.work_size.height}}}}}};
}

}  // namespace parlivo::shell
