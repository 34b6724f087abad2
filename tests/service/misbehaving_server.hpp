#pragma once

// A server on 127.0.0.1 that misbehaves on purpose: each accepted connection runs one scripted
// behaviour over a raw socket (POSIX sockets, or Winsock under Wine).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parlivo::service::testing {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket k_no_socket = INVALID_SOCKET;
inline constexpr int k_send_flags = 0;
inline int poll_one(Socket fd, short events, int ms) {
    WSAPOLLFD poll_fd{fd, events, 0};
    return WSAPoll(&poll_fd, 1, ms);
}
inline void close_socket(Socket fd) {
    closesocket(fd);
}
struct SocketLibrary {
    SocketLibrary() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~SocketLibrary() { WSACleanup(); }
};
#else
using Socket = int;
inline constexpr Socket k_no_socket = -1;
inline constexpr int k_send_flags = MSG_NOSIGNAL;
inline int poll_one(Socket fd, short events, int ms) {
    pollfd poll_fd{fd, events, 0};
    return poll(&poll_fd, 1, ms);
}
inline void close_socket(Socket fd) {
    close(fd);
}
struct SocketLibrary {};
#endif

// One connection as a behaviour sees it.
class Peer {
  public:
    Peer(Socket fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}

    bool stopping() const { return m_stopping; }

    // The request's head, up to the blank line (requests here carry no body worth reading).
    std::string read_request() {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stopping()) {
            if (poll_one(m_fd, POLLIN, 100) <= 0) {
                continue;
            }
            const auto got = recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        return head;
    }

    bool send_text(std::string_view text) {
        while (!text.empty()) {
            if (stopping()) {
                return false;
            }
            if (poll_one(m_fd, POLLOUT, 100) <= 0) {
                continue;
            }
            const auto sent = send(m_fd, text.data(), static_cast<int>(text.size()), k_send_flags);
            if (sent <= 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Sleeps, waking early when the server stops; false then.
    bool pause(std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    Socket m_fd;
    const std::atomic<bool>& m_stopping;
};

class MisbehavingServer {
  public:
    using Behaviour = std::function<void(Peer&, const std::string& request)>;

    // backlog 0 and `accepting` false: the listen queue fills and later connects never complete.
    explicit MisbehavingServer(Behaviour behaviour, bool accepting = true)
        : m_behaviour(std::move(behaviour)) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, accepting ? 16 : 0) != 0) {
            throw std::runtime_error("the misbehaving server cannot listen on 127.0.0.1");
        }
        auto length = static_cast<socklen_t>(sizeof(address));
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (!accepting) {
            // Fill the queue of one: this connection completes, the next ones wait for ever.
            m_filler = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                throw std::runtime_error("the misbehaving server cannot fill its listen queue");
            }
            return;
        }
        m_thread = std::thread([this] { accept_loop(); });
    }

    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    ~MisbehavingServer() {
        m_stopping = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (auto& connection : m_connections) {
            connection.join();
        }
        if (m_filler != k_no_socket) {
            close_socket(m_filler);
        }
        close_socket(m_listener);
    }

    int port() const { return m_port; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    int connections() const { return m_accepted; }

  private:
    void accept_loop() {
        while (!m_stopping) {
            if (poll_one(m_listener, POLLIN, 50) <= 0) {
                continue;
            }
            const Socket fd = accept(m_listener, nullptr, nullptr);
            if (fd == k_no_socket) {
                continue;
            }
            ++m_accepted;
            m_connections.emplace_back([this, fd] {
                Peer peer(fd, m_stopping);
                const std::string request = peer.read_request();
                m_behaviour(peer, request);
                close_socket(fd);
            });
        }
    }

    SocketLibrary m_library;
    Behaviour m_behaviour;
    Socket m_listener = k_no_socket;
    Socket m_filler = k_no_socket;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

}  // namespace parlivo::service::testing
