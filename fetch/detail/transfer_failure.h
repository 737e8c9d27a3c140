// The kinds of failed transfers, and how libcurl's results map onto them.
#pragma once

#include <curl/curl.h>

#include <string>

namespace vantorix::fetch::detail {

// In the order in which they are tried: the first that fits decides.
enum class FailureKind { Proxy, Tls, Timeout, Connection, Other };

struct TransferFailure {
    FailureKind kind = FailureKind::Other;
    std::string description;
    // One of the session's own limits (body size, transfer time) ended the
    // transfer: trying again would only hit it again.
    bool limit = false;
};

// What is known about a failed transfer besides libcurl's result.
struct FailureFacts {
    CURLcode code = CURLE_OK;
    bool through_proxy = false;  // a proxy was set for this request
    bool connected = false;      // a TCP connection (to the proxy or the server) was made
    long tunnel_status = 0;      // the proxy's answer to CONNECT, 0 when none
    bool stalled = false;        // the read time-out ran out
};

// Mapping:
//  Proxy:      through a proxy, and: 5 (proxy name not resolved), 97 (proxy
//              handshake), 7 (no connection: every connection goes to the
//              proxy), 28 before any connection, or a CONNECT answered with a
//              status other than 2xx (libcurl reports 56 for it).
//  Tls:        35, 53, 54, 58, 59, 60, 64, 66, 77, 80, 82, 83, 90, 91, 98.
//  Timeout:    28, or no byte for the read time-out (our own watchdog).
//  Connection: 6, 7, 16, 18 (body cut short), 52, 55, 56, 92, 95, 96.
//  Other:      everything else (malformed address, unsupported scheme, bad
//              content coding, write errors ...).
FailureKind classify(const FailureFacts& facts);

// True for the kinds a retry may cure.
inline bool is_connection_kind(FailureKind kind) {
    return kind != FailureKind::Other;
}

}  // namespace vantorix::fetch::detail
