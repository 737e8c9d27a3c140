// Keeping connections open from one request to the next for the life of a
// job, so that a host is not dialled, and its TLS handshake not made, again
// for every probe and every download.
#pragma once

#include <memory>
#include <string>

namespace vantorix::fetch {

namespace detail {
class PoolState;
}  // namespace detail

// The open connections of one job, shared by the requests of all its
// threads (see PoolScope), with their DNS answers and TLS sessions. A
// request leaves its connection open when it ends and takes an open one to
// the same host, through the same proxy, when there is one: a connection
// made through one proxy (or none) serves only requests through that same
// proxy. HTTPS connections speak HTTP/2 where the server offers it; then
// the requests to that host made at the same time share one connection.
// Over HTTP/1.1 a connection carries one request at a time, so a host gets
// as many connections as requests made to it at once. The connections close
// when the pool goes; it must outlive every scope made with it.
class ConnectionPool {
  public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Whether the latest answer from `host` (a host_key) came over HTTP/2,
    // so that more requests to it at once cost no more connections.
    bool multiplexes(const std::string& host) const;

    // Whether the HTTP/1.1 requests to `host` (a host_key) leave their
    // connection open for the next request, as they do until told
    // otherwise. While they do not, each one closes its connection as it
    // ends, after taking an open one left from before if there is one, so
    // that the host sees no more connections than requests to it under way.
    // HTTP/2 connections, which carry all of a host's requests at once, are
    // kept either way.
    void keep_connections(const std::string& host, bool keep);

  private:
    friend class PoolScope;
    std::unique_ptr<detail::PoolState> state_;
};

// While one lives, the requests of its thread (address checks and
// downloads) go through `pool`. The latest one made on a thread counts.
class PoolScope {
  public:
    explicit PoolScope(ConnectionPool& pool);
    ~PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

  private:
    detail::PoolState* previous_;
};

}  // namespace vantorix::fetch
