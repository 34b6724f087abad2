/*
 * Serves the app's built-in resources to WebKit under the app's own scheme. register_app_scheme
 * installs serve_resource on a web context; from then on each request for the scheme is looked up,
 * decompressed and answered from memory, or finished with a not-found error. page_uri builds
 * addresses under the same origin, and is_app_uri tests for them.
 */
#include "shell/gtk/scheme.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/gtk/gobject.hpp"
#include "shell/resources.hpp"

namespace parlivo::shell::gtk {

using platform::GBytesPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;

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

namespace {

// Bytes that GLib holds until the last reader lets go of them.
GBytesPtr bytes_of(std::vector<std::uint8_t>&& data) {
    // The vector moves to the heap so its buffer outlives this call; the free function deletes the
    // whole vector once the last GBytes reference goes.
    auto* heap = new std::vector<std::uint8_t>(std::move(data));
    return GBytesPtr(g_bytes_new_with_free_func(
        heap->data(), heap->size(), platform::delete_as<std::vector<std::uint8_t>>, heap));
}

void serve_resource(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(k_app_origin);
    std::string_view path = uri ? std::string_view(uri) : std::string_view();
    const Resource* resource = nullptr;
    if (path.starts_with(prefix)) {
        // The prefix has no closing slash, so the lookup gets the path with its leading slash and
        // any query, such as /index.html?overlay=1.
        resource = find_resource(path.substr(prefix.size()));
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    if (resource) {
        bytes = decompress(*resource);
    }
    // An unknown path and a resource that fails to decompress both end up here.
    if (!bytes) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "404 Not Found: %s", uri));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // Read the size before the move below, which empties the vector.
    const auto size = bytes->size();
    const GBytesPtr owned = bytes_of(std::move(*bytes));
    // The stream takes its own reference to the bytes, so they outlive this function while WebKit
    // is still reading.
    const auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(owned.get()));
    const auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    const std::string type(resource->content_type);
    const auto semicolon = type.find(';');
    // WebKit gets the bare MIME type here, while the header below keeps the parameters:
    // "text/html; charset=utf-8" is passed as "text/html". Without a semicolon, find gives npos
    // and substr keeps the whole text.
    webkit_uri_scheme_response_set_content_type(response.get(), type.substr(0, semicolon).c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // The response takes these headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // With no-cache, a stored copy has to be revalidated before it is used again.
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(k_app_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_resource, nullptr,
                                           nullptr);
    // The security manager belongs to the context, so it is not released here.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace parlivo::shell::gtk
