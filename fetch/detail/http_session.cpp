#include "fetch/detail/http_session.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "fetch/detail/pool_state.h"
#include "fetch/detail/request_url.h"
#include "fetch/host_pushback.h"
#include "fetch/transfer_cancel.h"
#include "fetch/url_parts.h"

namespace vantorix::fetch::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How soon a request that may be called off notices it.
constexpr milliseconds CANCEL_CHECK{100};

// Bytes of a body held for the reading thread, at most, before an HTTP/1
// transfer is paused until they are taken: the server then waits, as it
// would for a reader that blocks. An HTTP/2 stream is never paused: libcurl
// stops reading the whole connection while a paused stream of it has data
// waiting, which would hold up the other streams; its body is held whole
// instead, as the stream's flow-control window lets it come.
constexpr std::size_t HELD_BODY_BYTES = 256 * 1024;

// The largest piece of a body passed on at once: what libcurl hands a write
// callback at most.
constexpr std::size_t BODY_PIECE_BYTES = CURL_MAX_WRITE_SIZE;

TransferFailure called_off_failure() {
    return TransferFailure{FailureKind::Other, "The request was called off"};
}

bool follows_redirect(const ResponseHead& head) {
    switch (head.status) {
        case 301:
        case 302:
        case 303:
        case 307:
        case 308:
            return !head.location.empty();
        default:
            return false;
    }
}

bool retried_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The statuses by which a host asks for fewer requests.
bool pushback_status(long status) {
    return status == 429 || status == 503;
}

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A Retry-After value: whole seconds, or an HTTP date (how long from now,
// nothing when past). None when it is neither.
std::optional<milliseconds> retry_after_value(const std::string& value) {
    // A day is far past any pause taken, and keeps the count in range.
    constexpr long long LONGEST = 24 * 60 * 60;
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
        long long seconds = 0;
        for (char c : value) {
            seconds = seconds * 10 + (c - '0');
            if (seconds > LONGEST) {
                seconds = LONGEST;
                break;
            }
        }
        return std::chrono::seconds(seconds);
    }
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const long long seconds =
        static_cast<long long>(when) - static_cast<long long>(std::time(nullptr));
    return std::chrono::seconds(std::clamp<long long>(seconds, 0, LONGEST));
}

// `location` taken relative to `base`.
std::string resolve(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) throw Error("out of memory");
    std::string target = request_url(location);
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, base.c_str(), 0);
    if (rc == CURLUE_OK)
        rc = curl_url_set(u, CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME);
    char* out = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_URL, &out, 0);
    std::string result = out ? std::string(out) : std::string();
    curl_free(out);
    curl_url_cleanup(u);
    if (rc != CURLUE_OK)
        throw Error("Bad redirect address: " + location + " (" + curl_url_strerror(rc) + ")");
    return result;
}

// Whether the system's trust store comes as one bundle file (it does on
// Debian and most Linux systems) beside a folder of the same certificates,
// so that the folder can be left out.
bool system_bundle_only() {
#if defined(_WIN32) || LIBCURL_VERSION_NUM < 0x075400
    return false;
#else
    static const bool bundle = [] {
        CURL* probe = curl_easy_init();
        if (!probe) return false;
        char* path = nullptr;
        curl_easy_getinfo(probe, CURLINFO_CAINFO, &path);
        bool readable = false;
        if (path) {
            if (std::FILE* file = std::fopen(path, "rb")) {
                readable = true;
                std::fclose(file);
            }
        }
        curl_easy_cleanup(probe);
        return readable;
    }();
    return bundle;
#endif
}

