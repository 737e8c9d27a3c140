/*
 * Decides whether an address is a picture in two independent ways: by matching its text against
 * fixed lists, and by asking the server with a HEAD request. The text test costs no traffic, so it
 * is the one to try first. Its "no" means only that the address gives no sign, and the request may
 * still say yes.
 */
#include "fetch/image_url.h"
#include "core/text.h"

#include <cctype>
#include <iterator>

#include "core/error.h"
#include "core/log.h"
#include "core/settings.h"
#include "fetch/detail/http_session.h"
#include "fetch/detail/request_headers.h"
#include "fetch/fetch_settings.h"
#include "fetch/proxy_config.h"
#include "fetch/url_parts.h"

namespace vantorix::fetch {

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

bool is_image_url(const std::string& url) {
    static const char* const image_extensions[] = {".jpg", ".jpeg", ".png", ".gif",
                                                   ".bmp", ".webp", ".svg", ".tiff"};
    static const char* const query_markers[] = {"format=jpg", "format=jpeg", "format=png"};
    static const char* const image_domains[] = {
        "img.",   "image.",  "pic.",    "photo.",    "cdn.",    "static.", "assets.",
        "media.", "upload.", "imgcdn.", "imagecdn.", "images.", "photos."};

    log::info("通过URL判断是否为图片链接");
    UrlParts parts = split_url(url);

    // Lower-cased so that "/A.PNG" fits. Only the end of the path counts: "/a.png/view" does not
    // fit and falls through to the later tests.
    std::string path = text::ascii_lower(parts.path);
    for (const char* extension : image_extensions)
        if (text::ends_with(path, extension)) return true;

    // A marker may stand anywhere in the query, so "w=80&format=PNG" fits.
    std::string query = text::ascii_lower(parts.query);
    for (const char* marker : query_markers)
        if (contains(query, marker)) return true;

    // Searches the whole address, so a CDN domain carried inside a query counts too.
    std::string whole = text::ascii_lower(url);
    for (const char* domain : IMAGE_CDN_DOMAINS)
        if (contains(whole, domain)) return true;

    // This is a substring match, not one by host labels: "bigimg.host" fits because it contains
    // "img.", while "imghost.net" lacks the dot after the word and does not.
    std::string authority = text::ascii_lower(parts.authority);
    for (const char* domain : image_domains)
        if (contains(authority, domain)) return true;

    return false;
}

bool check_if_image(const std::string& url) {
    log::info("发送请求检查是否为图片类型");
    try {
        FetchSettings settings = fetch_settings();
        detail::SessionOptions options;
        options.method = detail::Method::Head;
        options.headers.assign(std::begin(detail::PROBE_HEADERS), std::end(detail::PROBE_HEADERS));
        options.connect_timeout = settings.connect_timeout;
        options.read_timeout = settings.probe_read_timeout;
        options.ca_bundle = settings.ca_bundle;
        options.proxies = get_proxy_config();
        options.max_transfer_time = settings.max_download_time;

        detail::HttpSession session(options);
        // Both callbacks accept everything because only the head matters: an answer to HEAD
        // carries no body to keep.
        detail::FetchOutcome outcome = session.fetch(
            url, detail::RetryPolicy{}, [](const detail::ResponseHead&) { return true; },
            [](const char*, size_t) { return true; });
        // A head is enough, even beside a recorded failure, since the type is read from it alone.
        if (!outcome.head) {
            log::error("HEAD请求失败: " + (outcome.failure ? outcome.failure->description
                                                           : std::string("no response")));
            return false;
        }
        return contains(text::ascii_lower(outcome.head->content_type), "image/");
    } catch (...) {
        // An error counts as "no", so download_image then skips the address as NotPicture.
        log::error("检查图片类型时出错: " + describe(std::current_exception()));
        return false;
    }
}

}  // namespace vantorix::fetch
