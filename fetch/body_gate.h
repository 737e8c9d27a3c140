// Holding back a download's body from outside the download: before each
// piece of a picture's body is written, the thread's gate is asked whether it
// may be, and may make the download wait or give it up.
#pragma once

#include <cstddef>
#include <functional>

namespace vantorix::fetch {

// While one lives, the downloads of its thread (download_image) ask it
// before writing each piece of the body they take, with the piece's size in
// bytes. It may wait before it answers: the time it waits counts toward
// neither the read time-out nor the whole-transfer limit. Answering false
// gives the download up: it then fails as called off, and nothing of its
// body is kept as a picture. The latest one made on a thread is the one
// asked. The gate must not throw.
class BodyGate {
  public:
    explicit BodyGate(std::function<bool(std::size_t bytes)> admit);
    ~BodyGate();
    BodyGate(const BodyGate&) = delete;
    BodyGate& operator=(const BodyGate&) = delete;

    // The thread's gate, or nullptr when it has none.
    static const std::function<bool(std::size_t)>* current();

  private:
    std::function<bool(std::size_t)> admit_;
    BodyGate* previous_;
};

}  // namespace vantorix::fetch
