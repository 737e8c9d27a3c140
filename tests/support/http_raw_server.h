// A bare TCP server on 127.0.0.1 that hands each connection to a test's
// function: for answers a regular HTTP server will not give (stalls, broken
// bodies) and for seeing a request's bytes exactly as sent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace vantorix::testing {

class RawConnection {
  public:
    // `stopping`, when given, ends a wait for the peer once it is set.
    explicit RawConnection(Socket fd, const std::atomic<bool>* stopping = nullptr)
        : fd_(fd), stopping_(stopping) {}

    // Reads up to the blank line that ends a request's head; returns the
    // head without it (empty when the peer closed first or the server
    // stops).
    std::string read_head() {
        while (true) {
            size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = buffer_.substr(0, end);
                buffer_.erase(0, end + 4);
                return head;
            }
            char chunk[4096];
            if (!wait_readable()) return std::string();
            socket_io n = receive_bytes(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::string();
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Bytes received after the last head.
    std::string take_buffered() {
        std::string out;
        out.swap(buffer_);
        return out;
    }

    bool send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            socket_io n = send_bytes(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    Socket fd() const { return fd_; }
    // Whether the server is stopping.
    bool stopping() const { return stopping_ && *stopping_; }

    // Waits until the peer sent something or went away (true), or the
    // server stops (false). A shutdown of the socket wakes a blocked recv
    // on Linux but not under Wine, hence the short polls.
    bool wait_readable() const {
        while (!stopping()) {
            pollfd p{fd_, POLLIN, 0};
            const int n = poll_sockets(&p, 1, 20);
            if (n != 0) return n > 0;
        }
        return false;
    }

  private:
    Socket fd_;
    const std::atomic<bool>* stopping_;
    std::string buffer_;
};

class RawHttpServer {
  public:
    using Handler = std::function<void(RawConnection&)>;

    explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
        start_sockets();
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socket_length len = sizeof addr;
        if (listen_fd_ == NO_SOCKET ||
            ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on a loopback port");
        port_ = ntohs(addr.sin_port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    ~RawHttpServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            stop_flag_ = true;
            for (Socket fd : open_) ::shutdown(fd, SHUTDOWN_BOTH);
        }
        stopped_.notify_all();
        accept_thread_.join();
        for (auto& t : workers_) t.join();
        close_socket(listen_fd_);
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Connections accepted so far.
    int connections() const { return connections_; }

    // For handlers that stall: returns when the server stops or `limit` passed.
    void wait_for_stop(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait_for(lock, limit, [this] { return stopping_; });
    }

  private:
    void accept_loop() {
        while (true) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) return;
            }
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll_sockets(&p, 1, 20) <= 0) continue;
            Socket fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd == NO_SOCKET) continue;
            ++connections_;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.insert(fd);
            workers_.emplace_back([this, fd] {
                RawConnection connection(fd, &stop_flag_);
                try {
                    handler_(connection);
                } catch (...) {
                }
                {
                    std::lock_guard<std::mutex> inner(mutex_);
                    open_.erase(fd);
                }
                close_socket(fd);
            });
        }
    }

    Handler handler_;
    Socket listen_fd_ = NO_SOCKET;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread accept_thread_;
    std::vector<std::thread> workers_;
    std::set<Socket> open_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::atomic<bool> stop_flag_{false};  // stopping_, for connections to poll
};

// A TCP port on 127.0.0.1 that nothing listens on (taken and released).
inline int closed_loopback_port() {
    start_sockets();
    Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socket_length len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close_socket(fd);
    return ntohs(addr.sin_port);
}

}  // namespace vantorix::testing
