/*
 * Formats a retry as a line of text and passes retries to the listener current on the calling
 * thread. Listeners form a per-thread stack linked through `previous_`, so they must be destroyed
 * in reverse order of creation, on the thread that made them.
 */
#include "fetch/retry_notice.h"

namespace vantorix::fetch {

namespace {

thread_local RetryListener* current_listener = nullptr;

}  // namespace

std::string retry_line(const RetryNotice& notice) {
    // Whatever the locale: the decimal sign is a point.
    const long long tenths = (notice.pause.count() + 50) / 100;
    // 1250 ms rounds to 13 tenths, written "1.3".
    const std::string seconds = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    return "第 " + std::to_string(notice.retry) + " 次重试…（" + notice.reason + "，" + seconds +
           " 秒后）";
}

RetryListener::RetryListener(std::function<void(const RetryNotice&)> listener)
    : listener_(std::move(listener)), previous_(current_listener) {
    current_listener = this;
}

RetryListener::~RetryListener() {
    current_listener = previous_;
}

void RetryListener::tell(const RetryNotice& notice) {
    if (current_listener && current_listener->listener_) current_listener->listener_(notice);
}

}  // namespace vantorix::fetch
