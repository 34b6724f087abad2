#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gobject.hpp"
#include "shell/desktop.hpp"

namespace parlivo::shell::gtk {

// Called with the text of each bridge message from a page of the app's origin.
using PageTextSink = std::function<void(std::string_view text)>;

enum class Background { Opaque, Transparent };

// The web view of one window: the page, its bridge messages and the inspector.
class PageView {
  public:
    PageView(platform::GObjectPtr<WebKitWebView> view, PageTextSink on_message);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }
    // Loads a page of the app's origin, e.g. "index.html?overlay=1".
    void load(std::string_view page);
    // Hands one bridge message to the page's script.
    void send(const std::string& message);
    void show_inspector();

  private:
    friend class WebViews;
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);

    platform::GObjectPtr<WebKitWebView> m_view;
    PageTextSink m_on_message;
    std::vector<platform::SignalConnection> m_connections;
};

// The one web context of the process (storage in the per-user data folder, the app's scheme,
// automation in test builds) and the views made from it.
class WebViews {
  public:
    // `on_automation_end` runs when WebDriver closes a view to end its session.
    static std::expected<std::unique_ptr<WebViews>, std::string> create(
        const ShellOptions& options, std::function<void()> on_automation_end);
    WebViews(const WebViews&) = delete;
    WebViews& operator=(const WebViews&) = delete;

    // A view whose page learns its window's label before any of its scripts run. Views after
    // the first are related to it and share its web process.
    std::unique_ptr<PageView> create_view(const std::string& label, Background background,
                                          PageTextSink on_message);

  private:
    WebViews(const ShellOptions& options, std::function<void()> on_automation_end);
    void allow_automation();

    ShellOptions m_options;
    std::function<void()> m_on_automation_end;
    platform::GObjectPtr<WebKitWebContext> m_context;
    WebKitWebView* m_first_view = nullptr;  // owned by its window
    bool m_automation_view_handed_out = false;
    std::vector<platform::SignalConnection> m_connections;
};

}  // namespace parlivo::shell::gtk
