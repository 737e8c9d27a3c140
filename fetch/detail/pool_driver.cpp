/*
 * Runs many threads' transfers on one multi handle. Callers only queue requests under the mutex
 * and wake the driver's thread, which carries them out in order, lets libcurl work, reports
 * finished transfers and then waits for more. Every transfer leaves through end(), whether it
 * finished, was removed or failed with the multi handle. The map of running transfers belongs to
 * the driver's thread alone and so needs no lock.
 */
#include "fetch/detail/pool_driver.h"

#include "core/error.h"

namespace vantorix::fetch::detail {

namespace {

// Longest wait for sockets: libcurl's own timers shorten it, new requests
// end it.
constexpr int LONGEST_POLL_MS = 1000;

}  // namespace

PoolDriver::PoolDriver(long kept_connections) {
    multi_ = curl_multi_init();
    if (!multi_) throw Error("cannot create an HTTP session");
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kept_connections);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the multi handle must be
        // released here.
        curl_multi_cleanup(multi_);
        throw Error("cannot create an HTTP session");
    }
}

PoolDriver::~PoolDriver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    curl_multi_wakeup(multi_);
    // run() returns only once no request is queued and no transfer is running, so this waits for
    // both. The multi handle must outlive the thread that uses it.
    thread_.join();
    curl_multi_cleanup(multi_);
}

void PoolDriver::add(CURL* easy, Ended ended) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({Order::Add, easy, std::move(ended)});
        // Counted from here, not from when the driver takes the request: with one transfer running
        // and one queued, active() gives 2.
        ++active_;
    }
    curl_multi_wakeup(multi_);
}

void PoolDriver::remove(CURL* easy) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({Order::Remove, easy, nullptr});
    }
    curl_multi_wakeup(multi_);
}

void PoolDriver::resume(CURL* easy) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({Order::Resume, easy, nullptr});
    }
    curl_multi_wakeup(multi_);
}

std::size_t PoolDriver::active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

void PoolDriver::end(CURL* easy, CURLcode code, const std::string& multi_failure) {
    auto found = running_.find(easy);
    // A transfer that has already ended is no longer in the map, so a late Remove does nothing and
    // the callback is not told twice.
    if (found == running_.end()) return;
    curl_multi_remove_handle(multi_, easy);
    Ended ended = std::move(found->second);
    running_.erase(found);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --active_;
    }
    // Called with the mutex released and the entry gone, so the callback may itself call add() or
    // active() without a deadlock.
    ended(code, multi_failure);
}

void PoolDriver::run() {
    std::vector<Request> taken;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quit_ && requests_.empty() && running_.empty()) return;
            // Taking the whole batch keeps the lock short; libcurl and the callbacks then run
            // without it.
            taken.swap(requests_);
        }
        for (Request& request : taken) {
            switch (request.order) {
                case Order::Add: {
                    CURLMcode mc = curl_multi_add_handle(multi_, request.easy);
                    // Entered even when libcurl refused the handle, because end() needs the entry
                    // to tell the callback and lower the count.
                    running_.emplace(request.easy, std::move(request.ended));
                    if (mc != CURLM_OK) end(request.easy, CURLE_OK, curl_multi_strerror(mc));
                    break;
                }
                case Order::Remove:
                    end(request.easy, CURLE_OK, std::string());
                    break;
                case Order::Resume:
                    // Its held-back bytes may go to its write callback at once.
                    if (running_.count(request.easy)) curl_easy_pause(request.easy, CURLPAUSE_CONT);
                    break;
            }
        }
        taken.clear();

        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_, &running);
        if (mc != CURLM_OK) {
            // The multi handle is of no more use to any of them.
            const std::string failure = curl_multi_strerror(mc);
            // end() erases from the map, which would invalidate the loop's iterator, so the
            // handles are copied first.
            std::vector<CURL*> all;
            for (const auto& entry : running_) all.push_back(entry.first);
            for (CURL* easy : all) end(easy, CURLE_OK, failure);
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
            if (msg->msg == CURLMSG_DONE) end(msg->easy_handle, msg->data.result, std::string());
        // A wakeup sent before this call still ends the wait, so a request queued since the swap
        // is not left until the time-out.
        curl_multi_poll(multi_, nullptr, 0, LONGEST_POLL_MS, nullptr);
    }
}

}  // namespace vantorix::fetch::detail
