// Hearing of a download's retries as they happen, so that a caller can say
// why a download takes longer than usual.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vantorix::fetch {

// One retry of a download, told before its pause.
struct RetryNotice {
    int retry = 0;    // 1 for the first retry
    int retries = 0;  // how many retries the download makes at most
    std::chrono::milliseconds pause{0};
    // Why the attempt before it failed: "HTTP 503 Service Unavailable", or
    // the connection failure's text ("连接失败: ...").
    std::string reason;
};

// "第 {retry} 次重试…（{reason}，{pause} 秒后）", the pause in seconds with
// one decimal.
std::string retry_line(const RetryNotice& notice);

// While one lives, the downloads of its thread tell it of each retry, before
// the pause. The latest one made on a thread is the one told; the one before
// it is told again once the latest is gone. The listener must not throw.
class RetryListener {
  public:
    explicit RetryListener(std::function<void(const RetryNotice&)> listener);
    ~RetryListener();
    RetryListener(const RetryListener&) = delete;
    RetryListener& operator=(const RetryListener&) = delete;

    // Tells the thread's listener, if there is one.
    static void tell(const RetryNotice& notice);

  private:
    std::function<void(const RetryNotice&)> listener_;
    RetryListener* previous_;
};

}  // namespace vantorix::fetch
