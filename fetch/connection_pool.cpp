#include "fetch/connection_pool.h"

#include <algorithm>

#include "core/error.h"
#include "fetch/detail/pool_state.h"

namespace vantorix::fetch {

namespace detail {

namespace {

thread_local PoolState* current_pool = nullptr;

// Drivers one pool keeps at once: one per proxy in use. The http and https
// proxies of one configuration take two; a changed setting may bring two
// more before the old ones are the least recently used.
constexpr std::size_t MAX_PROXIES = 4;

// Idle connections one driver keeps open: enough for the few hosts a
// workbook's links usually point at, each with as many HTTP/1.1 connections
// as a job makes to one host at once.
constexpr long KEPT_CONNECTIONS = 32;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<PoolState*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<PoolState*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

PoolState::PoolState() {
    global_init();
    share_ = curl_share_init();
    if (!share_) throw Error("cannot create a connection pool");
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock_share);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock_share);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

PoolState::~PoolState() {
    // The connections close before the share handle goes.
    drivers_.clear();
    curl_share_cleanup(share_);
}

PoolState* PoolState::current() {
    return current_pool;
}

void PoolState::set_current(PoolState* pool) {
    current_pool = pool;
}

std::shared_ptr<PoolDriver> PoolState::driver_for(const std::string& proxy) {
    std::shared_ptr<PoolDriver> dropped;  // stopped outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
        if (drivers_[i].first != proxy) continue;
        if (i > 0) std::rotate(drivers_.begin(), drivers_.begin() + i, drivers_.begin() + i + 1);
        return drivers_.front().second;
    }
    auto driver = std::make_shared<PoolDriver>(KEPT_CONNECTIONS);
    if (drivers_.size() >= MAX_PROXIES) {
        // Its connections close with it, once the requests still using it
        // are over.
        dropped = std::move(drivers_.back().second);
        drivers_.pop_back();
    }
    drivers_.insert(drivers_.begin(), {proxy, driver});
    return driver;
}

void PoolState::note_multiplexing(const std::string& host, bool multiplexing) {
    std::lock_guard<std::mutex> lock(mutex_);
    multiplexing_[host] = multiplexing;
}

bool PoolState::multiplexes(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = multiplexing_.find(host);
    return found != multiplexing_.end() && found->second;
}

bool PoolState::may_multiplex(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = multiplexing_.find(host);
    return found == multiplexing_.end() || found->second;
}

void PoolState::keep_connections(const std::string& host, bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep)
        unkept_.erase(host);
    else
        unkept_.insert(host);
}

bool PoolState::keeps_connections(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unkept_.count(host) == 0;
}

}  // namespace detail

ConnectionPool::ConnectionPool() : state_(std::make_unique<detail::PoolState>()) {}

ConnectionPool::~ConnectionPool() = default;

bool ConnectionPool::multiplexes(const std::string& host) const {
    return state_->multiplexes(host);
}

void ConnectionPool::keep_connections(const std::string& host, bool keep) {
    state_->keep_connections(host, keep);
}

PoolScope::PoolScope(ConnectionPool& pool) : previous_(detail::PoolState::current()) {
    detail::PoolState::set_current(pool.state_.get());
}

PoolScope::~PoolScope() {
    detail::PoolState::set_current(previous_);
}

}  // namespace vantorix::fetch
