// Calling off a thread's HTTP requests from another thread.
#pragma once

#include <atomic>

namespace vantorix::fetch {

// While one lives, the requests of its thread (address checks and
// downloads) give up soon after `flag` turns true: a transfer under way ends
// as failed, and no retry follows. The latest one made on a thread counts.
class CancelScope {
  public:
    explicit CancelScope(const std::atomic<bool>& flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // Whether this thread has a scope at all, and whether its flag is set.
    static bool active();
    static bool cancelled();

  private:
    const std::atomic<bool>& flag_;
    CancelScope* previous_;
};

}  // namespace vantorix::fetch
