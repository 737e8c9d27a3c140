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

// What the threads of one job share: DNS answers and TLS sessions. Each
// thread keeps its own open connections in it through a PoolScope; a thread
// runs one request at a time, so a job never has more connections to one
// host than threads making requests. Outlives its scopes.
class ConnectionPool {
  public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

  private:
    friend class PoolScope;
    std::unique_ptr<detail::PoolShare> share_;
};

// While one lives, the requests of its thread (address checks and
// downloads) leave their connection open when they end, and take an open
// one to the same host, through the same proxy, when there is one: the HEAD
// probe and the GET of a link go over one connection, and so do the next
// links to that host. A connection made through one proxy (or none) serves
// only requests through that same proxy. HTTPS connections speak HTTP/2
// where the server offers it. The latest one made on a thread counts; its
// connections close when it goes.
class PoolScope {
  public:
    explicit PoolScope(ConnectionPool& pool);
    ~PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

    // The pool of the thread's scope, or nullptr when it has none.
    static ConnectionPool* current_pool();

  private:
    ConnectionPool& pool_;
    std::unique_ptr<detail::PoolLane> lane_;
    PoolScope* previous_;
};

}  // namespace vantorix::fetch
