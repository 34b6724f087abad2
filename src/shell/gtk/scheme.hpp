#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace parlivo::shell::gtk {

// The address of a page under the app's origin, e.g. "index.html?overlay=1".
std::string page_uri(std::string_view page);

// Whether an address belongs to the app's own origin.
bool is_app_uri(const char* uri);

// Serves the compiled-in page under the app's origin, registered secure and CORS-enabled.
void register_app_scheme(WebKitWebContext* context);

}  // namespace parlivo::shell::gtk
