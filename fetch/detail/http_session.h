// One HTTP session on libcurl: one easy handle for the life of one probe or
// one download, driven by a multi handle of its own on the calling thread,
// or, within a PoolScope, by the pool's driver, which keeps the connection
// open for the next request and lets the requests of other threads share
// it. Either way the head, the body, the time-outs and the limits are dealt
// with on the calling thread. Redirects are followed here, hop by hop, so
// that each hop uses the proxy of its own scheme and only http and https
// targets are ever requested.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fetch/detail/backoff.h"
#include "fetch/detail/transfer_failure.h"
#include "fetch/proxy_config.h"

namespace vantorix::fetch::detail {

class PoolState;

enum class Method { Head, Get };

struct SessionOptions {
    Method method = Method::Get;
    std::vector<std::string> headers;  // whole header lines
    bool decode_content = false;       // offer gzip and deflate and remove them
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};  // longest time without a received byte
    std::string ca_bundle;                           // empty: the system's trust store
    ProxyConfig proxies;
    // Largest final body taken (decoded bytes); a longer one is cut off
    // there and fails the transfer. None: no limit.
    std::optional<std::uint64_t> max_body_bytes;
    // Longest time one attempt may take from its start to its end, however
    // steadily the bytes come; it fails the transfer. None: no limit.
    std::optional<std::chrono::milliseconds> max_transfer_time;
    // Asked before each piece of the final body goes to `on_data`, with its
    // size; may wait, and the time it waits counts toward neither time-out
    // nor max_transfer_time. False gives the transfer up as called off.
    // None: every piece goes on at once.
    std::function<bool(std::size_t)> admit_body;
};

struct ResponseHead {
    long status = 0;
    std::string reason;
    std::string content_type;  // empty when absent
    std::string location;      // the Location header as sent
    // How long the server asks to wait before asking again (Retry-After,
    // in seconds or as a date, counted from when the head arrived); none
    // when absent or unreadable.
    std::optional<std::chrono::milliseconds> retry_after;
};

struct RetryPolicy {
    int retries = 0;  // after the first attempt
    std::chrono::milliseconds backoff_factor{0};
    // A retried status's Retry-After lengthens the back-off's pause to it,
    // up to this.
    std::chrono::milliseconds max_retry_after{0};
    // Told before each retry's pause, with the pause and why the attempt
    // before failed: its head (a retried status) or its failure. Must not
    // throw.
    std::function<void(int retry, std::chrono::milliseconds pause, const ResponseHead* head,
                       const TransferFailure* failure)>
        on_retry;
};

// How many redirects one request follows at most.
inline constexpr int MAX_REDIRECTS = 30;

struct FetchOutcome {
    // The head of the final response, when one arrived.
    std::optional<ResponseHead> head;
    // A failed transfer: before any final head, or while its body was read.
    std::optional<TransferFailure> failure;
    int retries_used = 0;
    std::string url;  // the last address requested
};

class HttpSession {
  public:
    explicit HttpSession(SessionOptions options);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Requests `url`. A 301/302/303/307/308 with a Location is followed; a
    // 429/500/502/503/504, a failed connection or a failed read before the
    // head is retried while `policy` allows; a transfer that ran into one of
    // the limits of the options is not. Every 429 and 503 is told to the
    // thread's HostPushback, which is also asked before each retry; the
    // HTTP/1 connection of one that is retried is closed, not kept. For the
    // final response,
    // `take_body(head)` decides whether its body is read; the body's bytes
    // (decoded) go to `on_data`, which returns false to stop reading.
    FetchOutcome fetch(const std::string& url, const RetryPolicy& policy,
                       const std::function<bool(const ResponseHead&)>& take_body,
                       const std::function<bool(const char*, size_t)>& on_data);

  private:
    struct Attempt {
        bool head_done = false;  // a final head arrived
        ResponseHead head;
        bool stopped = false;  // reading ended on our request
        std::optional<TransferFailure> failure;
    };
    struct Transfer;

    // One request of `url`. With `retried`, an answer 429 or 503 will be
    // asked again: the transfer ends at its head, and an HTTP/1 connection
    // that brought it is not kept.
    Attempt perform(const std::string& url, bool retried,
                    const std::function<bool(const ResponseHead&)>& decide,
                    const std::function<bool(const char*, size_t)>& on_data);
    std::string scrub(std::string description) const;

    SessionOptions options_;
    PoolState* pool_ = nullptr;  // the thread's pool, when it has one
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;  // without a pool
    curl_slist* header_list_ = nullptr;
};

}  // namespace vantorix::fetch::detail
