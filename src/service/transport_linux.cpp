#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <strings.h>

#include <chrono>
#include <mutex>

#include "service/transport.hpp"

namespace parlivo::service {

namespace {

constexpr int k_keepalive_idle_seconds = 15;
constexpr int k_keepalive_interval_seconds = 15;
constexpr int k_keepalive_probes = 3;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Header lines may hold the bearer token: zero them before curl frees the list.
struct HeaderList {
    curl_slist* head = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        for (curl_slist* item = head; item != nullptr; item = item->next) {
            secure_zero(item->data, std::char_traits<char>::length(item->data));
        }
        curl_slist_free_all(head);
    }
    bool append(std::string_view line) {
        SecretBuffer text(line.data(), line.size());
        curl_slist* next = curl_slist_append(head, text.c_str());
        if (next == nullptr) {
            return false;
        }
        head = next;
        return true;
    }
};

using Clock = std::chrono::steady_clock;

struct Exchange {
    CURL* curl = nullptr;
    long status = 0;
    bool headers_done = false;
    std::optional<std::string> location;
    Secret body;
    bool too_large = false;
    bool stalled = false;
    bool first_byte_seen = false;
    Clock::time_point last_byte = Clock::now();
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.last_byte = Clock::now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new header block: an interim 1xx reply may come first.
        const std::size_t space = line.find(' ');
        exchange.status = space == std::string_view::npos
                              ? 0
                              : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        exchange.location.reset();
    } else if (line == "\r\n" || line == "\n") {
        if (exchange.status >= 200) {
            exchange.headers_done = true;
        }
    } else if (line.size() > 9 && strncasecmp(line.data(), "Location:", 9) == 0) {
        std::string_view value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        exchange.location = std::string(value);
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.last_byte = Clock::now();
    // libcurl's maximum file size stops a declared length; a streamed body is stopped here.
    if (exchange.body.size() + size * count > k_max_reply_body) {
        exchange.too_large = true;
        return 0;
    }
    exchange.body.buffer().append(data, size * count);
    return size * count;
}

// Called about once a second while the transfer runs: ends it after k_silence_limit without a
// byte of the reply. The time from the request being sent counts as silence; connecting has
// its own limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    curl_off_t sent_at = 0;
    curl_off_t first_byte_at = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
    curl_easy_getinfo(exchange.curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_at);
    const auto now = Clock::now();
    if (sent_at == 0) {
        exchange.last_byte = now;
        return 0;
    }
    if (first_byte_at != 0 && !exchange.first_byte_seen) {
        exchange.first_byte_seen = true;
        exchange.last_byte = now;
    }
    if (now - exchange.last_byte > k_silence_limit) {
        exchange.stalled = true;
        return 1;
    }
    return 0;
}

// libcurl of this generation has no option for the probe count.
int on_socket(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int probes = k_keepalive_probes;
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
    }
    return CURL_SOCKOPT_OK;
}

class CurlTransport final : public HttpTransport {
  public:
    CurlTransport() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_handle.reset(curl_easy_init());
    }

    std::expected<TransportReply, std::string> exchange(const TransportRequest& request) override {
        CURL* curl = m_handle.get();
        if (curl == nullptr) {
            return std::unexpected(std::string("could not create an HTTP client"));
        }
        // Options reset per exchange; connections stay with the handle for this call only.
        curl_easy_reset(curl);
        Exchange exchange;
        exchange.curl = curl;
        HeaderList headers;
        for (const auto& [name, value] : request.headers) {
            SecretBuffer line;
            line.reserve(name.size() + 2 + value.size());
            line.append(name).append(": ").append(value.view());
            if (!headers.append(std::string_view(line.data(), line.size()))) {
                return std::unexpected(std::string("out of memory"));
            }
        }
        // No "Expect: 100-continue" round trip for larger bodies.
        headers.append("Expect:");

        curl_easy_setopt(curl, CURLOPT_URL, request.target.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::chrono::milliseconds(k_connect_limit).count()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(k_max_reply_body));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(k_keepalive_idle_seconds));
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL,
                         static_cast<long>(k_keepalive_interval_seconds));
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // The request layer chooses the proxy; libcurl must not read the environment itself.
        curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.head);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
        if (request.method == HttpMethod::Get) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            const std::string_view body =
                request.body ? request.body->view() : std::string_view("");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
        }

        const CURLcode code = curl_easy_perform(curl);
        // A declared length over the limit fails before the headers are handed over.
        const bool too_large = exchange.too_large || code == CURLE_FILESIZE_EXCEEDED;
        if (code != CURLE_OK && !exchange.headers_done && !too_large) {
            return std::unexpected(exchange.stalled ? std::string("no reply within the time limit")
                                                    : std::string(curl_easy_strerror(code)));
        }
        TransportReply reply;
        reply.status = exchange.status;
        reply.location = std::move(exchange.location);
        if (too_large) {
            reply.body = std::unexpected(std::string(k_reply_too_large));
        } else if (code == CURLE_OK) {
            reply.body = std::move(exchange.body);
        } else if (exchange.stalled) {
            reply.body = std::unexpected(std::string("the reply stalled"));
        } else {
            reply.body = std::unexpected(std::string(curl_easy_strerror(code)));
        }
        return reply;
    }

  private:
    std::unique_ptr<CURL, CurlDeleter> m_handle;
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport() {
    return std::make_unique<CurlTransport>();
}

}  // namespace parlivo::service
