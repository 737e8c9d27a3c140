// One thread's part of a ConnectionPool: the multi handles that keep its
// open connections, one per proxy, so that a connection never serves a
// request through another proxy than the one it was made through.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantorix::fetch::detail {

// Readies libcurl for use, once per process.
void global_init();

// The share handle of a pool (DNS answers, TLS sessions) and its locks.
struct PoolShare {
    PoolShare();
    ~PoolShare();
    PoolShare(const PoolShare&) = delete;
    PoolShare& operator=(const PoolShare&) = delete;

    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

class PoolLane {
  public:
    explicit PoolLane(PoolShare& share);
    ~PoolLane();
    PoolLane(const PoolLane&) = delete;
    PoolLane& operator=(const PoolLane&) = delete;

    // The lane of the thread's innermost PoolScope, or nullptr.
    static PoolLane* current();
    static void set_current(PoolLane* lane);

    CURLSH* share() const { return share_.handle; }
    // The multi handle for requests through `proxy` (whole address, user
    // information included; empty for none). Throws vantorix::Error when
    // one cannot be made.
    CURLM* multi_for(const std::string& proxy);
    // Closes the open connections of every multi handle.
    void close_connections();

  private:
    PoolShare& share_;
    // The most recently used first.
    std::vector<std::pair<std::string, CURLM*>> multis_;
};

}  // namespace vantorix::fetch::detail
