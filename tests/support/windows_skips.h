// Why a test, or part of one, runs on Linux only and is skipped in the
// Windows test programs (run under Wine).
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no winsock.h: the loopback servers take winsock2.h
#endif
#include <windows.h>
#endif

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

// The redrawn line is drawn only on a terminal: a pseudo-terminal that a
// host program makes on Linux; a Windows program under Wine has no console
// that the test could read back line by line.
inline constexpr const char* NO_TERMINAL_UNDER_WINE =
    "a terminal: the live line is drawn only on one, made by a pseudo-terminal on Linux; under "
    "Wine the test has no console whose output it could read back; checked on Linux";

#ifdef _WIN32
// Whether the Windows program runs under Wine rather than on Windows.
inline bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

// A fault of the Windows program, not yet mended: libvips opens the copy it
// is compressing without delete sharing, so when a second Ctrl-C ends the
// program at once, Windows refuses to remove that file and the read-ahead's
// scratch folder around it (docs/PORTING.md).
inline constexpr const char* WINDOWS_SCRATCH_HELD_OPEN =
    "the copy being compressed is held open by libvips, which Windows does not let the program "
    "remove as it ends at once; left behind";

}  // namespace vantorix::testing
