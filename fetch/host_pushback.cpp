/*
 * Keeps a per-thread stack of listeners linked through previous_: making one puts it on top, and
 * destroying it restores the one before. Objects must therefore end on their own thread, in
 * reverse order of making.
 */
#include "fetch/host_pushback.h"

namespace vantorix::fetch {

namespace {

thread_local HostPushback* current_listener = nullptr;

}  // namespace

HostPushback::HostPushback(std::function<void(const std::string&)> pushed_back,
                           std::function<void(const std::string&)> before_retry)
    : pushed_back_(std::move(pushed_back)),
      before_retry_(std::move(before_retry)),
      previous_(current_listener) {
    current_listener = this;
}

HostPushback::~HostPushback() {
    current_listener = previous_;
}

void HostPushback::tell(const std::string& host) {
    // An empty function in the latest listener is skipped, not passed on to the one before.
    if (current_listener && current_listener->pushed_back_) current_listener->pushed_back_(host);
}

void HostPushback::before_retry(const std::string& host) {
    if (current_listener && current_listener->before_retry_) current_listener->before_retry_(host);
}

}  // namespace vantorix::fetch
