#include "job/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>

#include "core/error.h"
#include "core/new_file.h"
#include "core/text.h"
#include "fetch/body_gate.h"
#include "fetch/host_pushback.h"
#include "fetch/image_url.h"
#include "fetch/retry_notice.h"
#include "fetch/transfer_cancel.h"
#include "fetch/url_parts.h"
#include "job/generate_filename.h"
#include "job/process_xlsx.h"

namespace fs = std::filesystem;

namespace vantorix::job {

namespace {

std::string join_path(const std::string& folder, const std::string& name) {
    return (fs::u8path(folder) / fs::u8path(name)).u8string();
}

std::uintmax_t bytes_in(const std::string& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            const std::uintmax_t size = it->file_size(size_ec);
            if (!size_ec) total += size;
        }
    }
    return total;
}

// A new folder inside `parent` under a name no one else uses.
std::string make_scratch_folder(const std::string& parent) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".ahead-%08x%08x", random(), random());
        const std::string path = join_path(parent, name);
        // Listed before it exists, so that an exit at once removes it
        // whenever it comes.
        files::add_scratch(path);
        std::error_code ec;
        if (fs::create_directory(fs::u8path(path), ec)) return path;
        files::drop_scratch(path);
        if (ec) throw Error("无法创建临时文件夹 " + path + ": " + ec.message());
    }
    throw Error("无法创建临时文件夹: " + parent);
}

}  // namespace

AheadLink::~AheadLink() {
    if (folder.empty()) return;
    std::error_code ec;
    fs::remove_all(fs::u8path(folder), ec);
}

void AheadLink::begin() {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    stage_ = AheadStage::started;
}

void AheadLink::reach(AheadStage stage) {
    // Told under the lock: a waiter for `finished` may destroy the link as
    // soon as it has the lock back.
    std::lock_guard<std::mutex> lock(progress_mutex_);
    if (stage > stage_) stage_ = stage;
    progress_.notify_all();
}

void AheadLink::add_retry_line(std::string line) {
    {
        std::lock_guard<std::mutex> lock(progress_mutex_);
        retry_lines_.push_back(std::move(line));
    }
    progress_.notify_all();
}

void AheadLink::drop_retry_lines() {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    retry_lines_.resize(lines_given_);
}

void AheadLink::wait_for(AheadStage stage, const std::function<void(const std::string&)>& on_line,
                         const std::function<void(int)>& on_second) {
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    int seconds_told = 0;
    std::unique_lock<std::mutex> lock(progress_mutex_);
    for (;;) {
        while (on_line && lines_given_ < retry_lines_.size()) {
            const std::string line = retry_lines_[lines_given_++];
            lock.unlock();
            on_line(line);
            lock.lock();
        }
        // Every line told before the stage was reached has been given.
        if (stage_ >= stage) break;
        auto ready = [&] {
            return stage_ >= stage || (on_line && lines_given_ < retry_lines_.size());
        };
        if (!on_second) {
            progress_.wait(lock, ready);
            continue;
        }
        const clock::time_point next = start + std::chrono::seconds(seconds_told + 1);
        if (progress_.wait_until(lock, next, ready)) continue;
        seconds_told = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start).count());
        lock.unlock();
        on_second(seconds_told);
        lock.lock();
    }
    if (seconds_told > 0) {
        lock.unlock();
        on_second(0);
    }
}

namespace {

std::atomic<std::uintmax_t> bytes_ahead_setting{ReadAheadLimits{}.bytes_ahead};

// Fetches in a row without a 429 or 503 after which a host's lowered limit
// goes up by one. A host that refuses above a fixed number of requests or
// connections costs one retried request per this many pictures; one that was
// only busy for a while is back at full speed after a few dozen.
constexpr int RAISE_AFTER = 16;

}  // namespace

void set_read_ahead_bytes(std::uintmax_t bytes) {
    bytes_ahead_setting.store(bytes);
}

ReadAheadLimits read_ahead_limits(int parallel) {
    ReadAheadLimits limits;
    limits.bytes_ahead = bytes_ahead_setting.load();
    limits.parallel = std::max(1, parallel);
    // As many to one host as browsers open; 4 left a distant host's
    // downloads a third slower.
    limits.per_host = std::min(limits.parallel, 6);
    // Two pictures at once keep both processor cores at work where the
    // downloads are quick (a fifth to a quarter of the time off the
    // loopback job benchmark), at about 5 MB more.
    limits.compressions = std::min(limits.parallel, 2);
    // An HTTP/2 host gets its requests over one connection, as many at once
    // as the round trips need to keep a line busy: on a CDN-like host 100 ms
    // away, 6 at once took 9.5 s for 300 pictures, 12 and 18 7.4 s, 24
    // 7.1 s, against 5.3 s for the line alone. Three times `parallel` leaves
    // room for links that are probed before they are fetched.
    limits.multiplexed = 3 * limits.parallel;
    limits.links_ahead =
        static_cast<std::size_t>(std::max(limits.parallel, limits.multiplexed)) * 4;
    return limits;
}

