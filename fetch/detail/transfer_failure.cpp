/*
 * Sorts a failed transfer into one kind by testing in order of precedence: a stall first, then
 * signs that the proxy is to blame, then libcurl's result code alone.
 */
#include "fetch/detail/transfer_failure.h"

namespace vantorix::fetch::detail {

FailureKind classify(const FailureFacts& f) {
    if (f.stalled) return FailureKind::Timeout;
    // These tests must come before the switch, which would call the same failed connect Connection
    // and the same time-out Timeout.
    if (f.through_proxy) {
        if (f.code == CURLE_COULDNT_RESOLVE_PROXY || f.code == CURLE_PROXY ||
            f.code == CURLE_COULDNT_CONNECT)
            return FailureKind::Proxy;
        // Once connected, a time-out is no longer put down to the proxy and becomes Timeout below.
        if (f.code == CURLE_OPERATION_TIMEDOUT && !f.connected) return FailureKind::Proxy;
        // Zero skips this test. A 407 gives Proxy whatever the result code, while a 200 leaves the
        // code to decide.
        if (f.tunnel_status != 0 && (f.tunnel_status < 200 || f.tunnel_status > 299))
            return FailureKind::Proxy;
    }
    switch (f.code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return FailureKind::Tls;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return FailureKind::Connection;
        default:
            return FailureKind::Other;
    }
}

}  // namespace vantorix::fetch::detail
