// Work on the link cells ahead of the one the job is at. Their address
// checks, downloads and compressions run on worker threads, several at a
// time, into a scratch folder inside the job folder, with their log records
// held back; the job takes each one at the cell's turn and gives its files
// their names there (see ahead_turn.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "fetch/download_image.h"
#include "imaging/compress_image.h"
#include "job/link_cells.h"

namespace vantorix::job {

// What was done ahead for one link cell. Its scratch folder goes with it.
struct AheadLink {
    AheadLink() = default;
    AheadLink(const AheadLink&) = delete;
    AheadLink& operator=(const AheadLink&) = delete;
    ~AheadLink();

    std::string folder;  // its own scratch folder

    // The address check: is_image_url, then check_if_image when needed.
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
    std::vector<std::string> retry_lines;  // the window's lines for its retries, in order
    std::string download_real;             // what replaced download_stand_in at the turn

    // The compression of the downloaded picture, wanted at
    // "{compress_stand_in}{extension}".
    bool compressed = false;
    imaging::CompressionResult compression;
    std::vector<log::Record> compression_records;

    std::uintmax_t bytes = 0;  // what its files hold on disk
};

struct ReadAheadLimits {
    int parallel = 6;                         // link cells worked on at once
    int per_host = 6;                         // of them, at most this many to one host
    int compressions = 2;                     // pictures compressed at once
    std::size_t links_ahead = 32;             // finished link cells waiting for their turn, at most
    std::uintmax_t bytes_ahead = 256u << 20;  // and the bytes their files hold, at most
};

// The limits for `parallel` link cells at once on this machine.
ReadAheadLimits read_ahead_limits(int parallel);

class ReadAhead {
  public:
    // Works ahead on `links`, in their order, in a new scratch folder inside
    // `job_folder`. Throws vantorix::Error when that cannot be made.
    ReadAhead(std::vector<LinkCell> links, const std::string& job_folder, ReadAheadLimits limits);
    // Waits for the work in flight and removes the scratch folder.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The work done for `cell`, waiting for it to be done, when it is the
    // next link cell expected. nullptr when its work failed (the job does
    // that cell itself), or when `cell` is not the one expected: from then
    // on nothing more is worked ahead.
    std::unique_ptr<AheadLink> take(const LinkCell& cell);

  private:
    struct Slot {
        bool finished = false;
        std::unique_ptr<AheadLink> done;  // nullptr when the work failed
    };

    void work();
    bool may_start() const;
    std::unique_ptr<AheadLink> work_on(std::size_t index);
    void stop();

    std::vector<LinkCell> links_;
    std::vector<std::string> hosts_;
    ReadAheadLimits limits_;
    std::string root_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable compression_free_;
    int compressing_ = 0;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;      // the first link cell not started
    std::size_t taken_ = 0;     // link cells the job has taken
    std::uintmax_t bytes_ = 0;  // held by finished link cells not yet taken
    std::map<std::string, int> host_load_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vantorix::job