ReadAhead::ReadAhead(std::vector<LinkCell> links, const std::string& job_folder,
                     ReadAheadLimits limits, fetch::ConnectionPool* pool)
    : links_(std::move(links)),
      limits_(limits),
      root_(make_scratch_folder(job_folder)),
      pool_(pool) {
    hosts_.reserve(links_.size());
    for (const LinkCell& link : links_) hosts_.push_back(fetch::host_key(link.url));
    slots_.resize(links_.size());
    // Workers for the fetches and for the compressions beside them; those
    // for the fetches from HTTP/2 hosts come once there is one.
    const int workers = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(limits_.parallel + limits_.compressions), links_.size()));
    try {
        for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

ReadAhead::~ReadAhead() {
    stop();
}

void ReadAhead::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopping_requests_.store(true);
    changed_.notify_all();
    startable_.notify_all();
    compression_free_.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    slots_.clear();  // their scratch folders go with them
    std::error_code ec;
    if (!root_.empty() && fs::remove_all(fs::u8path(root_), ec) != static_cast<std::uintmax_t>(-1))
        files::drop_scratch(root_);
}

void ReadAhead::call_off() {
    stopping_requests_.store(true);
    // A body waiting for room gives up too.
    std::lock_guard<std::mutex> lock(mutex_);
    notify_changed();
}

std::size_t ReadAhead::front() const {
    while (front_ < next_ && slots_[front_].released) ++front_;
    return front_;
}

void ReadAhead::release(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // While the read-ahead stops, its slots go themselves.
    if (stopping_ || index >= slots_.size()) return;
    slots_[index].released = true;
    notify_changed();
}

std::uintmax_t ReadAhead::held_ahead(std::size_t front) const {
    std::uintmax_t held = bytes_;
    for (std::size_t i = front + 1; i < next_; ++i)
        if (!slots_[i].finished) held += slots_[i].live;
    return held;
}

bool ReadAhead::admit(std::size_t index, AheadLink& link, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_ || stopping_requests_.load()) return false;
        const std::size_t first = front();
        // The cell the job is at, or comes to next, never waits for room:
        // with it the folder holds at most the cap and one body.
        if (index == first || held_ahead(first) + bytes <= limits_.bytes_ahead) break;
        link.held_back = true;
        changed_.wait(lock);
    }
    slots_[index].live += bytes;
    return true;
}

bool ReadAhead::next_multiplexed() const {
    return pool_ && limits_.multiplexed > 0 && pool_->multiplexes(hosts_[next_]);
}

void ReadAhead::notify_changed() {
    changed_.notify_all();
    if (!stopping_ && may_start()) startable_.notify_one();
}

bool ReadAhead::may_start() const {
    if (next_ >= links_.size()) return false;
    // The link cell the job waits for always starts.
    if (next_ == taken_) return true;
    if (next_ - taken_ > limits_.links_ahead) return false;
    if (held_ahead(front()) >= limits_.bytes_ahead) return false;
    const bool multiplexed = next_multiplexed();
    if (multiplexed ? multiplexed_ >= limits_.multiplexed
                    : fetching_ - multiplexed_ >= limits_.parallel)
        return false;
    auto load = host_load_.find(hosts_[next_]);
    return load == host_load_.end() || load->second < host_limit(hosts_[next_], multiplexed);
}

int ReadAhead::full_limit(bool multiplexed) const {
    return multiplexed ? limits_.multiplexed : limits_.per_host;
}

int ReadAhead::host_limit(const std::string& host, bool multiplexed) const {
    auto found = host_limits_.find(host);
    return found == host_limits_.end() ? full_limit(multiplexed) : found->second.limit;
}

void ReadAhead::pushed_back(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= slots_.size()) return;
    Slot& slot = slots_[index];
    slot.pushed_back = true;
    // Whichever host answered, the cells the read-ahead can hold back are
    // those of the cell's own host (the one a redirect came from).
    const std::string& host = hosts_[index];
    auto load = host_load_.find(host);
    const int in_flight = load == host_load_.end() ? 1 : load->second;
    auto [found, added] = host_limits_.try_emplace(host);
    HostLimit& limit = found->second;
    if (added) limit.limit = full_limit(slot.multiplexed);
    // Each one takes one off: several that come from one burst bring it
    // down as far as they need to.
    limit.limit = std::max(1, std::min(limit.limit, in_flight) - 1);
    limit.clean = 0;
    // A host that counts open connections sees no more than the requests
    // under way, which the limit bounds.
    if (pool_) pool_->keep_connections(host, false);
    notify_changed();
}

