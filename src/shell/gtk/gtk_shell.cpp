// Linux shell: GTK 3 windows with WebKitGTK 4.1 web views, a tray icon, and the GLib main loop
// as the UI thread.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "diag/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop.hpp"
#include "shell/embedded_icons.hpp"
#include "shell/identity.hpp"

namespace parlivo::shell {

namespace {

// The name under which a page's scripts post messages to the shell. The signal detail in
// create_window, "script-message-received::parlivo", spells the same word out, so the two must
// change together or messages stop arriving.
constexpr const char* k_message_handler = "parlivo";

// One window and its web view. The signal handlers in create_window keep raw pointers to this
// struct, so m_pages holds it through a unique_ptr: its address stays the same while the vector
// grows or loses other entries.
struct GtkPage {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK (toplevel)
    // Kept alive by the window it is added to, so it needs no unref of its own here.
    WebKitWebView* view = nullptr;
    // Both flags hold the last state reported by window-state-event. The operations that minimise
    // or maximise leave them alone, so they change when the report arrives and not when the
    // request is made.
    bool minimized = false;
    bool maximized = false;
};

// Adds the slash itself, so the page name comes without one: "index.html" becomes the origin, then
// "/index.html".
std::string page_uri(std::string_view page) {
    return std::string(k_app_origin) + "/" + std::string(page);
}

bool is_app_uri(const char* uri) {
    if (uri == nullptr) {
        return false;
    }
    const std::string prefix = std::string(k_app_origin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// Serves the compiled-in page under parlivo://app/.
void serve_resource(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // No slash at the end here, unlike in is_app_uri: the rest of the address keeps its leading
    // slash, so find_resource is asked for "/index.html" and not "index.html".
    const std::string prefix = std::string(k_app_origin);
    std::string_view path = uri ? std::string_view(uri) : std::string_view();
    const Resource* resource = nullptr;
    if (path.starts_with(prefix)) {
        resource = find_resource(path.substr(prefix.size()));
    }
    // Stays empty both when no resource has that path and when decompressing it fails, so the two
    // cases share the not-found answer below.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (resource) {
        bytes = decompress(*resource);
    }
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "404 Not Found: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes move to the heap because WebKit reads the stream after this function has returned.
    auto* heap = new std::vector<std::uint8_t>(std::move(*bytes));
    const auto size = heap->size();
    // The GBytes points into the vector without copying. Its free function is given the vector,
    // not the data pointer, so the last unref deletes the whole vector.
    GBytes* owned = g_bytes_new_with_free_func(
        heap->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(owned);
    // The stream holds its own reference to the bytes, and the response below holds one to the
    // stream. Each local reference can therefore be dropped as soon as the next object has been
    // made or handed over.
    g_bytes_unref(owned);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    const std::string type(resource->content_type);
    // The response takes the bare MIME type, while the header below carries the full value:
    // "text/html; charset=utf-8" is cut to "text/html". With no semicolon, find gives npos and
    // substr keeps the whole string.
    const auto semicolon = type.find(';');
    webkit_uri_scheme_response_set_content_type(response, type.substr(0, semicolon).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes ownership of the headers, so they are not unreferenced here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Connects a handler whose data is the shell and one page; the pair lives as long as the
// connection.
using PageRef = std::pair<class GtkShell*, GtkPage*>;
// The callback has to be a plain function pointer, which is why callers put a + before their
// lambdas. G_CALLBACK casts the type away, so the compiler does not check the parameters against
// the signal: a handler must match the signal's signature, with the PageRef as its last argument.
template <class Callback>
void connect_page(gpointer instance, const char* signal, Callback callback, PageRef ref) {
    g_signal_connect_data(
        instance, signal, G_CALLBACK(callback), new PageRef(ref),
        [](gpointer data, GClosure*) { delete static_cast<PageRef*>(data); }, GConnectFlags(0));
}

// The application's icons in every size, for window managers and task switchers.
GList* default_window_icons() {
    // Built on the first call and then shared by every window for the life of the process. Callers
    // must not free the list or its pixbufs; gtk_window_set_icon_list makes its own copy of the
    // list.
    static GList* icons = [] {
        GList* list = nullptr;
        for (auto png : {embedded::icon_16_png(), embedded::icon_32_png(), embedded::icon_128_png(),
                         embedded::icon_256_png()}) {
            GInputStream* stream =
                g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
            // A picture that cannot be decoded is left out and the others are still used. If none
            // can be, the list stays null, which the caller checks for.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
                list = g_list_append(list, pixbuf);
            }
            g_object_unref(stream);
        }
        return list;
    }();
    return icons;
}

// The URL opener: web addresses in the default browser, and a file's folder in the file
// manager. Nothing else is opened, so a page cannot start programs through it.
std::expected<Json, std::string> open_externally(std::string_view op, const Json& args) {
    const std::string key = op == "openUrl" ? "url" : "path";
    // The arguments come from a page, so their shape is checked before at() and get(), which would
    // throw on a missing key or another type.
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_string()) {
        return std::unexpected(std::string(op) + " needs a string " + key);
    }
    const std::string value = args.at(key).get<std::string>();
    std::string uri;
    if (op == "openUrl") {
        if (!g_str_has_prefix(value.c_str(), "https://") &&
            !g_str_has_prefix(value.c_str(), "http://") &&
            !g_str_has_prefix(value.c_str(), "mailto:")) {
            return std::unexpected("only web and mail addresses can be opened: " + value);
        }
        uri = value;
    } else {
        const std::filesystem::path path(value);
        if (!path.is_absolute()) {
            return std::unexpected("not an absolute path: " + value);
        }
        std::error_code error;
        // The overload with an error code does not throw. A path that does not exist counts as no
        // directory, so its parent is opened: "/home/me/a.txt" opens "/home/me", and "/home/me"
        // opens itself.
        const auto folder = std::filesystem::is_directory(path, error) ? path : path.parent_path();
        // Escapes spaces and other special characters for the address. The string belongs to the
        // caller, hence the g_free once it is copied.
        char* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
        if (!folder_uri) {
            return std::unexpected("cannot reveal " + value);
        }
        uri = folder_uri;
        g_free(folder_uri);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("cannot open " + value + ": " + message);
    }
    // An empty Json (null) is the answer of an operation that succeeds with nothing to report;
    // window_operation does the same.
    return Json();
}

// Tells create_tray which kind of icon to use. A tray that follows the XEmbed protocol owns an X
// selection named after its screen, "_NET_SYSTEM_TRAY_S0" for screen 0; no owner means no such
// tray is running. On a display other than X11, such as Wayland, the answer is false.
bool has_xembed_tray_manager() {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const int screen = DefaultScreen(xdisplay);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(xdisplay, name.c_str(), False);
    return XGetSelectionOwner(xdisplay, selection) != None;
}

// Holds the windows, the web context and the tray, and answers the requests that pages send. init
// must succeed before create_window, which needs the context, and run then blocks until
// request_exit. The page list has no lock and GTK belongs to the thread of the main loop, so work
// from another thread comes in through post_to_ui.
class GtkShell final : public DesktopShell {
  public:
    explicit GtkShell(const ShellOptions& options) : m_options(options) {}
    ~GtkShell() override = default;

    std::expected<void, std::string> init();

    void post_to_ui(std::function<void()> task) override;
    bool send_to_page(std::string_view label, const std::string& message) override;
    std::vector<std::string> page_labels() const override;
    std::expected<Json, std::string> window_operation(std::string_view label,
                                                      std::string_view operation,
                                                      const Json& args) override;
    void request_exit(int status) override;

    void set_page_message_handler(PageMessageHandler handler) override {
        m_page_handler = std::move(handler);
    }
    void set_window_event_hook(WindowEventHook hook) override { m_window_hook = std::move(hook); }
    std::expected<void, std::string> create_window(const WindowSpec& spec) override;
    std::expected<void, std::string> create_tray(TraySpec spec) override;
    int run() override;

    // A destroyed window's page stops receiving messages.
    void forget(GtkPage* page) {
        // Frees the page, so the pointer passed in, and every reference to that page, is invalid
        // afterwards.
        std::erase_if(m_pages, [&](const auto& p) { return p.get() == page; });
    }

  private:
    GtkPage* find(std::string_view label);
    WebKitWebView* create_view(const std::string& label);
    void on_script_message(GtkPage& page, WebKitJavascriptResult* result);
    void fire_window_event(GtkPage& page, WindowEvent& event);
    Json monitor_json(GdkMonitor* monitor, double scale) const;

    ShellOptions m_options;
    WebKitWebContext* m_context = nullptr;
    // Set by the first successful create_window. Later views are made as related views of it, and
    // an automation session is handed this one.
    WebKitWebView* m_first_view = nullptr;
    std::vector<std::unique_ptr<GtkPage>> m_pages;
    PageMessageHandler m_page_handler;
    WindowEventHook m_window_hook;
    // Kept as a member because the menu and icon handlers read its callbacks long after
    // create_tray has returned.
    TraySpec m_tray;
    GtkWidget* m_tray_menu = nullptr;
    GtkStatusIcon* m_status_icon = nullptr;
    AppIndicator* m_indicator = nullptr;
    // Written by request_exit and returned by run once the main loop has ended.
    std::atomic<int> m_exit_status{0};
    bool m_automation_view_handed_out = false;
};

// Sets up what the windows share, each step building on the one before: the program name, the
// display, the data folders, the web context and the app's own scheme. The context and scheme must
// be ready before the first view, which is created in this context and loads its page through that
// scheme.
std::expected<void, std::string> GtkShell::init() {
    // The windows' WM_CLASS (and the Wayland app id) come from the program name, which GLib would
    // otherwise take from argv[0]: the installed /usr/bin/parlivo link must not change it, or the
    // desktop entry's StartupWMClass stops matching.
    g_set_prgname(std::string(k_identity.package_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(std::string("failed to initialize GTK: cannot open display ") +
                               (display ? display : "(DISPLAY is not set)"));
    }
    // Web storage and caches live in the per-user data folder so settings survive restarts.
    auto folder = diag::app_data_folder(k_identity);
    if (!folder) {
        return std::unexpected(std::string("cannot find the per-user data folder"));
    }
    const auto data_dir = (*folder / "webview").string();
    const auto cache_dir = (*folder / "webview-cache").string();
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    m_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The context keeps its own reference to the data manager.
    g_object_unref(data_manager);
    if (!m_context) {
        return std::unexpected(std::string("cannot create the web view context"));
    }
    // The cache model with the least caching; the app's pages come from memory through
    // serve_resource anyway.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(k_app_scheme);
    webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), serve_resource, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    // Makes pages of the custom scheme count as a secure context, which some web features require.
    // The next call lets requests to the scheme follow the CORS rules instead of being refused
    // outright.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        // Automation takes two signals: the context announces a session, and the session then asks
        // for a view. The inner handler has to be connected here, before the session makes that
        // request.
        g_signal_connect(
            m_context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info,
                                                 std::string(k_identity.product_name).c_str());
                webkit_application_info_set_version(info, 1, 0, 0);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(
                    session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                        // The driver's first window is the main view; there are no others.
                        auto* shell = static_cast<GtkShell*>(self);
                        // Hands the first view out once; a later request, or one made before any
                        // window exists, gets null. The view must have been built with
                        // "is-controlled-by-automation", which create_view sets from the same
                        // option.
                        if (shell->m_automation_view_handed_out || !shell->m_first_view) {
                            return nullptr;
                        }
                        shell->m_automation_view_handed_out = true;
                        return shell->m_first_view;
                    }),
                    self);
            }),
            this);
    }
    return {};
}

