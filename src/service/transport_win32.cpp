/*
 * Carries out one HTTP exchange through synchronous WinHTTP calls and hands back the status, the
 * Location header and a size-limited body. exchange opens a session if it has none for the
 * request's proxy, then a connection and a request handle, sets the options, sends headers and
 * body, waits for the reply's headers and reads the body piece by piece. The session, the proxy it
 * was opened for and the proxy's credentials outlive the call; the other handles close when it
 * returns. Redirects are not followed, so a 3xx reply reaches the caller with its location.
 */
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <string>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"
#include "service/transport.hpp"

namespace parlivo::service {

namespace {

// Newer SDKs name this option; mingw's header does not.
constexpr DWORD k_option_tcp_keepalive = 152;
// Passed to WinHttpSetOption as raw bytes, so the order and the types of the fields are part of
// the interface.
struct TcpKeepalive {
    ULONG onoff;
    // Idle milliseconds before the first probe.
    ULONG keepalivetime;
    // Milliseconds between probes that get no answer.
    ULONG keepaliveinterval;
};
constexpr ULONG k_keepalive_ms = 15000;

using Handle = platform::Owned<platform::NullableKind<HINTERNET, &WinHttpCloseHandle>>;

// Call this straight after the failed call: it reads the thread's last error, which a later API
// call can overwrite.
std::string describe_error(std::string_view step) {
    return std::string(step) + " failed: WinHTTP error " + std::to_string(GetLastError());
}

std::wstring widen(std::string_view text) {
    if (auto wide = platform::to_wide_exact(text)) {
        return *wide;
    }
    // Not UTF-8: keep the bytes as they are.
    return std::wstring(text.begin(), text.end());
}

// Header text goes out byte for byte: each byte becomes one UTF-16 unit of the same value.
// The buffer can hold the bearer token, so it is zeroed when released.
using SecretWide = std::basic_string<wchar_t, std::char_traits<wchar_t>, ZeroingAllocator<wchar_t>>;

// The reverse of the byte-to-unit mapping used for request headers: the low 8 bits of each unit
// are kept, so U+00E9 becomes the byte 0xE9.
std::string narrow_bytes(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

std::optional<std::wstring> query_header_text(HINTERNET request, DWORD which) {
    DWORD size = 0;
    // The first call has no buffer and just asks for the size. A header that is present makes it
    // fail with ERROR_INSUFFICIENT_BUFFER; another error, such as a missing header, ends in
    // nullopt.
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return std::nullopt;
    }
    // Sizes are in bytes, not in wide characters. For the value "/a" the first call reports 6
    // bytes with the terminator, so 4 units are reserved; the second reports 4 bytes without it,
    // and the string is cut to 2 units.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

// Keeps one session for as long as the proxy stays the same. The members are changed without a
// lock, so calls on one object must not overlap.
class WinHttpTransport final : public HttpTransport {
  public:
    WinHttpTransport() = default;

    // request.url must be set, as it is dereferenced unchecked. A failure before the status is
    // known fails the whole exchange; a later one is stored in reply.body, so that the caller
    // still gets the status and location.
    std::expected<TransportReply, std::string> exchange(const TransportRequest& request) override {
        if (!m_session || m_session_proxy != request.proxy) {
            if (auto failure = open_session(request.proxy)) {
                return std::unexpected(*failure);
            }
        }
        // The request layer hands over the parsed URL: its parts go to WinHTTP as they are.
        const Url& url = *request.url;
        const std::wstring host = widen(url.host.value_or(""));
        std::wstring path = widen(url.path_and_query());
        // A URL without segments and query serialises to an empty string, but a request needs a
        // path.
        if (path.empty()) {
            path = L"/";
        }
        const auto port = static_cast<INTERNET_PORT>(url.port_or_default().value_or(0));

        // Declared before the request handle, and so closed after it.
        Handle connection(WinHttpConnect(m_session.get(), host.c_str(), port, 0));
        if (!connection) {
            return std::unexpected(describe_error("WinHttpConnect"));
        }
        const wchar_t* method = request.method == HttpMethod::Get ? L"GET" : L"POST";
        // The URL parser has already percent-encoded the path and query; escaping them again would
        // change what the server sees.
        DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
        // An exact comparison is enough, because the parser stores schemes in lower case.
        if (url.scheme == "https") {
            flags |= WINHTTP_FLAG_SECURE;
        }
        Handle handle(WinHttpOpenRequest(connection.get(), method, path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!handle) {
            return std::unexpected(describe_error("WinHttpOpenRequest"));
        }
        HINTERNET http = handle.get();
        DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        WinHttpSetOption(http, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled));
        // The wait for the reply's headers has its own limit; the session's receive limit
        // bounds each wait for more of the body.
        DWORD headers_within =
            static_cast<DWORD>(std::chrono::milliseconds(k_silence_limit).count());
        WinHttpSetOption(http, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_within,
                         sizeof(headers_within));
        // Set on each request, since the credentials are not part of the session. WinHTTP counts
        // the length of these two options in characters, not bytes, hence size() alone.
        if (!m_proxy_user.empty()) {
            WinHttpSetOption(http, WINHTTP_OPTION_PROXY_USERNAME, m_proxy_user.data(),
                             static_cast<DWORD>(m_proxy_user.size()));
            WinHttpSetOption(http, WINHTTP_OPTION_PROXY_PASSWORD, m_proxy_password.data(),
                             static_cast<DWORD>(m_proxy_password.size()));
        }

        SecretWide header_text;
        for (const auto& [name, value] : request.headers) {
            for (char c : name) {
                // Without the cast to unsigned char a signed char would be sign-extended: the byte
                // 0xE9 would become 0xFFE9 instead of 0x00E9.
                header_text.push_back(static_cast<unsigned char>(c));
            }
            header_text.append(L": ");
            for (char c : value.view()) {
                header_text.push_back(static_cast<unsigned char>(c));
            }
            header_text.append(L"\r\n");
        }
        // ADD together with REPLACE sets a header whether or not the request already has one of
        // that name.
        if (!header_text.empty() &&
            !WinHttpAddRequestHeaders(http, header_text.c_str(),
                                      static_cast<DWORD>(header_text.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return std::unexpected(describe_error("WinHttpAddRequestHeaders"));
        }

        const std::string_view body = request.body ? request.body->view() : std::string_view();
        // WinHTTP takes a non-const pointer but just reads from it. The bytes belong to the
        // request, which has to stay alive until the reply's headers have arrived.
        void* body_data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
        if (!WinHttpSendRequest(http, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body_data,
                                static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()),
                                0)) {
            return std::unexpected(describe_error("WinHttpSendRequest"));
        }
        if (!WinHttpReceiveResponse(http, nullptr)) {
            return std::unexpected(describe_error("WinHttpReceiveResponse"));
        }

        TransportReply reply;
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!WinHttpQueryHeaders(http, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return std::unexpected(describe_error("WinHttpQueryHeaders"));
        }
        reply.status = static_cast<long>(status);
        if (auto location = query_header_text(http, WINHTTP_QUERY_LOCATION)) {
            reply.location = narrow_bytes(*location);
        }

        // A reply that declares too large a body is refused before any of it is read. Without a
        // Content-Length the query fails, and the check inside the read loop has to enforce the
        // limit.
        ULONGLONG declared = 0;
        DWORD declared_size = sizeof(declared);
        if (WinHttpQueryHeaders(http, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER64,
                                WINHTTP_HEADER_NAME_BY_INDEX, &declared, &declared_size,
                                WINHTTP_NO_HEADER_INDEX) &&
            declared > k_max_reply_body) {
            reply.body = std::unexpected(std::string(k_reply_too_large));
            return reply;
        }

        Secret content;
        while (true) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(http, &available)) {
                reply.body = std::unexpected(describe_error("WinHttpQueryDataAvailable"));
                return reply;
            }
            // Zero bytes available without an error marks the end of the body.
            if (available == 0) {
                break;
            }
            if (content.size() + available > k_max_reply_body) {
                reply.body = std::unexpected(std::string(k_reply_too_large));
                return reply;
            }
            // The buffer grows by what is available and is then cut to what was read. With 1000
            // bytes held, 400 available and 300 read, it goes to 1400 and back to 1300, so the
            // next piece follows without a gap.
            const std::size_t before = content.size();
            content.buffer().resize(before + available);
            DWORD read = 0;
            if (!WinHttpReadData(http, content.buffer().data() + before, available, &read)) {
                reply.body = std::unexpected(describe_error("WinHttpReadData"));
                return reply;
            }
            content.buffer().resize(before + read);
        }
        reply.body = std::move(content);
        return reply;
    }

  private:
    // The proxy belongs to the session; a hop to another proxy (or none) gets a new session.
    // WinHTTP speaks to HTTP proxies only.
    std::optional<std::string> open_session(const std::optional<std::string>& proxy_url) {
        m_session.reset();
        // Recorded before the proxy is checked. If opening fails below, m_session is still empty,
        // so the next exchange tries again although the proxy matches.
        m_session_proxy = proxy_url;
        // Cleared first, so that the credentials of one proxy are not offered to the next.
        m_proxy_user.clear();
        m_proxy_password.clear();
        std::wstring server;
        if (proxy_url) {
            const auto proxy = parse_url(*proxy_url);
            if (!proxy || proxy->scheme != "http" || !proxy->host || proxy->host->empty()) {
                return "unsupported proxy " + *proxy_url;
            }
            server =
                widen(*proxy->host + ":" + std::to_string(proxy->port_or_default().value_or(80)));
            m_proxy_user = widen(proxy->username);
            m_proxy_password = widen(proxy->password);
        }
        // No user agent; the system's proxy settings are not used.
        m_session.reset(WinHttpOpen(
            nullptr, proxy_url ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
            proxy_url ? server.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!m_session) {
            return describe_error("WinHttpOpen");
        }
        // WinHttpSetTimeouts takes milliseconds as int, so a limit of 30 s is passed as 30000.
        const auto ms = [](std::chrono::seconds limit) {
            return static_cast<int>(std::chrono::milliseconds(limit).count());
        };
        // Resolving and connecting within the connect limit, as libcurl counts it; sending and
        // each receive within the silence limit.
        WinHttpSetTimeouts(m_session.get(), ms(k_connect_limit), ms(k_connect_limit),
                           ms(k_silence_limit), ms(k_silence_limit));
        TcpKeepalive keepalive{1, k_keepalive_ms, k_keepalive_ms};
        // Not known to older systems; the connection then keeps the system's defaults.
        WinHttpSetOption(m_session.get(), k_option_tcp_keepalive, &keepalive, sizeof(keepalive));
        return std::nullopt;
    }

    Handle m_session;
    // The proxy m_session was opened for; nullopt stands for a direct connection.
    std::optional<std::string> m_session_proxy;
    std::wstring m_proxy_user;
    std::wstring m_proxy_password;
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport() {
    return std::make_unique<WinHttpTransport>();
}

}  // namespace parlivo::service
