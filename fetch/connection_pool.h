// Keeping connections open from one request to the next for the life of a
// job, so that a host is not dialled, and its TLS handshake not made, again
// for every probe and every download.
#pragma once

#include <memory>

namespace vantorix::fetch {

namespace detail {
class PoolLane;
struct PoolShare;
}  // namespace detail

// What the requests of one job share: DNS answers and TLS sessions. Open
// connections are kept in its lanes (ConnectionLane), so a job never has
// more connections to one host than lanes.
class ConnectionPool {
  public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

  private:
    friend class ConnectionLane;
    std::unique_ptr<detail::PoolShare> share_;
};

// One set of open connections of a pool, kept from one request to the
// next: the requests made through it (see LaneScope) leave their connection
// open when they end, and take an open one to the same host, through the
// same proxy, when there is one. A connection made through one proxy (or
// none) serves only requests through that same proxy. HTTPS connections
// speak HTTP/2 where the server offers it. One thread at a time uses a lane;
// it makes one request at a time, so a lane holds at most one connection to
// a host. Its connections close when it goes; it must not outlive its pool.
class ConnectionLane {
  public:
    explicit ConnectionLane(ConnectionPool& pool);
    ~ConnectionLane();
    ConnectionLane(const ConnectionLane&) = delete;
    ConnectionLane& operator=(const ConnectionLane&) = delete;

    // Closes every connection the lane keeps open; its next requests open
    // new ones. Only while no request goes through it.
    void close_connections();

  private:
    friend class LaneScope;
    std::unique_ptr<detail::PoolLane> lane_;
};

// While one lives, the requests of its thread (address checks and
// downloads) go through `lane`. The latest one made on a thread counts.
class LaneScope {
  public:
    explicit LaneScope(ConnectionLane& lane);
    ~LaneScope();
    LaneScope(const LaneScope&) = delete;
    LaneScope& operator=(const LaneScope&) = delete;

  private:
    detail::PoolLane* previous_;
};

// A lane of the thread's own for as long as it lives: the probe and the
// download of a link, and the next links to the same host, go over one
// connection.
class PoolScope {
  public:
    explicit PoolScope(ConnectionPool& pool) : lane_(pool), scope_(lane_) {}

  private:
    ConnectionLane lane_;
    LaneScope scope_;
};

}  // namespace vantorix::fetch
