/*
 * Holds one process-wide FetchSettings behind a mutex and hands out copies, so a download keeps
 * the values it read at its start while another thread sets new ones.
 */
#include "fetch/fetch_settings.h"

#include <mutex>

namespace vantorix::fetch {

namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

FetchSettings& current() {
    static FetchSettings s;
    return s;
}

}  // namespace

FetchSettings fetch_settings() {
    std::lock_guard<std::mutex> lock(settings_mutex());
    return current();
}

void set_fetch_settings(const FetchSettings& settings) {
    std::lock_guard<std::mutex> lock(settings_mutex());
    current() = settings;
}

}  // namespace vantorix::fetch