// A limit for a failure's text: whole numbers without a fraction, others
// with at most two decimals.
std::string limit_number(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    std::string text = buf;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

TransferFailure body_limit_failure(std::uint64_t max_bytes) {
    return TransferFailure{
        FailureKind::Other,
        "响应内容超过 " + limit_number(max_bytes / (1024.0 * 1024.0)) + " MB 上限，已停止下载",
        true};
}

TransferFailure time_limit_failure(milliseconds max_time) {
    return TransferFailure{
        FailureKind::Timeout,
        "下载超过 " + limit_number(max_time.count() / 1000.0) + " 秒仍未完成，已停止", true};
}

}  // namespace

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one request's callbacks hand over to the thread that made it. They
// may run on the pool's driver thread, beside the transfers of other
// threads: they only record, under `mutex`, and never wait.
struct HttpSession::Transfer {
    std::mutex mutex;
    std::condition_variable changed;
    ResponseHead current;    // the head being read
    bool head_done = false;  // a final head arrived: `head`
    ResponseHead head;
    bool multiplexed = false;  // it came over HTTP/2
    std::string body;          // decoded bytes of the final body not yet taken
    bool paused = false;       // on_body paused the transfer until `body` is taken
    Clock::time_point last_byte;
    curl_off_t received = 0;
    // The connection is ready and the request about to go: a kept one
    // reports no connect time of its own.
    bool request_ready = false;
    bool ended = false;  // the transfer has left its multi handle
    CURLcode code = CURLE_OK;
    // A 429 or 503 head ends the transfer there, on the driver's thread, so
    // that an HTTP/1 connection that brought it closes at once instead of
    // being kept for the next request (which the reader could not stop in
    // time when the whole answer came at once).
    bool end_at_pushback = false;
    std::string multi_failure;

    // Whether the reader has something new to take.
    bool news(bool head_taken) const {
        return ended || paused || !body.empty() || (head_done && !head_taken);
    }

    void end(CURLcode result, const std::string& failure) {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        code = result;
        multi_failure = failure;
        changed.notify_all();
    }

    static int on_prereq(void* user, char*, char*, int, int) {
        auto* t = static_cast<Transfer*>(user);
        std::lock_guard<std::mutex> lock(t->mutex);
        t->request_ready = true;
        return CURL_PREREQFUNC_OK;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t length = size * count;
        std::lock_guard<std::mutex> lock(t->mutex);
        t->last_byte = Clock::now();
        if (t->head_done) return length;  // trailers
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (text::starts_with(line, "HTTP/")) {
            t->current = ResponseHead{};
            t->multiplexed = text::starts_with(line, "HTTP/2");
            size_t space = line.find(' ');
            if (space != std::string::npos) {
                t->current.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
                size_t reason = line.find(' ', space + 1);
                if (reason != std::string::npos) t->current.reason = trim(line.substr(reason + 1));
            }
            return length;
        }
        if (line.empty()) {
            if (t->current.status < 200) return length;  // an interim answer; more follows
            t->head_done = true;
            t->head = t->current;
            t->changed.notify_all();
            if (t->end_at_pushback && !t->multiplexed && pushback_status(t->current.status))
                return 0;
            return length;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) return length;
        std::string name = text::ascii_lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-type") {
            if (!t->current.content_type.empty()) t->current.content_type += ", ";
            t->current.content_type += value;
        } else if (name == "location") {
            t->current.location = value;
        } else if (name == "retry-after") {
            t->current.retry_after = retry_after_value(value);
        }
        return length;
    }

    // Counts raw body bytes too, which a content decoder may hold back.
    static int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        std::lock_guard<std::mutex> lock(t->mutex);
        if (received != t->received) {
            t->received = received;
            t->last_byte = Clock::now();
        }
        return 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t length = size * count;
        std::lock_guard<std::mutex> lock(t->mutex);
        t->last_byte = Clock::now();
        if (length == 0 || !t->head_done) return length;
        if (t->body.size() >= HELD_BODY_BYTES && !t->multiplexed) {
            // libcurl keeps these bytes and hands them over again once resumed.
            t->paused = true;
            t->changed.notify_all();
            return CURL_WRITEFUNC_PAUSE;
        }
        t->body.append(data, length);
        t->changed.notify_all();
        return length;
    }
};

HttpSession::HttpSession(SessionOptions options)
    : options_(std::move(options)), pool_(PoolState::current()) {
    global_init();
    easy_ = curl_easy_init();
    // Within a pool its drivers run the transfers and keep their
    // connections; otherwise this session's own multi handle, closed at its
    // end.
    if (!pool_) multi_ = curl_multi_init();
    if (!easy_ || (!pool_ && !multi_)) {
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        throw Error("cannot create an HTTP session");
    }
    for (const auto& line : options_.headers)
        header_list_ = curl_slist_append(header_list_, line.c_str());

    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    if (options_.method == Method::Head)
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    // HTTP/2 where a TLS server offers it (ALPN), HTTP/1.1 otherwise, and
    // always with a libcurl built without HTTP/2.
    if (curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) !=
        CURLE_OK)
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (pool_) curl_easy_setopt(easy_, CURLOPT_SHARE, pool_->share());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    if (options_.decode_content) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_bundle.empty()) {
        // In place of the system's store: its folder of certificates too.
        curl_easy_setopt(easy_, CURLOPT_CAINFO, options_.ca_bundle.c_str());
        curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    } else if (system_bundle_only()) {
        // The bundle file holds the whole store; without the folder beside
        // it, the parsed store is kept by the multi handle for its next
        // connections instead of being read again for each one.
        curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    }
