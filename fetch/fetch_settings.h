// Time limits and trust settings shared by the probe and the download.
// The defaults are the program's; tests shorten the times so that a retry
// or a stalled server costs milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantorix::fetch {

struct FetchSettings {
    // Longest wait for a connection (TCP, proxy tunnel and TLS handshake).
    std::chrono::milliseconds connect_timeout{10'000};
    // Longest time without a single received byte, once connected.
    std::chrono::milliseconds probe_read_timeout{30'000};
    std::chrono::milliseconds download_read_timeout{60'000};
    // Scale of the download's back-off: the n-th retry waits factor * 2^(n-1).
    std::chrono::milliseconds backoff_factor{1'000};
    // Longest pause before a retry that a server's Retry-After may ask
    // for; a longer one is cut to it. The back-off itself is never cut.
    std::chrono::milliseconds max_retry_after{30'000};
    // Largest body a download keeps, counted after any gzip or deflate
    // coding is removed; a body that grows past it is cut off there.
    std::uint64_t max_body_bytes{256ULL * 1024 * 1024};
    // Longest time one attempt of a download (or of a probe) may take from
    // its start to its last byte, however steadily the bytes come.
    std::chrono::milliseconds max_download_time{30 * 60 * 1000};
    // A PEM file of trusted certificate authorities used in place of the
    // system's trust store; empty means the system's store. Certificates
    // are verified either way.
    std::string ca_bundle;
};

// The settings every later probe and download reads at its start.
FetchSettings fetch_settings();
void set_fetch_settings(const FetchSettings& settings);

}  // namespace vantorix::fetch