// May be called from any thread, since GLib locks its main context when a source is added. The
// task runs later, on a turn of the main loop, even when the caller is already on that thread.
void GtkShell::post_to_ui(std::function<void()> task) {
    // The C callback can carry just one pointer, so the task moves to the heap. GLib deletes it
    // through the destroy function when the source is removed.
    auto* heap = new std::function<void()>(std::move(task));
    // Idle sources of one priority run in the order they were added, so tasks keep their order.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Makes the task run once; returning G_SOURCE_CONTINUE would repeat it on every turn
            // of the loop.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The pointer is good until the window is destroyed, as forget frees the page then. If two pages
// had the same label, the one created earlier would be found.
GtkPage* GtkShell::find(std::string_view label) {
    for (auto& page : m_pages) {
        if (page->label == label) {
            return page.get();
        }
    }
    return nullptr;
}

// Wraps the message in a script and runs it in the page. True means that the script was handed to
// the web view, not that it ran: no callback is given, so a script error goes unnoticed here.
// False means that there is no such page.
bool GtkShell::send_to_page(std::string_view label, const std::string& message) {
    GtkPage* page = find(label);
    if (!page || !page->view) {
        return false;
    }
    const std::string script = page_script(message);
    webkit_web_view_evaluate_javascript(page->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return true;
}

// Returns copies, so a caller can go through the labels while windows are created or destroyed.
std::vector<std::string> GtkShell::page_labels() const {
    std::vector<std::string> labels;
    for (const auto& page : m_pages) {
        labels.push_back(page->label);
    }
    return labels;
}

void GtkShell::on_script_message(GtkPage& page, WebKitJavascriptResult* result) {
    // Only the app's own pages may use the bridge.
    if (!is_app_uri(webkit_web_view_get_uri(page.view)) || !m_page_handler) {
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Messages are expected as text; any other JavaScript value is ignored, not converted.
    if (!jsc_value_is_string(value)) {
        return;
    }
    // A copy that belongs to this function, freed after the handler returns. The value itself is
    // owned by the result and is not released here.
    char* text = jsc_value_to_string(value);
    const std::string label = page.label;  // the handler may destroy the page
    m_page_handler(label, text);
    g_free(text);
}

// The event is passed by reference so that the hook can answer through it: the delete-event
// handler reads prevent_default afterwards. Without a hook the event stays as it was made.
void GtkShell::fire_window_event(GtkPage& page, WindowEvent& event) {
    if (m_window_hook) {
        m_window_hook(page.label, event);
    }
}

WebKitWebView* GtkShell::create_view(const std::string& label) {
    // Each view gets a content manager of its own, since the label script and the message handler
    // differ from window to window even when the views share one web process.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The page learns its window's label before any of its scripts run.
    const std::string label_script =
        "window.__PARLIVO__=Object.freeze({label:" + Json(label).dump() + "});";
    const std::string allowed = std::string(k_app_origin) + "/*";
    // The script is injected just in pages of the app's origin, and just in the top frame, so an
    // embedded frame does not get the label. The list must end with a null.
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitWebView* view = nullptr;
    // The first view names the context. A related view takes its context from the view it is
    // related to, so the other branch does not pass one.
    if (!m_first_view) {
        view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", content,
            "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
    } else {
        // A related view shares the first view's web process, which saves about 40 MB.
        view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "related-view", m_first_view, "user-content-manager", content,
            "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
    }
    g_object_unref(content);
    return view;
}

std::expected<void, std::string> GtkShell::create_window(const WindowSpec& spec) {
    auto page = std::make_unique<GtkPage>();
    page->label = std::string(spec.label);
    // Outlives the move into m_pages below: the struct stays where it is, and the handlers
    // connected before that move can use this pointer.
    GtkPage* raw = page.get();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        return std::unexpected("cannot create window " + page->label);
    }
    page->window = window;
    gtk_window_set_title(GTK_WINDOW(window), std::string(spec.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    if (!spec.resizable) {
        // A fixed window takes its widgets' natural size, not the default size.
        gtk_widget_set_size_request(window, spec.width, spec.height);
    }
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), spec.skip_taskbar);
    // A window that should not take the focus must not ask for it when it appears; the present
    // call at the end is skipped for the same reason.
    gtk_window_set_focus_on_map(GTK_WINDOW(window), spec.focused);
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // Transparency needs three things: a visual with an alpha channel, set before the window is
    // realised; a window whose background GTK does not paint; and, further down, a web view with a
    // clear background. A screen without such a visual keeps the default one.
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window, visual);
        }
        gtk_widget_set_app_paintable(window, TRUE);
    }
    if (GList* icons = default_window_icons()) {
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    }

    WebKitWebView* view = create_view(page->label);
    if (!view) {
        // No handler is connected yet, so this destroys the window without telling the
        // window-event hook, and the page struct is freed on return.
        gtk_widget_destroy(window);
        return std::unexpected("cannot create the web view of window " + page->label);
    }
    page->view = view;
    // Comes after create_view, which takes a null m_first_view as the sign that it is making the
    // first view.
    if (!m_first_view) {
        m_first_view = view;
    }
    if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // The inspector that toggleDevtools opens is available only with this setting on.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // Connected before the handler is registered below, so that no message can arrive while nobody
    // listens.
    connect_page(content, "script-message-received::parlivo",
                 +[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     auto* self = static_cast<PageRef*>(data);
                     self->first->on_script_message(*self->second, result);
                 },
                 {this, raw});
    webkit_user_content_manager_register_script_message_handler(content, k_message_handler);

    // Navigation stays on the app's origin; web addresses open in the default browser.
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                // Other decisions, such as what to do with a response, keep WebKit's default
                // handling.
                return FALSE;
            }
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A request for a new window falls through even for an app address: here windows come
            // from create_window alone. A link of the app that asks for a new window is therefore
            // ignored.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
                return FALSE;
            }
            // A web address goes to the browser if the user's own action, such as a click, led to
            // it. A script or redirect that navigates by itself opens nothing.
            if (uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://")) &&
                webkit_navigation_action_is_user_gesture(action)) {
                // gtk_widget_get_toplevel gives back the widget at the top of the tree even if it
                // is no window, hence the check before the cast.
                GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
                gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                       uri, GDK_CURRENT_TIME, nullptr);
            }
            // Reached by everything not let through above, whether or not the browser was opened.
            // TRUE tells WebKit that the decision has been made.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        nullptr);
    // WebDriver ends a session by closing its views: end the app cleanly.
    if (m_options.automation) {
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             static_cast<GtkShell*>(self)->request_exit(0);
                         }),
                         this);
    }

    // The container takes over the new view's floating reference, so the view lives and dies with
    // the window.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    connect_page(window, "delete-event",
                 +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<PageRef*>(data);
                     // Asks the hook before anything is destroyed. TRUE stops the close, so the
                     // window stays; with FALSE, GTK goes on to destroy it and the destroy handler
                     // below runs.
                     WindowEvent event{WindowEventKind::CloseRequested};
                     self->first->fire_window_event(*self->second, event);
                     return event.prevent_default ? TRUE : FALSE;
                 },
                 {this, raw});
    g_signal_connect(
        window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* state, gpointer data) -> gboolean {
            auto* page = static_cast<GtkPage*>(data);
            // GTK 3 offers no query for the minimised state, so it is noted here for isMinimized.
            page->minimized = state->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
            page->maximized = state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
            return FALSE;
        }),
        raw);
    connect_page(window, "destroy",
                 +[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<PageRef*>(data);
                     WindowEvent event{WindowEventKind::Destroyed};
                     // The hook comes first because the event carries the page's label. forget
                     // then frees the page, so nothing may use self->second after it.
                     self->first->fire_window_event(*self->second, event);
                     self->first->forget(self->second);
                 },
                 {this, raw});

    // The page joins the list before its load starts, so that find already knows the window when
    // the page's first requests come in.
    m_pages.push_back(std::move(page));
    webkit_web_view_load_uri(view, page_uri(spec.page).c_str());
    if (spec.visible) {
        gtk_widget_show(window);
        if (spec.focused) {
            gtk_window_present(GTK_WINDOW(window));
        }
    } else {
        // Creates the GdkWindow without showing anything; currentMonitor needs one to tell which
        // monitor the window is on.
        gtk_widget_realize(window);
    }
    return {};
}

