// Fetch settings for tests that talk to their own loopback servers: short
// time-outs and a back-off of one millisecond, so that a retry costs
// nothing. The defaults come back when the object goes.
#pragma once

#include <chrono>

#include "fetch/fetch_settings.h"

namespace vantorix::testing {

class FastFetch {
  public:
    // Connect and read time-outs of `timeout`; `change` may adjust more.
    explicit FastFetch(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        fetch::set_fetch_settings(settings(timeout));
    }
    template <typename Change>
    FastFetch(std::chrono::milliseconds timeout, Change change) {
        fetch::FetchSettings s = settings(timeout);
        change(s);
        fetch::set_fetch_settings(s);
    }
    ~FastFetch() { fetch::set_fetch_settings(fetch::FetchSettings{}); }
    FastFetch(const FastFetch&) = delete;
    FastFetch& operator=(const FastFetch&) = delete;

  private:
    static fetch::FetchSettings settings(std::chrono::milliseconds timeout) {
        fetch::FetchSettings s;
        s.connect_timeout = s.probe_read_timeout = s.download_read_timeout = timeout;
        s.backoff_factor = std::chrono::milliseconds(1);
        return s;
    }
};

}  // namespace vantorix::testing
