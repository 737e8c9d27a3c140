// Work on the link cells ahead of the one the job is at. Their address
// checks, downloads and compressions run on worker threads, several at a
// time, into a scratch folder inside the job folder, with their log records
// held back; the job takes each one at the cell's turn and gives its files
// their names there (see ahead_turn.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "fetch/connection_pool.h"
#include "fetch/download_image.h"
#include "imaging/compress_image.h"
#include "job/link_cells.h"

namespace vantorix::job {

// How far the work on a link cell has come. Each stage's fields of
// AheadLink are written before the stage is reached and read only after.
enum class AheadStage {
    started,
    checked,   // the address check: check_done and the check's fields
    finished,  // everything else: the download's and the compression's files
               // are left alone from then on
};

// What was done ahead for one link cell. Its scratch folder goes with it.
struct AheadLink {
    AheadLink() = default;
    AheadLink(const AheadLink&) = delete;
    AheadLink& operator=(const AheadLink&) = delete;
    ~AheadLink();

    // The worker's side: the work begins (until then there is nothing to
    // wait for), the stage reached (never back; after `finished` the worker
    // leaves the link alone), and the window's line for each retry of the
    // download as it happens.
    void begin();
    void reach(AheadStage stage);
    void add_retry_line(std::string line);
    // Forgets the retry lines not given yet: the download they were told
    // for is done again at the turn, which tells its own.
    void drop_retry_lines();

    // Waits until the work has reached `stage`. Meanwhile, and before, each
    // retry line not given yet goes to `on_line`, in order, on the calling
    // thread, so that a wait for a retried download shows why it lasts; and
    // `on_second` is told each whole second waited (1, 2, ...), then 0 when
    // a wait it was told of is over.
    void wait_for(AheadStage stage,
                  const std::function<void(const std::string&)>& on_line = nullptr,
                  const std::function<void(int)>& on_second = nullptr);

    std::string folder;  // its own scratch folder

    // The address check: is_image_url, then check_if_image when needed.
    // False when the work ended before the check could run.
    bool check_done = false;
    std::vector<log::Record> check_records;
    std::exception_ptr check_failure;
    bool is_picture = false;

    // The download, planned at "{download_stand_in}{extension}". The stand-in
    // is a path without extension that the real one replaces at the turn.
    bool downloaded = false;
    std::string extension;
    std::string download_stand_in;
    std::string compress_stand_in;
    fetch::DownloadResult download;
    std::vector<log::Record> download_records;
    bool held_back = false;     // the body waited for room in the scratch folder
    std::string download_real;  // what replaced download_stand_in at the turn

    // The compression of the downloaded picture, wanted at
    // "{compress_stand_in}{extension}".
    bool compressed = false;
    imaging::CompressionResult compression;
    std::vector<log::Record> compression_records;

    std::uintmax_t bytes = 0;  // what its files hold on disk

  private:
    std::mutex progress_mutex_;
    std::condition_variable progress_;
    AheadStage stage_ = AheadStage::finished;
    std::vector<std::string> retry_lines_;
    std::size_t lines_given_ = 0;
};

struct ReadAheadLimits {
    int parallel = 6;  // link cells checked and downloaded at once
    int per_host = 6;  // of them, at most this many from one host
    // Link cells checked and downloaded at once, beside those, from hosts
    // whose answers came over HTTP/2: their requests share one connection
    // to each host, so more of them at once cost no more connections.
    int multiplexed = 18;
    int compressions = 2;          // pictures compressed at once, beside them
    std::size_t links_ahead = 32;  // finished link cells waiting for their turn, at most
    // The bytes the scratch folder holds for cells ahead, at most: the files
    // of finished cells and the bodies being downloaded, all but those of
    // the cell the job is at or comes to next (which always goes on).
    std::uintmax_t bytes_ahead = 256u << 20;
};

// The limits for `parallel` link cells at once on this machine.
ReadAheadLimits read_ahead_limits(int parallel);

// The bytes_ahead every later read_ahead_limits() gives (256 MiB unless
// set); for tests that show the cap with small bodies.
void set_read_ahead_bytes(std::uintmax_t bytes);

class ReadAhead {
  public:
    // Works ahead on `links`, in their order, in a new scratch folder inside
    // `job_folder`; with `pool`, the requests keep their connections in it.
    // Throws vantorix::Error when the folder cannot be made.
    //
    // At most `parallel` link cells are checked and downloaded at once, and
    // `multiplexed` more from hosts that speak HTTP/2 to `pool`; the
    // compressions run beside them, so a picture being compressed holds up
    // no download. A host that answers 429 or 503 gets fewer of them at
    // once, down to one, and keeps no idle connections in `pool` meanwhile;
    // its retries wait for their turn within that limit. The limit comes
    // back up one at a time after runs of fetches without such an answer.
    ReadAhead(std::vector<LinkCell> links, const std::string& job_folder, ReadAheadLimits limits,
              fetch::ConnectionPool* pool = nullptr);
    // Calls off the requests under way, waits for the work in flight and
    // removes the scratch folder.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The work for `cell`, when it is the next link cell expected, once its
    // address check is done; its download and compression may still run
    // (AheadLink::wait_for). nullptr when its work ended before the check
    // (the job does that cell itself), or when `cell` is not the one
    // expected: from then on nothing more is worked ahead.
    std::shared_ptr<AheadLink> take(const LinkCell& cell);

