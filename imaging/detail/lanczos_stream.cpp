/*
 * Streams a separable reduction between one reader thread and the workers that call generate. The
 * reader copies chunks of input into a ring of raw rows; narrow_until claims rows from the ring
 * and narrows them into mid_, generate weighs those into output rows, and finish_rows releases
 * what later output no longer reads. One mutex guards the progress counters, while decoding,
 * copying and arithmetic run outside it. Each side wakes the other: newly read rows wake the
 * workers, and narrowed or released rows let the reader continue.
 */
#include "imaging/detail/lanczos_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

namespace vantorix::imaging::detail {

Stream::Stream(VipsImage* in, int width, int height)
    : in_(in),
      in_width_(in->Xsize),
      in_height_(in->Ysize),
      out_width_(width),
      out_height_(height),
      bands_(in->Bands),
      columns_(make_windows(in_width_, width)),
      rows_(make_windows(in_height_, height)),
      raw_bytes_(static_cast<std::size_t>(in_width_) * bands_),
      mid_bytes_(static_cast<std::size_t>(out_width_) * bands_),
      narrowed_(static_cast<std::size_t>(in_height_), 0),
      mid_(static_cast<std::size_t>(in_height_)),
      out_done_(static_cast<std::size_t>(height), 0) {
    g_object_ref(in_);
    raw_.resize(static_cast<std::size_t>(RAW_SLOTS) * raw_bytes_);
    // Room for the windows of a few strips of output rows.
    const double scale = static_cast<double>(in_height_) / height;
    // Reducing 4000 rows to 1000 gives a scale of 4 and a stride of 25, hence 128 + 25 = 153 rows;
    // at a scale of 1 the sum is only 39 and RUN_AHEAD applies.
    ahead_ = std::max(RUN_AHEAD, static_cast<int>(std::ceil(32 * scale)) + rows_.stride);
}

Stream::~Stream() {
    {
        // Set under the lock, so the reader cannot test its condition, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    reader_wake_.notify_all();
    rows_arrived_.notify_all();
    // The reader uses in_ and the ring until it returns, so the join must come before the
    // reference is dropped; a chunk already being prepared is finished first.
    if (reader_.joinable()) reader_.join();
    g_object_unref(in_);
}

int Stream::generate(VipsRegion* out, std::vector<Pixel4>& scratch,
                     std::vector<const VipsPel*>& pointers) {
    const VipsRect& r = out->valid;
    // A row is let go of once it is done, so it is done whole or not at all.
    if (r.left != 0 || r.width != out_width_) {
        vips_error("lanczos_resize", "%s", "only whole rows can be asked for");
        return -1;
    }
    if (!start_reader()) return -1;
    for (int top = r.top; top < r.top + r.height; top += STEP) {
        const int bottom = std::min(top + STEP, r.top + r.height);
        // Window ends never move back from one output row to the next, so the last row of the step
        // sets the need for all of them.
        const int need = rows_.first[bottom - 1] + rows_.count[bottom - 1];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The rows that rows above the lowest unfinished one read
            // may have been let go.
            if (top < out_prefix_) {
                vips_error("lanczos_resize", "out of order read at line %d", top);
                return -1;
            }
        }
        if (!narrow_until(need, scratch)) return -1;
        for (int y = top; y < bottom; ++y) {
            // These rows are read without the lock; finish_rows releases only rows that lie before
            // the window of the first unfinished output row.
            const int n = rows_.count[y];
            pointers.resize(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                pointers[i] =
                    mid_[rows_.first[y] + i].get() + static_cast<std::size_t>(r.left) * bands_;
            reduce_rows_widest(pointers.data(), n,
                               &rows_.weight[static_cast<std::size_t>(y) * rows_.stride],
                               r.width * bands_, VIPS_REGION_ADDR(out, r.left, y));
        }
        finish_rows(top, bottom);
    }
    return 0;
}

int Stream::needed_from() const {
    return out_prefix_ < out_height_ ? rows_.first[out_prefix_] : in_height_;
}

bool Stream::start_reader() {
    // Several workers can arrive here at once, and the lock lets one of them create the thread.
    // After a failure reader_started_ stays false, so a later call tries again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (reader_started_) return true;
    try {
        reader_ = std::thread([this] { read_all(); });
    } catch (const std::system_error& e) {
        vips_error("lanczos_resize", "cannot start a thread: %s", e.what());
        return false;
    }
    reader_started_ = true;
    return true;
}

void Stream::read_all() {
    VipsRegion* region = vips_region_new(in_);
    for (int top = 0; region && top < in_height_; top += CHUNK) {
        const int n = std::min(CHUNK, in_height_ - top);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            next_top_ = top;
            next_rows_ = n;
            reader_waiting_ = true;
            reader_wake_.wait(lock, [&] { return stopping_ || reader_may_go(); });
            reader_waiting_ = false;
            if (stopping_) break;
        }
        VipsRect rect{0, top, in_width_, n};
        if (vips_region_prepare(region, &rect)) break;
        // Copied without the lock: reader_may_go has established that the rows formerly in these
        // slots are narrowed, and workers touch the new ones only once read_ covers them.
        for (int y = top; y < top + n; ++y)
            std::memcpy(raw_row(y), VIPS_REGION_ADDR(region, 0, y), raw_bytes_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            read_ = top + n;
            wake_workers();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Also reached after a stop or when no region could be made; waiting workers must wake to
        // learn that no more rows will come.
        if (read_ < in_height_) failed_ = true;
        wake_workers();
    }
    if (region) g_object_unref(region);
}

bool Stream::narrow_until(int need, std::vector<Pixel4>& scratch) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (narrowed_prefix_ < need) {
        if (taken_ < need && taken_ < read_) {
            // Moving taken_ under the lock gives each row to a single worker. With need 30, read_
            // 16 and taken_ 10, this one takes rows 10 to 15.
            const int first = taken_;
            const int last = std::min({need, read_, taken_ + BATCH});
            taken_ = last;
            const VipsPel* in[BATCH];
            VipsPel* out[BATCH];
            for (int y = first; y < last; ++y) {
                auto& row = mid_[y];
                if (spare_.empty()) {
                    row.reset(new VipsPel[mid_bytes_]);
                } else {
                    row = std::move(spare_.back());
                    spare_.pop_back();
                }
                in[y - first] = raw_row(y);
                out[y - first] = row.get();
            }
            lock.unlock();
            // Two rows, and room past their end that stays 0.
            scratch.resize(static_cast<std::size_t>(in_width_ + columns_.stride) * 2);
            narrow_rows(bands_, columns_, in_width_, out_width_, in, out, last - first,
                        scratch.data());
            lock.lock();
            // Batches can finish out of order: if rows 8 to 15 are done before 0 to 7, the prefix
            // stays at 0, then jumps to 16.
            for (int y = first; y < last; ++y) narrowed_[y] = 1;
            while (narrowed_prefix_ < in_height_ && narrowed_[narrowed_prefix_]) ++narrowed_prefix_;
            wake_workers();
            wake_reader();
            continue;
        }
        // Requests that end within the rows read before the failure still succeed.
        if (failed_ && read_ < need) {
            vips_error("lanczos_resize", "%s", "the picture could not be read to the end");
            return false;
        }
        if (stopping_) {
            vips_error("lanczos_resize", "%s", "stopped");
            return false;
        }
        if (need > wanted_) {
            wanted_ = need;
            wake_reader();
        }
        ++workers_waiting_;
        // The loop tests everything again after each wake-up, so a spurious one does no harm.
        rows_arrived_.wait(lock);
        --workers_waiting_;
    }
    return true;
}

void Stream::finish_rows(int top, int bottom) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int y = top; y < bottom; ++y) out_done_[y] = 1;
        while (out_prefix_ < out_height_ && out_done_[out_prefix_]) ++out_prefix_;
        const int unused = std::min(needed_from(), narrowed_prefix_);
        for (; released_ < unused; ++released_) {
            auto& row = mid_[released_];
            if (spare_.size() < static_cast<std::size_t>(ahead_))
                spare_.push_back(std::move(row));
            else
                row.reset();
        }
        wake_reader();
    }
}

bool Stream::reader_may_go() const {
    // For rows 64 to 79 end is 80, so rows 0 to 15 must be narrowed before their slots are
    // overwritten. With ahead_ at 153 and released_ at 0, the chunk ending at 160 waits unless
    // wanted_ exceeds 144.
    const int end = next_top_ + next_rows_;
    return end - RAW_SLOTS <= narrowed_prefix_ &&
           (end - released_ <= ahead_ || wanted_ > next_top_);
}

void Stream::wake_reader() {
    if (reader_waiting_ && reader_may_go()) reader_wake_.notify_one();
}

void Stream::wake_workers() {
    if (workers_waiting_ > 0) rows_arrived_.notify_all();
}

}  // namespace vantorix::imaging::detail
