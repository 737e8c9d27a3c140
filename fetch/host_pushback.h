// Hearing that a host wants fewer requests at once, and holding back a
// retry to it, so that a caller making several requests at a time can send
// that host fewer.
#pragma once

#include <functional>
#include <string>

namespace vantorix::fetch {

// While one lives, the requests of its thread (address checks and
// downloads) tell `pushed_back` of every answer 429 (Too Many Requests) or
// 503 (Service Unavailable) they get, the last one included, with the
// host_key() of the address that gave it. Each retry, once its pause is
// over, first calls `before_retry` with the host_key() of the address it
// will ask: it may wait there, and the retry is called off if the thread's
// CancelScope was set meanwhile. The latest one made on a thread counts.
// Neither function may throw.
class HostPushback {
  public:
    HostPushback(std::function<void(const std::string& host)> pushed_back,
                 std::function<void(const std::string& host)> before_retry);
    ~HostPushback();
    HostPushback(const HostPushback&) = delete;
    HostPushback& operator=(const HostPushback&) = delete;

    // Tells the thread's listener, if there is one.
    static void tell(const std::string& host);
    // Asks the thread's listener, if there is one; returns when it lets the
    // retry go.
    static void before_retry(const std::string& host);

  private:
    std::function<void(const std::string&)> pushed_back_;
    std::function<void(const std::string&)> before_retry_;
    HostPushback* previous_;
};

}  // namespace vantorix::fetch