// GDK gives a monitor's geometry in logical units, and pages are told device pixels: 1920 by 1080
// at scale 2 is reported as 3840 by 2160. The position is multiplied too. A null monitor gives a
// null Json.
Json GtkShell::monitor_json(GdkMonitor* monitor, double scale) const {
    if (!monitor) {
        return Json();
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model ? model : ""},
                {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
                {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
                {"scaleFactor", scale}};
}

// Runs one named request of a page. Those that concern no single window come first, so they work
// with an unknown label; the rest act on the window that the label names. Failures come back as
// text, and an operation with no result gives a null Json.
std::expected<Json, std::string> GtkShell::window_operation(std::string_view label,
                                                            std::string_view op, const Json& args) {
    if (op == "listWindows") {
        Json list = Json::array();
        for (const auto& page : m_pages) {
            list.push_back(
                {{"label", page->label}, {"visible", gtk_widget_get_visible(page->window) != 0}});
        }
        return list;
    }
    if (op == "openUrl" || op == "revealItemInDir") {
        return open_externally(op, args);
    }

    GtkPage* page = find(label);
    if (!page) {
        return std::unexpected("window not found: " + std::string(label));
    }
    GtkWindow* window = GTK_WINDOW(page->window);
    // Pages count in device pixels and GTK in logical units, so numbers coming in are divided by
    // this scale and numbers going out are multiplied by it. At scale 2, setPosition with x 300
    // moves the window to 150, and outerPosition reports 300 again.
    const double scale = gtk_widget_get_scale_factor(page->window);
    auto number = [&](const char* key) { return number_arg(args, key); };

    if (op == "show") {
        gtk_widget_show(page->window);
        return Json();
    }
    if (op == "hide") {
        gtk_widget_hide(page->window);
        return Json();
    }
    if (op == "setFocus") {
        // Also shows the window if it is hidden, so a show call beforehand is not required.
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        return Json();
    }
    if (op == "minimize") {
        gtk_window_iconify(window);
        return Json();
    }
    if (op == "unminimize") {
        gtk_window_deiconify(window);
        return Json();
    }
    if (op == "toggleMaximize" || op == "internalToggleMaximize") {
        // Goes by the window manager's last report, so the direction is right also after the user
        // has maximised the window by its title bar.
        if (page->maximized) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        return Json();
    }
    if (op == "close") {
        // Like the user's close: the window-event hook decides.
        gtk_window_close(window);
        return Json();
    }
    if (op == "center") {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        return Json();
    }
    if (op == "startDragging") {
        // The request arrives as a script message, with no mouse event to take coordinates from,
        // so the pointer is asked where it is now. The window manager then carries the drag on as
        // one made with button 1.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(page->window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) {
            return std::unexpected(std::string("no pointer to drag with"));
        }
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        return Json();
    }
    if (op == "setPosition") {
        auto x = number("x");
        auto y = number("y");
        // Both are needed: a missing or unusable number is an error, not taken as 0. The casts
        // drop the fraction, so 301 at scale 2 becomes 150.
        if (!x || !y) {
            return std::unexpected(std::string("setPosition needs numbers x and y"));
        }
        gtk_window_move(window, static_cast<int>(*x / scale), static_cast<int>(*y / scale));
        return Json();
    }
    if (op == "setSize") {
        auto w = number("width");
        auto h = number("height");
        if (!w || !h || *w < 1 || *h < 1) {
            return std::unexpected(std::string("setSize needs positive numbers width and height"));
        }
        gtk_window_resize(window, static_cast<int>(*w / scale), static_cast<int>(*h / scale));
        return Json();
    }
    if (op == "setDecorations") {
        auto value = bool_arg(args, "value");
        if (!value) {
            return std::unexpected(std::string("setDecorations needs a boolean value"));
        }
        gtk_window_set_decorated(window, *value);
        return Json();
    }
    if (op == "setAlwaysOnTop") {
        // A call without a value turns the setting on, while setDecorations refuses one.
        gtk_window_set_keep_above(window, bool_arg(args, "value").value_or(true));
        return Json();
    }
    if (op == "outerSize" || op == "innerSize") {
        int w = 0;
        int h = 0;
        gtk_window_get_size(window, &w, &h);
        return Json{{"width", w * scale}, {"height", h * scale}};
    }
    if (op == "outerPosition" || op == "innerPosition") {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window, &x, &y);
        return Json{{"x", x * scale}, {"y", y * scale}};
    }
    if (op == "scaleFactor") {
        return Json(scale);
    }
    if (op == "currentMonitor") {
        GdkWindow* gdk_window = gtk_widget_get_window(page->window);
        GdkDisplay* display = gtk_widget_get_display(page->window);
        // A window not yet realised is on no monitor, so the primary one stands in. GDK may know
        // no primary monitor, and then the first one is used.
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        return monitor_json(monitor, scale);
    }
    if (op == "primaryMonitor") {
        GdkDisplay* display = gtk_widget_get_display(page->window);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        return monitor_json(monitor ? monitor : gdk_display_get_monitor(display, 0), scale);
    }
    if (op == "availableMonitors") {
        GdkDisplay* display = gtk_widget_get_display(page->window);
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            // Each monitor is given in its own scale, while currentMonitor and primaryMonitor use
            // the window's.
            list.push_back(monitor_json(monitor, gdk_monitor_get_scale_factor(monitor)));
        }
        return list;
    }
    if (op == "isVisible") {
        return Json(gtk_widget_get_visible(page->window) != 0);
    }
    if (op == "isMinimized") {
        return Json(page->minimized);
    }
    if (op == "isMaximized") {
        return Json(page->maximized);
    }
    if (op == "isFocused") {
        return Json(gtk_window_is_active(window) != 0);
    }
    if (op == "isDecorated") {
        return Json(gtk_window_get_decorated(window) != 0);
    }
    if (op == "isResizable") {
        return Json(gtk_window_get_resizable(window) != 0);
    }
    if (op == "isFullscreen") {
        return Json(false);
    }
    if (op == "isMaximizable" || op == "isMinimizable" || op == "isClosable" || op == "isEnabled") {
        return Json(true);
    }
    if (op == "title") {
        const char* title = gtk_window_get_title(window);
        return Json(title ? title : "");
    }
    if (op == "toggleDevtools") {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(page->view);
        webkit_web_inspector_show(inspector);
        return Json();
    }
    return std::unexpected("operation " + std::string(op) + " is not supported on this platform");
}

