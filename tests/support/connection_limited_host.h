// A picture host on 127.0.0.1 that limits how many connections one client
// may hold open: it keeps connections open between requests, and answers
// 429 Too Many Requests to every request that comes while more than
// `most` connections to it are open, however few requests they carry.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/http_raw_server.h"

namespace vantorix::testing {

class ConnectionLimitedHost {
  public:
    // One request as it came, and the status it got.
    struct Request {
        std::string method, path;
        int status = 0;
    };

    // Answers every path with `body` as `type`, `delay` after the request.
    ConnectionLimitedHost(int most, std::string type, std::string body,
                          std::chrono::milliseconds delay)
        : most_(most),
          type_(std::move(type)),
          body_(std::move(body)),
          delay_(delay),
          server_([this](RawConnection& c) { serve(c); }) {}

    std::string url(const std::string& path) const { return server_.url(path); }

    // The requests since the last reset, in the order they came.
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // "METHOD path" and how many, since the last reset.
    std::map<std::string, int> asked() const {
        std::map<std::string, int> out;
        for (const Request& r : requests()) ++out[r.method + " " + r.path];
        return out;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }

  private:
    void serve(RawConnection& c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++open_;
        }
        for (;;) {
            const std::string head = c.read_head();
            if (head.empty()) break;
            std::istringstream line(head);
            Request request;
            line >> request.method >> request.path;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                request.status = open_ > most_ ? 429 : 200;
                requests_.push_back(request);
            }
            std::this_thread::sleep_for(delay_);
            const std::string body = request.status == 200 ? body_ : "<h1>429</h1>";
            std::string answer = request.status == 200 ? "HTTP/1.1 200 OK\r\nContent-Type: " + type_
                                                       : "HTTP/1.1 429 Too Many Requests\r\n"
                                                         "Content-Type: text/html";
            answer += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            if (request.method != "HEAD") answer += body;
            if (!c.send(answer)) break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --open_;
    }

    const int most_;
    const std::string type_, body_;
    const std::chrono::milliseconds delay_;
    mutable std::mutex mutex_;
    int open_ = 0;
    std::vector<Request> requests_;
    RawHttpServer server_;  // last: its handlers stop before the rest goes
};

}  // namespace vantorix::testing
