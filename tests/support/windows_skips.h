// Why a test, or part of one, runs on Linux only and is skipped in the
// Windows test programs (run under Wine).
#pragma once

namespace vantorix::testing {

// The Windows build's libcurl is built without nghttp2.
inline constexpr const char* NO_HTTP2_UNDER_WINE =
    "HTTP/2: the Windows build's libcurl has no HTTP/2; checked on Linux";
// Wine's Schannel accepted a certificate with the wrong name, so no run
// under Wine proves a certificate check; the test hosts have no OpenSSL
// there either.
inline constexpr const char* NO_CERTIFICATE_PROOF_UNDER_WINE =
    "HTTPS: Wine's Schannel proves no certificate check, and the Windows test programs have no "
    "TLS host; checked on Linux";
// MinGW-w64's std::filesystem makes no symbolic links (ENOSYS), and Windows
// lets only privileged users make them.
inline constexpr const char* NO_SYMBOLIC_LINKS_ON_WINDOWS =
    "symbolic links: std::filesystem cannot make them on Windows here; checked on Linux";

}  // namespace vantorix::testing
