// The image library's process-wide set-up.
#pragma once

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
// process. Work that opens pictures holds this lock, so that a failure's
// text and the library's messages are those of its own picture, whichever
// thread it runs on.
std::mutex& library_lock();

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
