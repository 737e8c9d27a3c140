// Fixed browser-like request headers of the probe and the download.
#pragma once

namespace vantorix::fetch::detail {

// Offered by the download, which removes either coding before looking at the body.
inline constexpr const char* ACCEPT_ENCODING = "gzip, deflate";

// Header lines of the HEAD probe.
inline constexpr const char* PROBE_HEADERS[] = {
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8",
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8",
    "Sec-Fetch-Dest: image",
};

// Header lines of the download, apart from Accept-Encoding, which the
// HTTP client sends itself once it is told to decode.
inline constexpr const char* DOWNLOAD_HEADERS[] = {
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8",
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8",
    "Connection: keep-alive",
    "Sec-Fetch-Dest: image",
    "Sec-Fetch-Mode: no-cors",
    "Sec-Fetch-Site: cross-site",
    "Cache-Control: no-cache",
};

}  // namespace vantorix::fetch::detail
