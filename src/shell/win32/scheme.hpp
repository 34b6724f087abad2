#pragma once

// The app's origin served from the compiled-in page.

#include "platform/win32/com_ptr.hpp"
#include "shell/win32/webview2_api.hpp"

namespace parlivo::shell::win32 {

// Answers every request of this view to the app's origin; responses come from the environment.
void serve_app_origin(ICoreWebView2& view,
                      const platform::ComPtr<ICoreWebView2Environment>& environment);

}  // namespace parlivo::shell::win32
