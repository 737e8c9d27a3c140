// The request heads a client sends, as a loopback server received them.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_raw_server.h"

namespace vantorix::testing {

// Keeps the head of every request and answers each with the same bytes.
class HeadRecorder {
  public:
    explicit HeadRecorder(std::string answer)
        : answer_(std::move(answer)), server_([this](RawConnection& c) {
              std::string head = c.read_head();
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  heads_.push_back(head);
              }
              c.send(answer_);
          }) {}

    int port() const { return server_.port(); }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<std::string> heads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }

  private:
    const std::string answer_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    RawHttpServer server_;  // last: it stops before what its handler uses goes
};

// A head split into its request line and its header lines, these sorted.
struct SentHead {
    std::string request_line;
    std::vector<std::string> fields;

    explicit SentHead(const std::string& head) {
        std::vector<std::string> lines;
        for (size_t pos = 0; pos <= head.size();) {
            size_t end = std::min(head.find("\r\n", pos), head.size());
            lines.push_back(head.substr(pos, end - pos));
            pos = end + 2;
        }
        request_line = lines.front();
        fields.assign(lines.begin() + 1, lines.end());
        std::sort(fields.begin(), fields.end());
    }
};

// The header lines that both the probe and the download send to a server on
// `port`, as a browser asking for a picture would.
inline std::vector<std::string> browser_fields(int port) {
    return {
        "Host: 127.0.0.1:" + std::to_string(port),
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/120.0.0.0 Safari/537.36",
        "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8",
        "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8",
        "Sec-Fetch-Dest: image",
    };
}

}  // namespace vantorix::testing
