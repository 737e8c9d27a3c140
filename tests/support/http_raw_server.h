// A bare TCP server on 127.0.0.1 that hands each connection to a test's
// function: for answers a regular HTTP server will not give (stalls, broken
// bodies) and for seeing a request's bytes exactly as sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace vantorix::testing {

class RawConnection {
  public:
    explicit RawConnection(int fd) : fd_(fd) {}

    // Reads up to the blank line that ends a request's head; returns the
    // head without it (empty when the peer closed first).
    std::string read_head() {
        while (true) {
            size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = buffer_.substr(0, end);
                buffer_.erase(0, end + 4);
                return head;
            }
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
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
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    int fd() const { return fd_; }

  private:
    int fd_;
    std::string buffer_;
};

class RawHttpServer {
  public:
    using Handler = std::function<void(RawConnection&)>;

    explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (listen_fd_ < 0 ||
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
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        stopped_.notify_all();
        accept_thread_.join();
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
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
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.insert(fd);
            workers_.emplace_back([this, fd] {
                RawConnection connection(fd);
                try {
                    handler_(connection);
                } catch (...) {
                }
                {
                    std::lock_guard<std::mutex> inner(mutex_);
                    open_.erase(fd);
                }
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread accept_thread_;
    std::vector<std::thread> workers_;
    std::set<int> open_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

// A TCP port on 127.0.0.1 that nothing listens on (taken and released).
inline int closed_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace vantorix::testing
