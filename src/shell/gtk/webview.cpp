#include "shell/gtk/webview.hpp"

#include "base/identity.hpp"
#include "base/json.hpp"
#include "diag/log.hpp"
#include "diag/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/opener.hpp"
#include "shell/gtk/scheme.hpp"
#include "shell/resources.hpp"

namespace parlivo::shell::gtk {

using platform::connect_signal;
using platform::FreePtr;
using platform::GCharPtr;
using platform::GObjectPtr;

namespace {

constexpr const char* k_message_handler = "parlivo";

using UserScriptPtr = FreePtr<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoPtr = FreePtr<WebKitApplicationInfo, webkit_application_info_unref>;

// Navigation stays on the app's origin; web addresses open in the default browser.
// The context menu keeps what edits or copies; the browser's items (back, forward, reload,
// open in a new window, download, inspect) are left out.
bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            return true;
        default:
            return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    for (guint i = webkit_context_menu_get_n_items(menu); i > 0; --i) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i - 1);
        if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    // No separator at either end or twice in a row.
    bool previous_separator = true;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        const bool separator = webkit_context_menu_item_is_separator(item);
        const bool last = i + 1 == webkit_context_menu_get_n_items(menu);
        if (separator && (previous_separator || last)) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        previous_separator = separator;
        ++i;
    }
    // Nothing left: no menu at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        return FALSE;
    }
    if (uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://")) &&
        webkit_navigation_action_is_user_gesture(action)) {
        if (auto opened = open_url(uri); !opened) {
            diag::write_log_line(k_identity, opened.error());
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A scrolled box of the page (the history, the transcripts) scrolls with the rest of the page
// instead of on a layer of its own: with its own layer, every small change elsewhere on the page
// (the level meter, a partial sentence) composited the whole scrolled content again (what that
// cost: docs/architecture.md, "Keeping it lean").
void scroll_overflow_on_main_thread(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "AsyncOverflowScrolling") {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

PageView::PageView(GObjectPtr<WebKitWebView> view, PageTextSink on_message)
    : m_view(std::move(view)), m_on_message(std::move(on_message)) {}

void PageView::load(std::string_view page) {
    webkit_web_view_load_uri(m_view.get(), page_uri(page).c_str());
}

void PageView::send(const std::string& message) {
    // A call of a dotted name with one literal: the web process reads it with its JSON reader
    // instead of compiling a script per message (audio frames come 17 times a second), as long
    // as developer extras are off (see show_inspector).
    const std::string script = page_script(message);
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void PageView::show_inspector() {
    // Off until someone asks for the inspector: with developer extras on, WebKit compiles every
    // script the host sends (an audio frame 17 times a second) as a program of its own, instead
    // of reading `__parlivoBridge.receive(...)` with its JSON reader.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_view.get()), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(m_view.get()));
}

void PageView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
    auto* self = static_cast<PageView*>(data);
    // Only the app's own pages may use the bridge.
    if (!is_app_uri(webkit_web_view_get_uri(self->m_view.get()))) {
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        return;
    }
    const GCharPtr text(jsc_value_to_string(value));
    // A copy: the message may close the window and with it this view.
    const PageTextSink sink = self->m_on_message;
    sink(text.get());
}

WebViews::WebViews(const ShellOptions& options, std::function<void()> on_automation_end)
    : m_options(options), m_on_automation_end(std::move(on_automation_end)) {}

std::expected<std::unique_ptr<WebViews>, std::string> WebViews::create(
    const ShellOptions& options, std::function<void()> on_automation_end) {
    std::unique_ptr<WebViews> views(new WebViews(options, std::move(on_automation_end)));
    // Web storage and caches live in the per-user data folder so settings survive restarts.
    auto folder = diag::app_data_folder(k_identity);
    if (!folder) {
        return std::unexpected(std::string("cannot find the per-user data folder"));
    }
    const auto data_dir = (*folder / "webview").string();
    const auto cache_dir = (*folder / "webview-cache").string();
    const auto data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    views->m_context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    if (!views->m_context) {
        return std::unexpected(std::string("cannot create the web view context"));
    }
    webkit_web_context_set_cache_model(views->m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(views->m_context.get());
    if (options.automation) {
        views->allow_automation();
    }
    return views;
}

void WebViews::allow_automation() {
    webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
    auto on_started = +[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<WebViews*>(data);
        const ApplicationInfoPtr info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), std::string(k_identity.product_name).c_str());
        webkit_application_info_set_version(info.get(), 1, 0, 0);
        webkit_automation_session_set_application_info(session, info.get());
        auto on_create = +[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
            // The driver's first window is the main view; there are no others.
            auto* self = static_cast<WebViews*>(data);
            if (self->m_automation_view_handed_out || !self->m_first_view) {
                return nullptr;
            }
            self->m_automation_view_handed_out = true;
            return self->m_first_view;
        };
        self->m_connections.push_back(connect_signal(session, "create-web-view", on_create, self));
    };
    m_connections.push_back(
        connect_signal(m_context.get(), "automation-started", on_started, this));
}

std::unique_ptr<PageView> WebViews::create_view(const std::string& label, Background background,
                                                PageTextSink on_message) {
    const auto content =
        GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The page learns its window's label before any of its scripts run.
    const std::string label_script =
        "window.__PARLIVO__=Object.freeze({label:" + Json(label).dump() + "});";
    const std::string allowed = std::string(k_app_origin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    const UserScriptPtr script(
        webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());

    const gboolean automated = m_options.automation ? TRUE : FALSE;
    WebKitWebView* view = nullptr;
    if (!m_first_view) {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                            "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automated, nullptr));
    } else {
        // A related view shares the first view's web process (a whole web process less; see
        // docs/architecture.md, "Keeping it lean").
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", m_first_view,
                                            "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automated, nullptr));
    }
    if (!view) {
        return nullptr;
    }
    auto page = std::make_unique<PageView>(GObjectPtr<WebKitWebView>::ref_sink(view),
                                           std::move(on_message));
    if (!m_first_view) {
        m_first_view = view;
    }
    if (background == Background::Transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    scroll_overflow_on_main_thread(settings);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    page->m_connections.push_back(connect_signal(content.get(), "script-message-received::parlivo",
                                                 PageView::on_script_message, page.get()));
    webkit_user_content_manager_register_script_message_handler(content.get(), k_message_handler);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    // No browser behaviour: the browser's context menu items, printing. WebKitGTK itself binds
    // no reload, find or zoom keys and shows no status bar.
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "print",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                         return TRUE;
                     }),
                     nullptr);
    // WebDriver ends a session by closing its views: end the app cleanly.
    if (m_options.automation) {
        auto on_close = +[](WebKitWebView*, gpointer data) {
            static_cast<WebViews*>(data)->m_on_automation_end();
        };
        page->m_connections.push_back(connect_signal(view, "close", on_close, this));
    }
    return page;
}

}  // namespace parlivo::shell::gtk