#ifdef _WIN32
    curl_easy_setopt(easy_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // Only the proxies we pass are used: no proxy or bypass list from the
    // environment is read by libcurl itself.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
}

HttpSession::~HttpSession() {
    curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(header_list_);
}

std::string HttpSession::scrub(std::string description) const {
    for (const auto& entry : options_.proxies.entries) {
        const std::string& address = entry.address;
        size_t separator = address.find("://");
        size_t start = separator == std::string::npos ? 0 : separator + 3;
        size_t at = address.rfind('@');
        if (at == std::string::npos || at < start) continue;
        std::string user_info = address.substr(start, at - start + 1);
        for (size_t p; (p = description.find(user_info)) != std::string::npos;)
            description.erase(p, user_info.size());
    }
    return description;
}

HttpSession::Attempt HttpSession::perform(const std::string& url, bool retried,
                                          const std::function<bool(const ResponseHead&)>& decide,
                                          const std::function<bool(const char*, size_t)>& on_data) {
    Transfer t;
    t.end_at_pushback = retried;
    char error_text[CURL_ERROR_SIZE] = {0};

    const std::string* proxy = options_.proxies.proxy_for(scheme_of(url));
    std::shared_ptr<PoolDriver> driver =
        pool_ ? pool_->driver_for(proxy ? *proxy : std::string()) : nullptr;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text);

    Attempt attempt;
    const Clock::time_point start = Clock::now();
    t.last_byte = start;
    // The read time-out counts from the connection on (the connect time-out
    // covers the time before), and restarts with every received byte.
    std::optional<Clock::time_point> watch_from;
    Clock::duration held{0};  // time spent waiting in admit_body
    // The end of the whole-transfer limit, later by the time the body was
    // held back; the far future without one.
    auto deadline = [&] {
        return options_.max_transfer_time ? start + *options_.max_transfer_time + held
                                          : Clock::time_point::max();
    };
    std::uint64_t body_bytes = 0;  // decoded bytes of the final body so far
    bool over_size = false;        // the body went past max_body_bytes
    bool refused = false;          // the body was given up by admit_body
    bool stalled = false;
    bool overtime = false;
    bool called_off = false;

    // Passes one piece of the body on, after admit_body lets it.
    auto pass_on_piece = [&](const char* data, size_t length) {
        if (options_.admit_body) {
            const Clock::time_point asked = Clock::now();
            const bool go_on = options_.admit_body(length);
            // The wait is ours, not the server's: no time-out counts it.
            const Clock::time_point answered = Clock::now();
            held += answered - asked;
            {
                std::lock_guard<std::mutex> lock(t.mutex);
                t.last_byte = std::max(t.last_byte, answered);
            }
            if (!go_on) {
                refused = true;
                return false;
            }
        }
        return on_data(data, length);
    };
    // Passes `length` bytes of the body on, after admit_body lets them.
    // Bytes that came together (the driver may hold many of libcurl's
    // pieces, a whole small body even) are asked for in pieces of the size
    // libcurl hands over, so that the gate can still stop a body part way.
    auto pass_on = [&](const char* data, size_t length) {
        while (length > BODY_PIECE_BYTES) {
            if (!pass_on_piece(data, BODY_PIECE_BYTES)) return false;
            data += BODY_PIECE_BYTES;
            length -= BODY_PIECE_BYTES;
        }
        return pass_on_piece(data, length);
    };
    // Takes body bytes that arrived; false when reading is to stop.
    auto take_body = [&](const std::string& bytes) {
        const size_t length = bytes.size();
        if (options_.max_body_bytes && length > *options_.max_body_bytes - body_bytes) {
            // Up to the limit, then stop.
            size_t room = static_cast<size_t>(*options_.max_body_bytes - body_bytes);
            body_bytes = *options_.max_body_bytes;
            if (room > 0 && !pass_on(bytes.data(), room)) {
                attempt.stopped = true;
                return false;
            }
            over_size = true;
            return false;
        }
        body_bytes += length;
        if (!pass_on(bytes.data(), length)) {
            attempt.stopped = true;
            return false;
        }
        return true;
    };

    const std::string host = pool_ ? host_key(url) : std::string();
    if (driver) {
        // Waits for a connection to the host being made, until its TLS
        // handshake tells whether it speaks HTTP/2, rather than making
        // another beside it. Not for hosts that cannot or did not: libcurl
        // would make their requests wait for one another.
        const bool wait = scheme_of(url) == "https" && pool_->may_multiplex(host);
        curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, wait ? 1L : 0L);
        // A host that wants fewer connections gets its HTTP/1.1 ones closed
        // after each request; an HTTP/2 one carries all its requests anyway.
        const bool close_after = !pool_->keeps_connections(host) && !pool_->multiplexes(host);
        curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, close_after ? 1L : 0L);
        driver->add(easy_,
                    [&t](CURLcode code, const std::string& failure) { t.end(code, failure); });
    } else {
        CURLMcode mc = curl_multi_add_handle(multi_, easy_);
        if (mc != CURLM_OK) t.end(CURLE_OK, curl_multi_strerror(mc));
    }
    bool head_taken = false;
    std::string bytes;
    while (true) {
        if (!driver && !t.ended) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi_, &running);
            if (mc != CURLM_OK) t.end(CURLE_OK, curl_multi_strerror(mc));
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_)
                    t.end(msg->data.result, std::string());
        }
        // What arrived; when the transfer had ended, all of it.
        std::optional<ResponseHead> head;
        bool ended = false;
        bool paused = false;
        bool ready = false;
        Clock::time_point last_byte;
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            if (t.head_done && !head_taken) {
                head = t.head;
                head_taken = true;
            }
            bytes.swap(t.body);
            ended = t.ended;
            paused = t.paused;
            t.paused = false;
            ready = t.request_ready;
            last_byte = t.last_byte;
        }
        if (head) {
            attempt.head_done = true;
            attempt.head = *head;
            if (!decide(*head)) {
                attempt.stopped = true;
                break;
            }
        }
        if (!bytes.empty()) {
            const bool go_on = take_body(bytes);
            bytes.clear();
            if (!go_on) break;
            // The time spent passing the bytes on was ours.
            std::lock_guard<std::mutex> lock(t.mutex);
            last_byte = t.last_byte;
        }
        if (ended) break;
        if (paused) {
            // Everything held was taken: the next bytes may come.
            {
                std::lock_guard<std::mutex> lock(t.mutex);
                last_byte = t.last_byte = std::max(t.last_byte, Clock::now());
            }
            if (driver)
                driver->resume(easy_);
            else
                curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        if (CancelScope::cancelled()) {
            called_off = true;
            break;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline()) {
            overtime = true;
            break;
        }
        if (!watch_from) {
            if (ready)
                watch_from = now;
            else if (now >= start + options_.connect_timeout)
                watch_from = start + options_.connect_timeout;
        }
        Clock::time_point until = start + options_.connect_timeout;
        if (watch_from) {
            until = std::max(*watch_from, last_byte) + options_.read_timeout;
            if (now >= until) {
                stalled = true;
                break;
            }
        }
        until = std::min(until, deadline());
        // A transfer that may be called off looks at its flag more often.
        const milliseconds longest = CancelScope::active() ? CANCEL_CHECK : milliseconds(1000);
        if (driver) {
            std::unique_lock<std::mutex> lock(t.mutex);
            t.changed.wait_until(lock, std::min<Clock::time_point>(until, now + longest),
                                 [&] { return t.news(head_taken); });
        } else if (!t.ended) {
            auto wait = std::chrono::duration_cast<milliseconds>(until - now).count() + 1;
            curl_multi_poll(multi_, nullptr, 0,
                            static_cast<int>(std::clamp<long long>(wait, 1, longest.count())),
                            nullptr);
        }
    }

    // Off the multi handle: from here on only this thread uses the handle.
    if (driver) {
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            ended = t.ended;
        }
        if (!ended) driver->remove(easy_);
        std::unique_lock<std::mutex> lock(t.mutex);
        t.changed.wait(lock, [&] { return t.ended; });
    } else {
        curl_multi_remove_handle(multi_, easy_);
    }
    FailureFacts facts;
    facts.code = t.code;
    facts.stalled = stalled;
    facts.through_proxy = proxy && !proxy->empty();
    curl_off_t connect_time = 0;
    curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect_time);
    facts.connected = connect_time > 0 || t.request_ready;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &facts.tunnel_status);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    if (pool_ && attempt.head_done) pool_->note_multiplexing(host, t.multiplexed);

    if (over_size) {
        attempt.failure = body_limit_failure(*options_.max_body_bytes);
        return attempt;
    }
    if (refused) {
        attempt.failure = called_off_failure();
        return attempt;
    }
    if (attempt.stopped) return attempt;
    if (called_off) {
        attempt.failure = called_off_failure();
    } else if (overtime) {
        attempt.failure = time_limit_failure(*options_.max_transfer_time);
    } else if (!t.multi_failure.empty()) {
        attempt.failure = TransferFailure{FailureKind::Other, t.multi_failure};
    } else if (stalled) {
        attempt.failure = TransferFailure{
            FailureKind::Timeout, "Read timed out: no data received for " +
                                      std::to_string(options_.read_timeout.count()) + " ms (" +
                                      url + ")"};
    } else if (t.code != CURLE_OK) {
        std::string description = error_text[0] ? error_text : curl_easy_strerror(t.code);
        attempt.failure = TransferFailure{classify(facts), scrub(description)};
    } else if (!attempt.head_done) {
        attempt.failure = TransferFailure{FailureKind::Connection, "The server sent no response"};
    }
    return attempt;
}

