#include "shell/win32/app_origin.hpp"

#include "base/json.hpp"
#include "platform/win32/text.hpp"
#include "shell/resources.hpp"

namespace parlivo::shell::win32 {

using platform::to_wide;

bool is_app_url(std::wstring_view uri) {
    const std::wstring prefix = to_wide(std::string(k_app_origin_win32) + "/");
    return uri.starts_with(prefix);
}

bool is_web_url(std::wstring_view uri) {
    return uri.starts_with(L"https://") || uri.starts_with(L"http://");
}

std::string page_url(std::string_view page) {
    return std::string(k_app_origin_win32) + "/" + std::string(page);
}

ResourceReply resource_reply(std::string_view url) {
    ResourceReply reply;
    const std::string prefix = std::string(k_app_origin_win32) + "/";
    if (!url.starts_with(prefix)) {
        return reply;
    }
    const Resource* resource = find_resource(url.substr(k_app_origin_win32.size()));
    if (!resource) {
        return reply;
    }
    // The Windows build stores the page plain (see shell/CMakeLists.txt): WebView2 garbles
    // custom responses that carry a content encoding.
    reply.status = 200;
    reply.reason = L"OK";
    reply.headers = L"Content-Type: " + to_wide(resource->content_type) +
                    (resource->encoding == Encoding::brotli ? L"\r\nContent-Encoding: br" : L"") +
                    L"\r\nCache-Control: no-cache";
    reply.body = resource->stored;
    return reply;
}

std::string label_script(std::string_view label) {
    return "if(location.origin===" + Json(std::string(k_app_origin_win32)).dump() +
           "){window.__PARLIVO__=Object.freeze({label:" + Json(std::string(label)).dump() + "});}";
}

}  // namespace parlivo::shell::win32
