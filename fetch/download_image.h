// Downloading one picture into a file.
#pragma once

#include <string>

namespace vantorix::fetch {

struct DownloadResult {
    bool success = false;    // true only when the whole body lies in the file
    std::string error_msg;   // empty on success, else the failure's text
    std::string image_path;  // the picture's path: the planned path, or the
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
// Never throws.
DownloadResult download_image(const std::string& url, const std::string& image_path);

}  // namespace vantorix::fetch