FetchOutcome HttpSession::fetch(const std::string& url, const RetryPolicy& policy,
                                const std::function<bool(const ResponseHead&)>& take_body,
                                const std::function<bool(const char*, size_t)>& on_data) {
    FetchOutcome out;
    std::string current = request_url(url);
    int redirects = 0;
    auto retries_left = [&] { return out.retries_used < policy.retries; };
    // False when the request was called off meanwhile.
    auto pause = [&](const ResponseHead* head, const TransferFailure* failure) {
        // A request called off meanwhile is not retried, nor told it is.
        if (CancelScope::cancelled()) {
            out.failure = called_off_failure();
            return false;
        }
        ++out.retries_used;
        std::chrono::milliseconds wait = backoff_pause(policy.backoff_factor, out.retries_used);
        // The server may ask for a longer one, within the policy's bound.
        if (head && head->retry_after)
            wait = std::max(wait, std::min(*head->retry_after, policy.max_retry_after));
        if (policy.on_retry) policy.on_retry(out.retries_used, wait, head, failure);
        const Clock::time_point end = Clock::now() + wait;
        for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
            if (CancelScope::cancelled()) {
                out.failure = called_off_failure();
                return false;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(end - now, CANCEL_CHECK));
        }
        HostPushback::before_retry(host_key(current));
        if (CancelScope::cancelled()) {
            out.failure = called_off_failure();
            return false;
        }
        return true;
    };
    auto decide = [&](const ResponseHead& head) {
        if (follows_redirect(head)) return false;
        if (retried_status(head.status) && retries_left()) return false;
        return take_body(head);
    };

    while (true) {
        out.url = current;
        std::string scheme = scheme_of(current);
        if (scheme != "http" && scheme != "https") {
            out.failure = TransferFailure{FailureKind::Other,
                                          "Refused to request a non-http(s) address: " + current};
            return out;
        }
        Attempt attempt = perform(current, retries_left(), decide, on_data);
        if (!attempt.head_done) {
            if (attempt.failure && !attempt.failure->limit &&
                is_connection_kind(attempt.failure->kind) && retries_left()) {
                if (!pause(nullptr, &*attempt.failure)) return out;
                continue;
            }
            out.failure = attempt.failure;
            return out;
        }
        if (pushback_status(attempt.head.status)) HostPushback::tell(host_key(current));
        if (follows_redirect(attempt.head)) {
            if (++redirects > MAX_REDIRECTS) {
                out.failure =
                    TransferFailure{FailureKind::Other,
                                    "Exceeded " + std::to_string(MAX_REDIRECTS) + " redirects."};
                return out;
            }
            try {
                current = resolve(current, attempt.head.location);
            } catch (const Error& e) {
                out.failure = TransferFailure{FailureKind::Other, e.what()};
                return out;
            }
            continue;
        }
        if (retried_status(attempt.head.status) && retries_left()) {
            if (!pause(&attempt.head, nullptr)) return out;
            continue;
        }
        out.head = attempt.head;
        out.failure = attempt.failure;
        return out;
    }
}

}  // namespace vantorix::fetch::detail
