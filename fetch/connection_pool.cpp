#include "fetch/connection_pool.h"

#include "core/error.h"
#include "fetch/detail/pool_lane.h"

namespace vantorix::fetch {

namespace detail {

namespace {

thread_local PoolLane* current_lane = nullptr;

// Multi handles one lane keeps at once: one per proxy in use. The http and
// https proxies of one configuration take two; a changed setting may bring
// two more before the old ones are the least recently used.
constexpr std::size_t MAX_PROXIES_PER_LANE = 4;

// Idle connections one multi handle keeps open: enough for the few hosts a
// workbook's links usually point at.
constexpr long KEPT_CONNECTIONS = 8;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<PoolShare*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<PoolShare*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

PoolShare::PoolShare() {
    global_init();
    handle = curl_share_init();
    if (!handle) throw Error("cannot create a connection pool");
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &lock_share);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlock_share);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

PoolShare::~PoolShare() {
    curl_share_cleanup(handle);
}

PoolLane::PoolLane(PoolShare& share) : share_(share) {}

PoolLane::~PoolLane() {
    close_connections();
}

void PoolLane::close_connections() {
    // A multi handle's connections close with it; new ones come as needed.
    for (auto& [proxy, multi] : multis_) curl_multi_cleanup(multi);
    multis_.clear();
}

PoolLane* PoolLane::current() {
    return current_lane;
}

void PoolLane::set_current(PoolLane* lane) {
    current_lane = lane;
}

CURLM* PoolLane::multi_for(const std::string& proxy) {
    for (std::size_t i = 0; i < multis_.size(); ++i) {
        if (multis_[i].first != proxy) continue;
        if (i > 0) std::rotate(multis_.begin(), multis_.begin() + i, multis_.begin() + i + 1);
        return multis_.front().second;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) throw Error("cannot create an HTTP session");
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, KEPT_CONNECTIONS);
    if (multis_.size() >= MAX_PROXIES_PER_LANE) {
        // Its connections close with it.
        curl_multi_cleanup(multis_.back().second);
        multis_.pop_back();
    }
    multis_.insert(multis_.begin(), {proxy, multi});
    return multi;
}

}  // namespace detail

ConnectionPool::ConnectionPool() : share_(std::make_unique<detail::PoolShare>()) {}

ConnectionPool::~ConnectionPool() = default;

ConnectionLane::ConnectionLane(ConnectionPool& pool)
    : lane_(std::make_unique<detail::PoolLane>(*pool.share_)) {}

ConnectionLane::~ConnectionLane() = default;

void ConnectionLane::close_connections() {
    lane_->close_connections();
}

LaneScope::LaneScope(ConnectionLane& lane) : previous_(detail::PoolLane::current()) {
    detail::PoolLane::set_current(lane.lane_.get());
}

LaneScope::~LaneScope() {
    detail::PoolLane::set_current(previous_);
}

}  // namespace vantorix::fetch