// The status is stored before the loop is told to stop, as run reads it as soon as gtk_main
// returns.
void GtkShell::request_exit(int status) {
    m_exit_status = status;
    gtk_main_quit();
}

// Builds the menu and the picture first, since both kinds of icon use them, then picks the kind by
// the tray that is present. Menu choices reach the caller through on_menu in either case; on_event
// is called just for the XEmbed icon, as a StatusNotifier host handles the clicks itself.
std::expected<void, std::string> GtkShell::create_tray(TraySpec spec) {
    m_tray = std::move(spec);
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : m_tray.items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
        if (!entry) {
            return std::unexpected("cannot create the menu item " + std::string(item.id));
        }
        // Ties a copy of the id to the menu entry, freed along with it, so that one handler can
        // serve every item and read which was chosen.
        g_object_set_data_full(G_OBJECT(entry), "parlivo-id",
                               g_strdup(std::string(item.id).c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                             auto* shell = static_cast<GtkShell*>(self);
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(entry), "parlivo-id"));
                             if (shell->m_tray.on_menu && id) {
                                 shell->m_tray.on_menu(id);
                             }
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        gtk_widget_show(entry);
    }
    // Nothing else owns the menu yet. Sinking the floating reference makes it the shell's, and the
    // menu stays alive between openings.
    m_tray_menu = GTK_WIDGET(g_object_ref_sink(menu));

    GdkPixbuf* pixbuf = nullptr;
    if (!m_tray.icon_rgba.empty() && m_tray.icon_size > 0) {
        // A copy: the shell owns its image for the life of the process.
        GBytes* bytes = g_bytes_new(m_tray.icon_rgba.data(), m_tray.icon_rgba.size());
        // Four bytes a pixel, 8 bits a channel, with no padding between rows: a 16 pixel icon has
        // rows of 64 bytes and 1024 bytes in all. The pixbuf keeps its own reference to the bytes.
        pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, m_tray.icon_size,
                                           m_tray.icon_size, m_tray.icon_size * 4);
        g_bytes_unref(bytes);
    }

    if (has_xembed_tray_manager()) {
        // GtkStatusIcon reports button presses and releases, so a left click can act on release
        // and the menu stays on the right button.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        m_status_icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
        if (!m_status_icon) {
            if (pixbuf) {
                g_object_unref(pixbuf);
            }
            return std::unexpected(std::string("cannot create the tray icon"));
        }
        gtk_status_icon_set_tooltip_text(m_status_icon, std::string(m_tray.tooltip).c_str());
        gtk_status_icon_set_title(m_status_icon, std::string(k_identity.product_name).c_str());
        gtk_status_icon_set_name(m_status_icon, std::string(k_identity.identifier).c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            TrayEvent tray_event;
            // GDK sends a double click as press, release, press, double press, release. The caller
            // thus sees Click down, Click up, Click down, DoubleClick down, Click up, and must
            // expect single clicks around a double one.
            tray_event.kind = event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS
                                  ? TrayEvent::Kind::DoubleClick
                                  : TrayEvent::Kind::Click;
            // GDK numbers the buttons 1 left, 2 middle, 3 right. Any further button is reported as
            // the middle one too.
            tray_event.button = event->button == 1   ? MouseButton::Left
                                : event->button == 3 ? MouseButton::Right
                                                     : MouseButton::Middle;
            tray_event.state =
                event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
            if (shell->m_tray.on_event) {
                shell->m_tray.on_event(tray_event);
            }
            // The event callback has already run by now, so the menu opens after the caller has
            // handled the release. The left button opens it just when the spec asks for that.
            const bool opens_menu =
                event->type == GDK_BUTTON_RELEASE &&
                (event->button == 3 || (event->button == 1 && shell->m_tray.menu_on_left_click));
            if (opens_menu) {
                gtk_menu_popup_at_pointer(GTK_MENU(shell->m_tray_menu),
                                          reinterpret_cast<GdkEvent*>(event));
            }
            return TRUE;
        };
        g_signal_connect(m_status_icon, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(m_status_icon, "button-release-event", G_CALLBACK(on_button), this);
    } else {
        // Without an XEmbed tray, a StatusNotifier item: its host opens the menu on any click.
        auto folder = diag::app_data_folder(k_identity);
        std::string icon_path;
        // The indicator takes its icon as a name or file path, not as pixels, so the picture is
        // written to the data folder first. An error in making the folder is not checked, because
        // the save then fails as well; a failed save leaves the path empty and the tray is still
        // created.
        if (folder && pixbuf) {
            std::error_code error;
            std::filesystem::create_directories(*folder / "icons", error);
            icon_path = (*folder / "icons" / "tray-16.png").string();
            if (!gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", nullptr, nullptr)) {
                icon_path.clear();
            }
        }
        m_indicator = app_indicator_new(std::string(k_identity.identifier).c_str(),
                                        icon_path.empty() ? "" : icon_path.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!m_indicator) {
            if (pixbuf) {
                g_object_unref(pixbuf);
            }
            return std::unexpected(std::string("cannot create the tray icon"));
        }
        app_indicator_set_title(m_indicator, std::string(m_tray.tooltip).c_str());
        // An indicator starts out passive, which hides it, until its status is set. It also needs
        // a menu to be shown, which the next call gives it.
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        app_indicator_set_menu(m_indicator, GTK_MENU(m_tray_menu));
    }
    // The status icon holds its own reference and the indicator reads the file, so the local
    // reference can go in both cases.
    if (pixbuf) {
        g_object_unref(pixbuf);
    }
    return {};
}

int GtkShell::run() {
    gtk_main();
    return m_exit_status;
}

}  // namespace

// Creation takes two steps because a constructor cannot return an error: init does the work that
// may fail. If it does fail, the shell is destroyed here and the caller gets just the message.
std::expected<std::unique_ptr<DesktopShell>, std::string> make_desktop_shell(
    const ShellOptions& options) {
    auto shell = std::make_unique<GtkShell>(options);
    if (auto ready = shell->init(); !ready) {
        return std::unexpected(ready.error());
    }
    return shell;
}

}  // namespace parlivo::shell
