// One thread that drives one multi handle for the transfers of many threads,
// so that they can share its connections: an HTTP/2 connection carries the
// requests of all of them at once. The threads whose transfers it drives
// wait for them; libcurl's callbacks run on the driver's thread and must not
// block.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vantorix::fetch::detail {

class PoolDriver {
  public:
    // How a transfer ended: libcurl's result, or what failed in the multi
    // handle itself (then non-empty). Called once, on the driver's thread,
    // after the easy handle has left the multi handle: from then on it is
    // its owner's again.
    using Ended = std::function<void(CURLcode code, const std::string& multi_failure)>;

    // Keeps up to `kept_connections` idle connections open. Throws
    // vantorix::Error when the multi handle or the thread cannot be made.
    explicit PoolDriver(long kept_connections);
    // Closes the connections. No transfer may be left.
    ~PoolDriver();
    PoolDriver(const PoolDriver&) = delete;
    PoolDriver& operator=(const PoolDriver&) = delete;

    // Starts `easy`; `ended` is told when it ends.
    void add(CURL* easy, Ended ended);
    // Takes `easy` off before it ends (`ended` is told CURLE_OK); harmless
    // once it has ended.
    void remove(CURL* easy);
    // Lets a transfer whose write callback paused it go on.
    void resume(CURL* easy);
    // Transfers started and not yet ended.
    std::size_t active() const;

  private:
    enum class Order { Add, Remove, Resume };
    struct Request {
        Order order;
        CURL* easy;
        Ended ended;
    };

    void run();
    void end(CURL* easy, CURLcode code, const std::string& multi_failure);

    CURLM* multi_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;  // not yet taken by the driver
    std::size_t active_ = 0;
    bool quit_ = false;
    // The driver's own: the transfers in the multi handle.
    std::unordered_map<CURL*, Ended> running_;
    std::thread thread_;
};

}  // namespace vantorix::fetch::detail
