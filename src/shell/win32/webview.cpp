#include "shell/win32/webview.hpp"

#include <memory>
#include <optional>

#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"
#include "shell/win32/app_origin.hpp"
#include "shell/win32/handler.hpp"
#include "shell/win32/opener.hpp"
#include "shell/win32/scheme.hpp"

namespace parlivo::shell::win32 {

namespace {

using platform::CoTaskString;
using platform::describe_hresult;
using platform::to_utf8;
using platform::to_wide;

// A web address the user followed opens in the browser; nothing else leaves the app.
template <class Args>
void open_if_user_followed(Args& args, std::wstring_view uri) {
    BOOL user = FALSE;
    args.get_IsUserInitiated(&user);
    if (user && is_web_url(uri)) {
        open_in_browser(uri);
    }
}

// Navigation stays on the app's origin; web addresses the user follows open in the browser.
void keep_on_app_origin(ICoreWebView2& view) {
    EventRegistrationToken token{};
    view.add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            webview2::k_iid_navigation_starting_handler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                CoTaskString uri;
                args->get_Uri(uri.put());
                if (is_app_url(uri.view())) {
                    return S_OK;
                }
                args->put_Cancel(TRUE);
                open_if_user_followed(*args, uri.view());
                return S_OK;
            })
            .get(),
        &token);
    view.add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            webview2::k_iid_new_window_requested_handler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                args->put_Handled(TRUE);
                CoTaskString uri;
                args->get_Uri(uri.put());
                open_if_user_followed(*args, uri.view());
                return S_OK;
            })
            .get(),
        &token);
}

void receive_page_messages(ICoreWebView2& view, PageMessage on_message) {
    EventRegistrationToken token{};
    view.add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            webview2::k_iid_web_message_received_handler,
            [on_message = std::move(on_message)](
                ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                // Only the app's own pages may use the bridge.
                CoTaskString source;
                if (FAILED(args->get_Source(source.put())) || !is_app_url(source.view()) ||
                    !on_message) {
                    return S_OK;
                }
                CoTaskString text;
                if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
                    return S_OK;  // the bridge speaks strings only
                }
                on_message(to_utf8(text.view()));
                return S_OK;
            })
            .get(),
        &token);
}

// Why an asynchronous step failed: the description of its failure code, nothing for a timeout.
using StepError = std::optional<std::string>;

// The outcome of one asynchronous step, shared by the waiting code and the completion handler:
// a handler that fires after the wait gave up still writes into memory it owns.
template <class T>
struct Pending {
    HRESULT result = E_PENDING;
    ComPtr<T> made;
};

// Waits for a step that `started` and that answers through `result` (E_PENDING until then).
template <class T>
std::expected<void, StepError> await_step(HRESULT started,
                                          const std::shared_ptr<Pending<T>>& pending,
                                          const PumpUntil& pump) {
    if (FAILED(started)) {
        return std::unexpected(describe_hresult(started));
    }
    if (!pump([&pending] { return pending->result != E_PENDING; })) {
        return std::unexpected(std::nullopt);
    }
    if (FAILED(pending->result)) {
        return std::unexpected(describe_hresult(pending->result));
    }
    return {};
}

// A completion handler that keeps what was created and the outcome in `pending`.
template <class Handler, class T>
ComPtr<Handler> keep_created(const GUID& iid, std::shared_ptr<Pending<T>> pending) {
    return make_handler<Handler>(iid, [pending](HRESULT outcome, T* object) -> HRESULT {
        pending->result = SUCCEEDED(outcome) && !object ? E_POINTER : outcome;
        if (SUCCEEDED(pending->result)) {
            pending->made = ComPtr<T>::share(object);
        }
        return S_OK;
    });
}

// No browser behaviour inside the app: no status bar, no zoom by keys or wheel, no browser
// context menu, no reload, print or find keys. The developer tools stay for the page's own
// toggle.
void apply_settings(ICoreWebView2& view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view.get_Settings(settings.put())) || !settings) {
        return;
    }
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    if (auto settings3 = settings.query<ICoreWebView2Settings3>(webview2::k_iid_settings3)) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
}

}  // namespace

std::expected<ComPtr<ICoreWebView2Environment>, std::string> create_environment(
    const WebView2Loader& loader, const std::filesystem::path& user_data, const PumpUntil& pump) {
    auto pending = std::make_shared<Pending<ICoreWebView2Environment>>();
    auto handler = keep_created<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        webview2::k_iid_environment_completed_handler, pending);
    const HRESULT started = loader.create_environment(user_data.c_str(), handler.get());
    if (auto waited = await_step(started, pending, pump); !waited) {
        const StepError& error = waited.error();
        return std::unexpected(error ? "cannot create the WebView2 environment: " + *error
                                     : "timed out creating the WebView2 environment");
    }
    return std::move(pending->made);
}

std::expected<void, std::string> attach_webview(const ComPtr<ICoreWebView2Environment>& environment,
                                                const WebViewRequest& request, WebView& webview,
                                                const PumpUntil& pump) {
    const auto fail = [&request](const StepError& error) {
        return std::unexpected("cannot create the web view of window " + request.label + ": " +
                               error.value_or("timed out"));
    };
    auto pending = std::make_shared<Pending<ICoreWebView2Controller>>();
    auto handler = keep_created<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        webview2::k_iid_controller_completed_handler, pending);
    const HRESULT started = environment->CreateCoreWebView2Controller(request.hwnd, handler.get());
    if (auto waited = await_step(started, pending, pump); !waited) {
        return fail(waited.error());
    }
    webview.controller = std::move(pending->made);
    if (FAILED(webview.controller->get_CoreWebView2(webview.view.put())) || !webview.view) {
        return fail("no web view behind the controller");
    }
    ICoreWebView2& view = *webview.view.get();

    if (auto controller2 =
            webview.controller.query<ICoreWebView2Controller2>(webview2::k_iid_controller2)) {
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    webview.controller->put_IsVisible(TRUE);

    apply_settings(view);
    serve_app_origin(view, environment);
    keep_on_app_origin(view);
    receive_page_messages(view, request.on_message);

    // The page learns its window's label before any of its scripts run.
    auto script_added = std::make_shared<Pending<IUnknown>>();
    const HRESULT adding = view.AddScriptToExecuteOnDocumentCreated(
        to_wide(label_script(request.label)).c_str(),
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            webview2::k_iid_add_script_completed_handler,
            [script_added](HRESULT result, LPCWSTR) -> HRESULT {
                script_added->result = result;
                return S_OK;
            })
            .get());
    if (auto waited = await_step(adding, script_added, pump); !waited) {
        return fail(waited.error());
    }
    if (HRESULT navigated = view.Navigate(to_wide(request.url).c_str()); FAILED(navigated)) {
        return fail(describe_hresult(navigated));
    }
    return {};
}

}  // namespace parlivo::shell::win32
