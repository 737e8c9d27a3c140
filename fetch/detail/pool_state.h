// What a ConnectionPool holds: the share handle of its requests (DNS
// answers, TLS sessions) and the drivers that keep its open connections, one
// per proxy, so that a connection never serves a request through another
// proxy than the one it was made through.
#pragma once

#include <curl/curl.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fetch/detail/pool_driver.h"

namespace vantorix::fetch::detail {

// Readies libcurl for use, once per process.
void global_init();

class PoolState {
  public:
    PoolState();
    ~PoolState();
    PoolState(const PoolState&) = delete;
    PoolState& operator=(const PoolState&) = delete;

    // The pool of the thread's innermost PoolScope, or nullptr.
    static PoolState* current();
    static void set_current(PoolState* pool);

    CURLSH* share() const { return share_; }
    // The driver of the requests through `proxy` (whole address, user
    // information included; empty for none). Throws vantorix::Error when
    // one cannot be made.
    std::shared_ptr<PoolDriver> driver_for(const std::string& proxy);

    // What the latest answer from `host` (a fetch::host_key) came over:
    // HTTP/2, which carries many requests at once on one connection, or not.
    void note_multiplexing(const std::string& host, bool multiplexing);
    // Whether it came over HTTP/2.
    bool multiplexes(const std::string& host) const;
    // Whether no answer from `host` said it does not.
    bool may_multiplex(const std::string& host) const;

    // See ConnectionPool::keep_connections.
    void keep_connections(const std::string& host, bool keep);
    bool keeps_connections(const std::string& host) const;

    // Guards the share handle's data; libcurl's lock callbacks use them.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  private:
    CURLSH* share_ = nullptr;
    mutable std::mutex mutex_;
    // The most recently used first.
    std::vector<std::pair<std::string, std::shared_ptr<PoolDriver>>> drivers_;
    std::map<std::string, bool> multiplexing_;  // by host
    std::set<std::string> unkept_;              // hosts whose connections close after each request
};

}  // namespace vantorix::fetch::detail
