/*
 * Implements the PageWindow interface in memory, so shell code can be driven by a test without a
 * desktop or a web view. Position, size and page messages that reach the window land in public
 * fields, which the test reads back directly. The same openness works the other way: setting
 * has_page, visible or monitor steers what the window answers. The remaining commands are no-ops
 * and the remaining queries return fixed values.
 */
#pragma once

// A window that does nothing on its own: it remembers where it was placed and what its page was
// sent, and answers what the test set.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/window_registry.hpp"

namespace parlivo::shell {

class RecordingWindow final : public PageWindow {
  public:
    RecordingWindow() = default;
    explicit RecordingWindow(std::string label) : m_label(std::move(label)) {}

    std::optional<MonitorInfo> monitor;
    // Empty until set_position runs, so a test can tell a refused call from a move to 0, 0.
    // outer_position() does not read it back.
    std::optional<Point> position;
    std::optional<Size> size;
    bool visible = true;
    // Set to false to make send_to_page refuse.
    bool has_page = true;
    std::vector<std::string> sent;

    const std::string& label() const override { return m_label; }
    // A refused message is not recorded, so sent holds just the accepted ones, in order.
    bool send_to_page(const std::string& message) override {
        if (has_page) {
            sent.push_back(message);
        }
        return has_page;
    }

    void show() override { visible = true; }
    void hide() override { visible = false; }
    void focus() override {}
    void minimize() override {}
    void unminimize() override {}
    void toggle_maximize() override {}
    void close() override {}
    void center() override {}
    // Empty braces make a successful expected, not an error.
    std::expected<void, std::string> start_dragging() override { return {}; }
    void set_position(Point p) override { position = p; }
    void set_size(Size s) override { size = s; }
    void set_decorations(bool) override {}
    void set_always_on_top(bool) override {}
    void set_click_through(ClickThrough) override {}
    void toggle_devtools() override {}
    std::expected<Point, std::string> outer_position() const override { return Point{}; }
    std::expected<Point, std::string> inner_position() const override { return Point{}; }
    std::expected<Size, std::string> outer_size() const override { return Size{}; }
    std::expected<Size, std::string> inner_size() const override { return Size{}; }
    double scale_factor() const override { return 1; }
    std::optional<MonitorInfo> current_monitor() const override { return monitor; }
    bool is_visible() const override { return visible; }
    bool is_minimized() const override { return false; }
    bool is_maximized() const override { return false; }
    bool is_focused() const override { return false; }
    bool is_decorated() const override { return true; }
    bool is_resizable() const override { return true; }
    bool is_always_on_top() const override { return false; }
    std::string title() const override { return "t"; }

  private:
    std::string m_label = "window";
};

}  // namespace parlivo::shell
