// A cpp-httplib server on 127.0.0.1 with a port the system picks, plain or
// TLS (where cpp-httplib has OpenSSL: not in the Windows test programs),
// running on its own thread for the life of the object.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantorix::testing {

class HttpServer {
  public:
    // A plain HTTP server.
    HttpServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") { configure(); }
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    // A TLS server with the PEM certificate and key at these paths.
    HttpServer(const std::string& cert_path, const std::string& key_path)
        : server_(std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str())),
          scheme_("https") {
        if (!server_->is_valid()) throw std::runtime_error("cannot set up the TLS server");
        configure();
    }
#endif
    ~HttpServer() {
        stop();
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Register handlers here before start().
    httplib::Server& routes() {
        return *server_;
    }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    // For handlers that stall: returns when the server stops or `limit` passed.
    void wait_for_stop(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait_for(lock, limit, [this] { return stopping_; });
    }

    int port() const {
        return port_;
    }
    // "scheme://127.0.0.1:port" followed by `path`.
    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void configure() {
        server_->set_keep_alive_timeout(1);
        server_->set_read_timeout(std::chrono::seconds(2));
    }

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

}  // namespace vantorix::testing
