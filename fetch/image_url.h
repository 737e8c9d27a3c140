// Deciding whether a web address points at a picture.
#pragma once

#include <string>

namespace vantorix::fetch {

// True when the address alone marks a picture: its path's suffix, a format
// marker in its query, the image CDN's domain anywhere, or a picture-host
// word in its authority. Sends nothing. Throws vantorix::Error when the
// address cannot be split into its parts.
bool is_image_url(const std::string& url);

// True when one HEAD request (redirects followed) reports a Content-Type
// holding "image/", whatever the status. False otherwise and when the
// request fails. Never throws.
bool check_if_image(const std::string& url);

}  // namespace vantorix::fetch
