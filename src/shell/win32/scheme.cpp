#include "shell/win32/scheme.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shlwapi.h>

#include <string>

#include "platform/win32/text.hpp"
#include "shell/win32/app_origin.hpp"
#include "shell/win32/handler.hpp"

namespace parlivo::shell::win32 {

namespace {

// Serves the compiled-in page under the app's origin.
void serve_resource(ICoreWebView2Environment& environment,
                    ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    platform::CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(uri.put()))) {
        return;
    }
    const auto reply = resource_reply(platform::to_utf8(uri.view()));
    ComPtr<IStream> body;
    if (!reply.body.empty()) {
        body = ComPtr<IStream>::adopt(
            SHCreateMemStream(reply.body.data(), static_cast<UINT>(reply.body.size())));
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment.CreateWebResourceResponse(body.get(), reply.status,
                                                        reply.reason.c_str(), reply.headers.c_str(),
                                                        response.put())) &&
        response) {
        args->put_Response(response.get());
    }
}

}  // namespace

void serve_app_origin(ICoreWebView2& view,
                      const platform::ComPtr<ICoreWebView2Environment>& environment) {
    EventRegistrationToken token{};
    const std::string origin_filter = std::string(k_app_origin_win32) + "/*";
    view.AddWebResourceRequestedFilter(platform::to_wide(origin_filter).c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view.add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            webview2::k_iid_web_resource_requested_handler,
            [environment](ICoreWebView2*,
                          ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                serve_resource(*environment.get(), args);
                return S_OK;
            })
            .get(),
        &token);
}

}  // namespace parlivo::shell::win32