    // Calls off the requests under way, from any thread: for when the job
    // is to take no more of the work ahead.
    void call_off();

  private:
    struct Slot {
        std::shared_ptr<AheadLink> link;  // from its start until it is taken
        bool finished = false;
        bool taken = false;
        std::uintmax_t bytes = 0;  // counted in bytes_ while finished and not taken
        std::uintmax_t live = 0;   // body bytes written while its work runs
        bool released = false;     // its link, and with it its folder, is gone
        bool fetching = false;     // its check and download run: counted in
                                   // fetching_ and host_load_
        bool multiplexed = false;  // and in multiplexed_: its host speaks HTTP/2
        bool pushed_back = false;  // a 429 or 503 came while it was fetched
    };

    // A host that asked for fewer requests at once (429, 503): how many of
    // its link cells may be fetched at once now, below its full number until
    // it comes back up; the fetches since the last 429 or 503 that had none;
    // and of its fetches, those whose retry waits for its turn.
    struct HostLimit {
        int limit = 0;
        int clean = 0;
        int held = 0;
    };

    void work();
    bool may_start() const;
    // The first link cell whose link is not gone: the one the job is at or
    // comes to next. Its files count toward no cap.
    std::size_t front() const;
    // The link of cell `index` is gone, with its scratch folder.
    void release(std::size_t index);
    // The bytes the scratch folder holds for cells other than `front`.
    std::uintmax_t held_ahead(std::size_t front) const;
    // The body gate of cell `index`'s download: waits until `bytes` more
    // fit under bytes_ahead, or the cell is the front one; false when the
    // read-ahead stops meanwhile.
    bool admit(std::size_t index, AheadLink& link, std::size_t bytes);
    void work_on(std::size_t index, AheadLink& link);
    // The check and download of cell `index` are over: its host and its
    // place among the fetches are free again. Again is harmless.
    void end_fetch(std::size_t index);
    void end_fetch_locked(std::size_t index);
    // Whether the next link cell's host is known to speak HTTP/2.
    bool next_multiplexed() const;
    // The link cells of one host fetched at once when it never answered 429
    // or 503: more for one that speaks HTTP/2.
    int full_limit(bool multiplexed) const;
    // The link cells of `host` fetched at once, at most.
    int host_limit(const std::string& host, bool multiplexed) const;
    // A request of cell `index` got a 429 or 503: fewer of its host's cells
    // at once.
    void pushed_back(std::size_t index);
    // Before a retry of cell `index`: waits while its host has as many
    // other cells' requests under way as its limit allows.
    void before_retry(std::size_t index);
    bool was_pushed_back(std::size_t index) const;
    // Something changed: tells the waiters, and an idle worker when the next
    // link cell may start. With mutex_ held.
    void notify_changed();
    void stop();

    std::vector<LinkCell> links_;
    std::vector<std::string> hosts_;
    ReadAheadLimits limits_;
    std::string root_;

    mutable std::mutex mutex_;
    // The job and the fetches that wait for room, a start or a retry's turn.
    std::condition_variable changed_;
    // Idle workers: one is woken when the next link cell may start, so that
    // a change wakes one of them, not all.
    std::condition_variable startable_;
    std::condition_variable compression_free_;
    int compressing_ = 0;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;           // the first link cell not started
    std::size_t taken_ = 0;          // link cells the job has taken
    std::uintmax_t bytes_ = 0;       // held by finished link cells not yet taken
    mutable std::size_t front_ = 0;  // front() starts looking here
    std::map<std::string, int> host_load_;
    std::map<std::string, HostLimit> host_limits_;
    int fetching_ = 0;                       // link cells whose check or download runs
    int multiplexed_ = 0;                    // of them, those from hosts that speak HTTP/2
    fetch::ConnectionPool* pool_ = nullptr;  // the job's connections, if any
    bool stopping_ = false;
    std::atomic<bool> stopping_requests_{false};  // set with stopping_, read by requests
    // Started by the constructor, and by the first fetch from an HTTP/2
    // host (multiplexed_workers_); no more once stopping_ is set.
    std::vector<std::thread> workers_;
    bool multiplexed_workers_ = false;
};

}  // namespace vantorix::job
