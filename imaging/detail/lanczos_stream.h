// The reduction streamed through a reader thread of its own.
#pragma once

#include <vips/vips.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/detail/lanczos_kernels.h"
#include "imaging/detail/lanczos_weights.h"

namespace vantorix::imaging::detail {

// One reduction, streamed. The input is read once, from top to bottom, by
// a thread of its own (decoding a JPEG cannot be split between threads);
// libvips' workers, asked for output rows, narrow the input rows that have
// arrived (each row by one worker) and then reduce the rows of their strip
// along the height. Input rows wait in a ring until they are narrowed; a
// narrowed row is kept while an output row still to come reads it. The
// reader stays a bounded distance ahead of the output, unless a worker
// waits for rows further on. Output rows may be asked for in any order
// that does not go back above the lowest row not yet finished, as every
// saver does.
class Stream {
  public:
    // Reduces `in` (8-bit, 1 to 4 bands; held for the stream's life) to
    // `width` × `height`.
    Stream(VipsImage* in, int width, int height);
    ~Stream();

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Fills `out`'s valid area; 0 on success, -1 with the library's error
    // set. `scratch` and `pointers` are the calling worker's own.
    int generate(VipsRegion* out, std::vector<Pixel4>& scratch,
                 std::vector<const VipsPel*>& pointers);

  private:
    static constexpr int STEP = 8;         // output rows reduced between checks
    static constexpr int CHUNK = 16;       // input rows read at a time
    static constexpr int BATCH = 8;        // input rows narrowed at a time
    static constexpr int RAW_SLOTS = 64;   // input rows waiting to be narrowed
    static constexpr int RUN_AHEAD = 128;  // least distance the reader may run ahead

    VipsPel* raw_row(int y) { return &raw_[static_cast<std::size_t>(y % RAW_SLOTS) * raw_bytes_]; }

    // The first input row that an output row still to come reads.
    int needed_from() const;

    // False, with the library's error set, when no thread can be started.
    bool start_reader();

    // Reads the input top to bottom into the ring.
    void read_all();

    // Waits until input rows [0, need) are narrowed, narrowing rows that
    // have been read and that no other worker has taken.
    bool narrow_until(int need, std::vector<Pixel4>& scratch);

    // Marks output rows [top, bottom) finished and lets go of the narrowed
    // rows that no output row still to come reads.
    void finish_rows(int top, int bottom);

    // Whether the reader, waiting to read rows [next_top_, next_top_ +
    // next_rows_), may go on: the ring's slots for these rows are free once
    // the rows they held are narrowed; beyond that, the reader keeps within
    // reach of the output unless a worker waits for rows further on.
    bool reader_may_go() const;

    // Both with the lock held; threads are woken only when they can go on,
    // as waking one costs more than most steps of the work.
    void wake_reader();

    void wake_workers();

    VipsImage* in_;
    const int in_width_, in_height_, out_width_, out_height_, bands_;
    const Windows columns_, rows_;
    const std::size_t raw_bytes_, mid_bytes_;
    int ahead_ = 0;
    std::vector<VipsPel> raw_;  // the ring of input rows, row y in slot y % RAW_SLOTS

    std::mutex mutex_;
    std::condition_variable reader_wake_;   // the reader may go on
    std::condition_variable rows_arrived_;  // rows were read or narrowed
    bool reader_waiting_ = false;
    int next_top_ = 0, next_rows_ = 0;  // the rows the reader reads next
    int workers_waiting_ = 0;
    std::thread reader_;
    bool reader_started_ = false;
    bool stopping_ = false;
    bool failed_ = false;      // the reader stopped before the last row
    int read_ = 0;             // input rows [0, read_) have been read
    int wanted_ = 0;           // a worker waits for input rows below this
    int taken_ = 0;            // input rows [0, taken_) are narrowed or being narrowed
    int narrowed_prefix_ = 0;  // input rows [0, narrowed_prefix_) are narrowed
    std::vector<char> narrowed_;
    std::vector<std::unique_ptr<VipsPel[]>> mid_;    // narrowed input rows, by row
    std::vector<std::unique_ptr<VipsPel[]>> spare_;  // narrowed rows' memory for reuse
    int released_ = 0;                               // narrowed rows [0, released_) are let go
    int out_prefix_ = 0;                             // output rows [0, out_prefix_) are finished
    std::vector<char> out_done_;
};

}  // namespace vantorix::imaging::detail
