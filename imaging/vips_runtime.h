// The image library's process-wide set-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantorix::imaging {

// Starts libvips once per process, from any thread; later calls return at
// once. Only the decoders for the picture formats the program handles stay
// enabled, and of libvips' loadable modules only HEIF and ImageMagick (BMP)
// are loaded (all of them when the user has set VIPSHOME). Tiles are 32
// rows high, the operation cache is off (each picture is opened once), the
// allocator is set up for a long run of pictures (see set_heap_policy), and
// the library's warnings go to the program log at DEBUG. VIPSHOME is set
// during the start and restored after it, so call this early on the main
// thread, before other threads read the environment. Throws vantorix::Error
// when the library cannot start.
void ensure_vips();

}  // namespace vantorix::imaging

namespace vantorix::log {
class Capture;
}

namespace vantorix::imaging {

// libvips keeps one error buffer and one message handler for the whole
// process. Work that opens pictures holds this gate, alone (lock(), as a
// mutex), so that a failure's text and the library's messages are those of
// its own picture, whichever thread it runs on. Pictures may also be made
// side by side (lock_shared()); their messages cannot then be told apart,
// so none is written or held: they are only counted, and a picture during
// whose making any came is to be made again alone. One waiting to hold the
// gate alone lets no new picture in beside the others.
class LibraryGate {
  public:
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();
    // Messages the library has given so far.
    std::uint64_t messages() const { return messages_.load(); }
    // Counts a message of the library's; true when pictures are being made
    // side by side, and so the message is to be dropped.
    bool count_message();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool alone_ = false;
    int alone_waiting_ = 0;
    int beside_ = 0;
    std::atomic<std::uint64_t> messages_{0};
};

LibraryGate& library_lock();

// While it lives, the library's messages (which come on its own threads)
// are held in `capture` when that is not nullptr, instead of being written.
// Only one may live at a time: the caller makes sure of that.
class LibraryMessagesTo {
  public:
    explicit LibraryMessagesTo(log::Capture* capture);
    ~LibraryMessagesTo();
    LibraryMessagesTo(const LibraryMessagesTo&) = delete;
    LibraryMessagesTo& operator=(const LibraryMessagesTo&) = delete;
};

}  // namespace vantorix::imaging