void ReadAhead::before_retry(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index >= slots_.size()) return;
    const std::string& host = hosts_[index];
    auto found = host_limits_.find(host);
    if (found == host_limits_.end()) return;
    HostLimit& limit = found->second;
    ++limit.held;
    notify_changed();  // another retry may go now
    changed_.wait(lock, [&] {
        // The cell the job is at never waits: the cells it would wait for
        // may be waiting for it.
        if (stopping_ || stopping_requests_.load() || index == front()) return true;
        auto load = host_load_.find(host);
        const int others = (load == host_load_.end() ? 0 : load->second) - limit.held;
        return others < limit.limit;
    });
    --limit.held;
}

bool ReadAhead::was_pushed_back(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < slots_.size() && slots_[index].pushed_back;
}

void ReadAhead::work() {
    // Requests still under way when the read-ahead stops are for cells the
    // job will not reach: they are called off.
    fetch::CancelScope cancel(stopping_requests_);
    // The checks and downloads keep their connections in the job's pool.
    std::optional<fetch::PoolScope> connections;
    if (pool_) connections.emplace(*pool_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        startable_.wait(lock, [this] { return stopping_ || may_start(); });
        if (stopping_) return;
        const bool multiplexed = next_multiplexed();
        if (multiplexed && !multiplexed_workers_) {
            multiplexed_workers_ = true;
            const std::size_t more = std::min<std::size_t>(
                static_cast<std::size_t>(limits_.multiplexed), links_.size() - workers_.size());
            try {
                for (std::size_t i = 0; i < more; ++i) workers_.emplace_back([this] { work(); });
            } catch (...) {
                // Fewer at once, then.
            }
        }
        const std::size_t index = next_++;
        ++host_load_[hosts_[index]];
        ++fetching_;
        if (multiplexed) ++multiplexed_;
        slots_[index].fetching = true;
        slots_[index].multiplexed = multiplexed;
        // Whoever lets go of the link last waits for this worker to leave it
        // (the job may let go of it before the work is finished); its files
        // go with it.
        std::shared_ptr<AheadLink> owner(new AheadLink, [this, index](AheadLink* l) {
            l->wait_for(AheadStage::finished);
            delete l;
            release(index);
        });
        AheadLink* link = owner.get();
        link->begin();
        slots_[index].link = std::move(owner);
        notify_changed();  // the job may be waiting for it to start
        lock.unlock();
        try {
            work_on(index, *link);
        } catch (...) {
            // What the work did not reach is done at the cell's turn.
        }
        const std::uintmax_t bytes = link->bytes;
        link->reach(AheadStage::finished);  // from here on the link may be gone
        lock.lock();
        end_fetch_locked(index);
        Slot& slot = slots_[index];
        slot.finished = true;
        slot.live = 0;
        std::shared_ptr<AheadLink> dropped;
        if (stopping_) {
            dropped = std::move(slot.link);
        } else if (!slot.taken) {
            slot.bytes = bytes;
            bytes_ += bytes;
        }
        notify_changed();
        if (dropped) {
            // Letting go of it tells release(), which takes the lock.
            lock.unlock();
            dropped.reset();
            lock.lock();
        }
    }
}

void ReadAhead::end_fetch(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    end_fetch_locked(index);
}

void ReadAhead::end_fetch_locked(std::size_t index) {
    Slot& slot = slots_[index];
    if (!slot.fetching) return;
    slot.fetching = false;
    --fetching_;
    if (slot.multiplexed) --multiplexed_;
    const std::string& host = hosts_[index];
    if (--host_load_[host] == 0) host_load_.erase(host);
    auto limit = host_limits_.find(host);
    if (limit != host_limits_.end() && !slot.pushed_back && ++limit->second.clean >= RAISE_AFTER) {
        limit->second.clean = 0;
        const int full = full_limit(slot.multiplexed);
        limit->second.limit = std::min(limit->second.limit + 1, full);
        // Back to full: its connections are kept again.
        if (pool_ && limit->second.limit >= full) pool_->keep_connections(host, true);
    }
    notify_changed();
}

