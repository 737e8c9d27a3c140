/*
 * Downloads one picture and sums up how it ended in a DownloadResult. The address is checked
 * first, then the target folder is made, and an HttpSession streams the answer into a BodyReceiver
 * that writes the file. The outcome is then judged in a fixed order: cancellation, no answer,
 * error status, other status, file failure, broken transfer, closing the file, refused content.
 * The helpers at the top choose the kind, text and log entry of a failure, and what a retry
 * listener hears.
 */
#include "fetch/download_image.h"

#include <filesystem>
#include <iterator>

#include "core/error.h"
#include "core/log.h"
#include "fetch/body_gate.h"
#include "fetch/detail/body_receiver.h"
#include "fetch/detail/http_session.h"
#include "fetch/detail/request_headers.h"
#include "fetch/fetch_settings.h"
#include "fetch/image_url.h"
#include "fetch/proxy_config.h"
#include "fetch/retry_notice.h"
#include "fetch/transfer_cancel.h"

namespace vantorix::fetch {

namespace {

namespace fs = std::filesystem;
using detail::FailureKind;

// Retries after the first attempt.
constexpr int DOWNLOAD_RETRIES = 3;

// Serves both final failures and retry notices. fail() sends Other elsewhere, so the last return
// is reached only for a notice.
std::string failure_text(FailureKind kind, const std::string& description) {
    switch (kind) {
        case FailureKind::Proxy:
            return "代理连接失败: " + description;
        case FailureKind::Tls:
            return "SSL连接失败: " + description;
        case FailureKind::Timeout:
            return "请求超时: " + description;
        case FailureKind::Connection:
            return "连接失败: " + description;
        case FailureKind::Other:
            break;
    }
    return "下载图片时出错: " + description;
}

// The words by which a server refuses a download.
constexpr const char* REFUSAL = "禁止下载";

// Ends `result` as failed with `kind` and `text`.
void set_failure(DownloadResult& result, DownloadFailure kind, std::string text) {
    result.success = false;
    // The search must come before the next line, which moves the text away. It runs on the
    // finished text, prefix and description together, and overrides the kind the caller chose.
    result.kind = text.find(REFUSAL) == std::string::npos ? kind : DownloadFailure::Refused;
    result.error_msg = std::move(text);
}

// Ends `result` with a failure of the general kind, logged with its trace.
void fail_general(DownloadResult& result, DownloadFailure kind, std::exception_ptr failure) {
    // The text is set first because the log line below reads it back from the result.
    set_failure(result, kind, "下载图片时出错: " + describe(failure));
    log::exception(result.error_msg, failure);
}

// The limit flag matters only for Other: an attempt that overran its time limit arrives as Timeout
// and stays so, while an oversized body arrives as Other with the flag set and becomes TooLarge.
DownloadFailure public_kind(const detail::TransferFailure& failure) {
    switch (failure.kind) {
        case FailureKind::Proxy:
            return DownloadFailure::Proxy;
        case FailureKind::Tls:
            return DownloadFailure::Tls;
        case FailureKind::Timeout:
            return DownloadFailure::Timeout;
        case FailureKind::Connection:
            return DownloadFailure::Connection;
        case FailureKind::Other:
            break;
    }
    // The only limit of the general kind is the body's size.
    return failure.limit ? DownloadFailure::TooLarge : DownloadFailure::Other;
}

void fail(DownloadResult& result, const detail::TransferFailure& failure) {
    if (failure.kind == FailureKind::Other) {
        // Other is wrapped in an Error so that it can be logged as an exception; the connection
        // kinds get one plain error line instead.
        fail_general(result, public_kind(failure),
                     std::make_exception_ptr(Error(failure.description)));
        return;
    }
    set_failure(result, public_kind(failure), failure_text(failure.kind, failure.description));
    log::error(result.error_msg);
}

// "HTTP 503 Service Unavailable"
std::string status_text(const detail::ResponseHead& head) {
    std::string text = "HTTP " + std::to_string(head.status);
    if (!head.reason.empty()) text += " " + head.reason;
    return text;
}

// Needs outcome.head to be set, which the caller tests first. Gives, for instance, "HTTP 503
// Service Unavailable after 3 retries: " and the address; the middle part is left out when the
// first attempt was final.
std::string status_description(const detail::FetchOutcome& outcome) {
    std::string text = status_text(*outcome.head);
    if (outcome.retries_used > 0)
        text += " after " + std::to_string(outcome.retries_used) + " retries";
    return text + ": " + outcome.url;
}

// Tells the thread's retry listener why an attempt is retried.
void tell_retry(int retry, std::chrono::milliseconds pause, const detail::ResponseHead* head,
                const detail::TransferFailure* failure) {
    RetryNotice notice;
    notice.retry = retry;
    notice.retries = DOWNLOAD_RETRIES;
    notice.pause = pause;
    // A response takes precedence over a failure; with neither, the reason keeps its default.
    if (head) {
        notice.reason = status_text(*head);
    } else if (failure) {
        notice.reason = failure_text(failure->kind, failure->description);
    }
    RetryListener::tell(notice);
}

}  // namespace

DownloadResult download_image(const std::string& url, const std::string& image_path) {
    DownloadResult result;
    result.image_path = image_path;
    try {
        // A request is sent only when the address alone does not settle the matter. An address
        // that cannot be split makes is_image_url throw, which the outer handler turns into a
        // failed result.
        if (!is_image_url(url) && !check_if_image(url)) {
            log::info("URL不是图片，跳过下载: " + url);
            set_failure(result, DownloadFailure::NotPicture, "URL不是图片，跳过下载");
            return result;
        }
        log::info("确认为图片URL，继续下载");

        // A bare name such as "a.png" has an empty parent path, so no folder is made; "out/a.png"
        // gives "out".
        fs::path folder = fs::u8path(image_path).parent_path();
        if (!folder.empty() && !fs::exists(folder)) {
            try {
                fs::create_directories(folder);
            } catch (...) {
                // Caught here because the outer handler would report Other instead of File.
                fail_general(result, DownloadFailure::File, std::current_exception());
                return result;
            }
            log::info("创建目录: " + folder.u8string());
        }

        log::info("开始下载图片: " + url);
        log::info("保存路径: " + image_path);

        ProxyConfig proxies = get_proxy_config();
        if (!proxies.empty()) log::info("使用代理配置: " + format_proxies(proxies));

        FetchSettings settings = fetch_settings();
        detail::SessionOptions options;
        options.method = detail::Method::Get;
        options.headers.assign(std::begin(detail::DOWNLOAD_HEADERS),
                               std::end(detail::DOWNLOAD_HEADERS));
        options.decode_content = true;
        options.connect_timeout = settings.connect_timeout;
        options.read_timeout = settings.download_read_timeout;
        options.ca_bundle = settings.ca_bundle;
        options.proxies = proxies;
        options.max_body_bytes = settings.max_body_bytes;
        options.max_transfer_time = settings.max_download_time;
        if (const auto* gate = BodyGate::current()) options.admit_body = *gate;
        detail::HttpSession session(options);

        // The planned path comes from the parameter, while the result's path is bound by reference
        // and rewritten once the extension is settled. The result is declared earlier, so it
        // outlives the receiver.
        detail::BodyReceiver body(image_path, result.image_path);
        // Makes up to four attempts: the first and three retries, whose back-off with the default
        // factor is 1, 2 and 4 seconds. on_head takes the body of a 200 only, which keeps an error
        // page out of the picture's file.
        detail::FetchOutcome outcome = session.fetch(
            url,
            detail::RetryPolicy{DOWNLOAD_RETRIES, settings.backoff_factor, settings.max_retry_after,
                                tell_retry},
            [&](const detail::ResponseHead& head) { return body.on_head(head); },
            [&](const char* data, size_t size) { return body.on_data(data, size); });

        // Comes first, so that a transfer the caller stopped is not reported as a network failure.
        // A download that completed despite a late cancellation has no failure and goes on.
        if (outcome.failure && CancelScope::cancelled()) {
            // Called off: what arrived is dropped with its temporary file.
            set_failure(result, DownloadFailure::Other, "下载已取消");
            log::info("下载已取消: " + url);
            return result;
        }
        // Without any recorded failure, a default TransferFailure takes its place: kind Other,
        // empty description.
        if (!outcome.head) {
            fail(result, outcome.failure.value_or(detail::TransferFailure{}));
            return result;
        }
        long status = outcome.head->status;
        // The status is judged before the failures below, so an error answer whose body also broke
        // off is reported by its status.
        if (status >= 400 && status <= 599) {
            DownloadFailure kind = outcome.head->reason.find(REFUSAL) == std::string::npos
                                       ? DownloadFailure::Status
                                       : DownloadFailure::Refused;
            fail_general(result, kind, std::make_exception_ptr(Error(status_description(outcome))));
            return result;
        }
        if (status != 200) {
            set_failure(result, DownloadFailure::Status,
                        "下载图片失败，HTTP状态码: " + std::to_string(status));
            log::error(result.error_msg);
            return result;
        }
        // Precedes the test of outcome.failure because a failed file makes on_data stop the
        // transfer: the file is then the cause and the broken transfer its effect.
        if (body.file_failure()) {
            body.abandon();
            fail_general(result, DownloadFailure::File, body.file_failure());
            return result;
        }
        if (outcome.failure) {
            body.abandon();
            fail(result, *outcome.failure);
            return result;
        }
        // Even a body that arrived whole can fail here, as the last partial chunk is written only
        // when the file closes.
        try {
            body.finish();
        } catch (...) {
            body.abandon();
            fail_general(result, DownloadFailure::File, std::current_exception());
            return result;
        }
        // Asked after finish(), since a body too short to settle its type earlier may be decided
        // there.
        if (body.refused()) {
            set_failure(result, DownloadFailure::NotPicture, "下载的内容不是图片");
            return result;
        }
        log::info("内容已写入文件: " + result.image_path);
        result.success = true;
        result.kind = DownloadFailure::None;
        result.error_msg.clear();
        return result;
    } catch (...) {
        // Keeps the promise that nothing is thrown: what escapes the steps above becomes a failed
        // result.
        fail_general(result, DownloadFailure::Other, std::current_exception());
        return result;
    }
}

}  // namespace vantorix::fetch
