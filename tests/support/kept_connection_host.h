// A picture host on 127.0.0.1 that keeps connections open between requests
// (or, on purpose, does not), for tests of connection reuse.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_raw_server.h"

namespace vantorix::testing {

// What a picture host does with the connection after each answer.
enum class Keep {
    Open,           // keeps it for the next request
    AnnounceClose,  // says "Connection: close" and closes it
    CloseQuietly,   // closes it without saying so beforehand
    DropNext,       // keeps it, but drops it unanswered when the next request comes
};

// A keep-alive picture host on 127.0.0.1 that answers every request with
// `body` as image/jpeg, counts its connections and records every request
// line ("HEAD /p/1").
class KeptConnectionHost {
  public:
    KeptConnectionHost(Keep keep, std::string body)
        : keep_(keep), body_(std::move(body)), server_([this](RawConnection& c) { serve(c); }) {}

    std::string url(const std::string& path) const { return server_.url(path); }
    int connections() const { return server_.connections(); }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int count(const std::string& request) const {
        int n = 0;
        for (const auto& r : requests()) n += r == request;
        return n;
    }

  private:
    void serve(RawConnection& c) {
        for (int answered = 0;; ++answered) {
            const std::string head = c.read_head();
            if (head.empty()) return;
            if (keep_ == Keep::DropNext && answered > 0) return;
            std::istringstream line(head);
            std::string method, target;
            line >> method >> target;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(method + " " + target);
            }
            // A client (or a proxy forwarding for one) may ask to close it.
            const bool asked_to_close = head.find("\r\nConnection: close") != std::string::npos;
            const bool close = keep_ == Keep::AnnounceClose || asked_to_close;
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\n";
            if (close) answer += "Connection: close\r\n";
            answer += "\r\n";
            if (method != "HEAD") answer += body_;
            if (!c.send(answer)) return;
            if (close || keep_ == Keep::CloseQuietly) return;
        }
    }

    Keep keep_;
    std::string body_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    RawHttpServer server_;
};

}  // namespace vantorix::testing
