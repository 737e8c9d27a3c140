// A loopback HTTP server that misbehaves on purpose, one path per fault:
// each path has a handler that writes whatever bytes it likes (or none, or
// resets the connection). Every connection carries one request and is
// closed after its answer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_raw_server.h"

namespace vantorix::testing {

struct FaultRequest {
    std::string method;  // "GET", "HEAD"
    std::string path;    // as on the request line
};

class FaultServer {
  public:
    using Handler = std::function<void(RawConnection&, const FaultRequest&)>;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    FaultServer() : raw_([this](RawConnection& c) { dispatch(c); }) {}

    // Registers `handler` for `path`; do it before the first request.
    void on(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }

    // Requests to `path` so far (any method); `method` narrows it.
    int hits(const std::string& path, const std::string& method = "") const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& [key, count] : hits_)
            if (key.second == path && (method.empty() || key.first == method)) n += count;
        return n;
    }

    std::string url(const std::string& path) const { return raw_.url(path); }

    // A whole answer: status line, Content-Type (when not empty),
    // Content-Length, Connection: close, `extra` headers, then the body
    // (left out for HEAD).
    static std::string answer(const FaultRequest& request, int status, const std::string& type,
                              const std::string& body, const Headers& extra = {}) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        if (!type.empty()) out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
        out += "\r\n";
        if (request.method != "HEAD") out += body;
        return out;
    }

    // Closes the connection with a TCP reset instead of an orderly close.
    static void reset(RawConnection& c) {
        linger hard{1, 0};
        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                     sizeof hard);
    }

    // Holds the connection open until the client gives up on it.
    static void stall(RawConnection& c) { c.read_head(); }

  private:
    static std::string reason(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 302:
                return "Found";
            case 404:
                return "Not Found";
            case 429:
                return "Too Many Requests";
            case 500:
                return "Internal Server Error";
            case 502:
                return "Bad Gateway";
            case 503:
                return "Service Unavailable";
            case 504:
                return "Gateway Timeout";
            default:
                return "Status";
        }
    }

    void dispatch(RawConnection& c) {
        std::string head = c.read_head();
        size_t space = head.find(' ');
        size_t second = head.find(' ', space == std::string::npos ? 0 : space + 1);
        if (space == std::string::npos || second == std::string::npos) return;
        FaultRequest request{head.substr(0, space), head.substr(space + 1, second - space - 1)};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++hits_[{request.method, request.path}];
        }
        auto found = routes_.find(request.path);
        if (found == routes_.end()) {
            c.send(answer(request, 404, "text/plain", "no such fault"));
            return;
        }
        found->second(c, request);
    }

    std::map<std::string, Handler> routes_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, int> hits_;
    RawHttpServer raw_;  // last: stops (and joins its handlers) first
};

}  // namespace vantorix::testing