void ReadAhead::work_on(std::size_t index, AheadLink& link) {
    const LinkCell& cell = links_[index];
    link.folder = join_path(root_, std::to_string(index));
    fs::create_directories(fs::u8path(link.folder));

    // A host that asks for fewer requests hears of it; the retries of the
    // cell's requests wait their turn among them.
    fetch::HostPushback pushback([this, index](const std::string&) { pushed_back(index); },
                                 [this, index](const std::string&) { before_retry(index); });
    {
        log::Capture capture;
        try {
            link.is_picture = fetch::is_image_url(cell.url) || fetch::check_if_image(cell.url);
        } catch (...) {
            link.check_failure = std::current_exception();
        }
        link.check_records = capture.take();
    }
    // A probe that a busy host answered with 429 or 503 says nothing of the
    // address: the cell is checked again at its turn, with fewer requests
    // to that host under way.
    if (!link.check_failure && !link.is_picture && was_pushed_back(index)) return;
    link.check_done = true;
    link.reach(AheadStage::checked);
    if (link.check_failure || !link.is_picture) return;

    // Names whose extension generate_filename may change are fetched at
    // their turn.
    const std::string ext = url_extension(cell.url);
    if (!name_keeps_extension(ext)) return;
    link.extension = name_extension(ext);
    const std::string download_folder = join_path(link.folder, "d");
    const std::string compress_folder = join_path(link.folder, "c");
    fs::create_directories(fs::u8path(download_folder));
    fs::create_directories(fs::u8path(compress_folder));
    link.download_stand_in = join_path(download_folder, "p");
    link.compress_stand_in = join_path(compress_folder, "p");
    {
        log::Capture capture;
        fetch::RetryListener retries([&](const fetch::RetryNotice& notice) {
            link.add_retry_line(fetch::retry_line(notice));
        });
        // The body counts toward the cap on the scratch folder as it comes.
        fetch::BodyGate gate(
            [this, index, &link](std::size_t bytes) { return admit(index, link, bytes); });
        link.download = fetch::download_image(cell.url, link.download_stand_in + link.extension);
        link.download_records = capture.take();
        link.downloaded = true;
    }
    if (link.held_back && !link.download.success) {
        // A body that waited for room may have failed for the wait (a
        // server that gave up on the pause, or the read-ahead stopping):
        // the download is done at the turn, as if it had never begun.
        link.downloaded = false;
        link.download = fetch::DownloadResult{};
        link.download_records.clear();
        link.drop_retry_lines();
        std::error_code ec;
        fs::remove_all(fs::u8path(download_folder), ec);
        link.bytes = bytes_in(link.folder);
        return;
    }
    end_fetch(index);
    std::error_code ec;
    if (link.download.success && fs::exists(fs::u8path(link.download.image_path), ec)) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            compression_free_.wait(
                lock, [this] { return stopping_ || compressing_ < limits_.compressions; });
            if (stopping_) return;
            ++compressing_;
        }
        bool kept = false;
        try {
            log::Capture capture;
            const std::string output = link.compress_stand_in + link.extension;
            bool told_apart = true;
            link.compression = limits_.compressions > 1
                                   ? imaging::compress_image_alongside(link.download.image_path,
                                                                       output, told_apart)
                                   : imaging::compress_image(link.download.image_path, output);
            // Beside another picture, a failure's text or the library's
            // messages may have mixed with those of the other.
            kept = told_apart;
            if (kept) link.compression_records = capture.take();
        } catch (...) {
        }
        link.compressed = kept;
        if (!kept) {
            // A compression that throws, or that cannot be told apart from
            // the one beside it, is done again at the turn, from the
            // downloaded picture under its real name: the picture takes back
            // the name it had before its extension was repaired.
            link.compression_records.clear();
            std::error_code ec2;
            fs::remove_all(fs::u8path(compress_folder), ec2);
            for (const fs::directory_entry& entry :
                 fs::directory_iterator(fs::u8path(download_folder))) {
                const std::string path = entry.path().u8string();
                if (path != link.download.image_path)
                    files::rename_no_replace(path, link.download.image_path);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --compressing_;
        }
        compression_free_.notify_one();
    }
    link.bytes = bytes_in(link.folder);
}

std::shared_ptr<AheadLink> ReadAhead::take(const LinkCell& cell) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_ || taken_ >= links_.size() || !(links_[taken_] == cell)) {
        lock.unlock();
        stop();
        return nullptr;
    }
    const std::size_t index = taken_;
    notify_changed();
    changed_.wait(lock, [&] { return slots_[index].link != nullptr; });
    Slot& slot = slots_[index];
    std::shared_ptr<AheadLink> link = std::move(slot.link);
    slot.taken = true;
    ++taken_;
    if (slot.finished) bytes_ -= std::min(bytes_, slot.bytes);
    notify_changed();
    lock.unlock();
    link->wait_for(AheadStage::checked);
    if (!link->check_done) return nullptr;
    return link;
}

}  // namespace vantorix::job
