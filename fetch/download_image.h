// Downloading one picture into a file.
#pragma once

#include <string>

namespace vantorix::fetch {

// Why a download failed.
enum class DownloadFailure {
    None,        // it did not fail
    NotPicture,  // the address, or the body that came, is no picture
    // The server refused it: an error status whose reason phrase says
    // "禁止下载". Any other failure whose text carries those words counts as
    // this kind too (an address, a redirect target or a file path may hold
    // them): such failures have always been taken as refusals.
    Refused,
    Status,      // any other final answer than 200: an error status after its
                 // retries, or one that brings no picture (204, 3xx ...)
    Proxy,       // the proxy could not be reached, or refused the tunnel
    Tls,         // the secure connection failed (certificate, handshake ...)
    Timeout,     // the connect or read time-out, or the whole-transfer limit
    Connection,  // no connection, or it broke before the body was whole
    TooLarge,    // the decoded body went past max_body_bytes
    File,        // the picture's folder or file could not be made or written,
                 // or its name is taken
    Other,       // a malformed address or redirect, an unsupported scheme, a
                 // bad content coding, anything else
};

struct DownloadResult {
    bool success = false;                          // true only when the whole body lies in the file
    DownloadFailure kind = DownloadFailure::None;  // None exactly on success
    std::string error_msg;                         // empty on success, else the failure's text
    std::string image_path;                        // the picture's path: the planned path, or the
                             // planned path with a picture extension appended;
                             // nothing lies there after a failure
};

// Fetches `url` into `image_path` (UTF-8), after checking that the address
// is a picture. Appends the extension of the announced type, or of the
// body's signature, when `image_path` has no picture extension. Transient
// failures are retried (3 times, exponential back-off). A decoded body
// larger than max_body_bytes, or an attempt longer than max_download_time
// (fetch_settings()), fails at once, without a retry.
//
// The picture appears under its path only when its whole body arrived, and
// never replaces anything holding that name: a taken name fails the
// download. When a download fails after part of its body arrived, that part
// is kept as "{path}.part" (or "{path}_2.part", ... when that is taken).
// A download called off (CancelScope) keeps nothing: it fails with the
// text "下载已取消". Never throws.
DownloadResult download_image(const std::string& url, const std::string& image_path);

}  // namespace vantorix::fetch
