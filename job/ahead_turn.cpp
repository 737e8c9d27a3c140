#include "job/ahead_turn.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/error.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace vantorix::job {

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// The folder that holds `path`, with a separator after it.
std::string folder_of(const std::string& path) {
    return (fs::u8path(path).parent_path() / "").u8string();
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

// `path` without the extension every stand-in and real name share.
std::string real_prefix(const AheadLink& link, const std::string& path) {
    if (!text::ends_with(path, link.extension)) throw Error("预取的图片无法对应到文件名: " + path);
    return path.substr(0, path.size() - link.extension.size());
}

// Whether `real_path` (a real name for a stand-in, with the link's extension)
// has that extension as the steps after the download see it: a name whose
// stem is dots alone ("...jpg") has none to them.
bool splits_like_stand_in(const AheadLink& link, const std::string& real_path) {
    return text::split_path_extension(real_path).second == link.extension;
}

// The text of the failure a new file meets at a taken name.
std::string name_taken_text(const std::string& path) {
    return "[Errno " + std::to_string(EEXIST) + "] " + std::strerror(EEXIST) + ": '" + path + "'";
}

// Words by which a server refuses a download; a failure text holding them
// counts as a refusal.
constexpr const char* REFUSAL = "禁止下载";

}  // namespace

bool settle_check(const AheadLink& link) {
    log::replay(link.check_records);
    if (link.check_failure) std::rethrow_exception(link.check_failure);
    return link.is_picture;
}

bool download_fits(const AheadLink& link, const std::string& planned_path) {
    return !link.extension.empty() && text::ends_with(planned_path, link.extension);
}

fetch::DownloadResult settle_download(AheadLink& link, const std::string& planned_path) {
    const std::string real = real_prefix(link, planned_path);
    link.download_real = real;
    // The stand-in becomes the real name; any other file of the scratch
    // folder a text names (a temporary file) is named in the real folder.
    auto rewrite = [&](const std::string& t) {
        return replace_all(replace_all(t, link.download_stand_in, real),
                           folder_of(link.download_stand_in), folder_of(real));
    };

    fetch::DownloadResult result = link.download;
    result.image_path = rewrite(result.image_path);
    result.error_msg = rewrite(result.error_msg);

    if (result.success) {
        // Where the picture lies in the scratch folder now.
        const std::string scratch =
            link.compressed ? link.compression.image_path : link.download.image_path;
        if (!files::name_taken(result.image_path)) {
            files::rename_no_replace(scratch, result.image_path);
            log::replay(link.download_records, rewrite);
            return result;
        }
        // The whole body arrived, but its name is taken: the download fails
        // and keeps what arrived as a part, as it does at a taken name.
        link.compressed = false;
        std::vector<log::Record> records = link.download_records;
        if (!records.empty()) records.pop_back();  // the line that the file was written
        log::replay(records, rewrite);
        const std::string text = name_taken_text(result.image_path);
        try {
            files::rename_first_free(scratch, result.image_path + ".part");
        } catch (...) {
            log::warning("保存未完成的下载失败: " + describe(std::current_exception()));
        }
        result.success = false;
        result.error_msg = "下载图片时出错: " + text;
        result.kind = result.error_msg.find(REFUSAL) == std::string::npos
                          ? fetch::DownloadFailure::File
                          : fetch::DownloadFailure::Refused;
        log::exception(result.error_msg, std::make_exception_ptr(Error(text)));
        return result;
    }

    std::vector<log::Record> records = link.download_records;
    const std::string scratch_dump = link.download_stand_in + link.extension + ".debug.txt";
    if (exists(scratch_dump)) {
        const std::string dump = planned_path + ".debug.txt";
        if (files::name_taken(dump)) {
            // The dump could not have been written there.
            const std::string written = "已保存响应内容到: " + scratch_dump + " 用于调试";
            for (log::Record& r : records)
                if (r.message == written)
                    r = log::Record{log::Level::Error, "保存调试信息失败: " + name_taken_text(dump),
                                    std::nullopt};
        } else {
            files::rename_no_replace(scratch_dump, dump);
        }
    }
    const std::string scratch_part = link.download.image_path + ".part";
    if (exists(scratch_part)) {
        try {
            files::rename_first_free(scratch_part, result.image_path + ".part");
        } catch (...) {
            records.push_back(log::Record{
                log::Level::Warning, "保存未完成的下载失败: " + describe(std::current_exception()),
                std::nullopt});
        }
    }
    log::replay(records, rewrite);
    return result;
}

std::optional<imaging::CompressionResult> settle_compression(AheadLink& link,
                                                             const std::string& image_path,
                                                             const std::string& output_path) {
    if (!link.compressed) return std::nullopt;
    link.compressed = false;
    const imaging::CompressionResult& ahead = link.compression;
    if (link.download_real.empty() || !text::ends_with(output_path, link.extension))
        return std::nullopt;
    if (!splits_like_stand_in(link, image_path) || !splits_like_stand_in(link, output_path)) {
        // The picture lies under the name the download gave it (settle_download
        // took it back from a repaired one); the copy made ahead goes.
        std::error_code ec;
        if (ahead.success) fs::remove(fs::u8path(ahead.output_path), ec);
        return std::nullopt;
    }
    const std::string real_compressed =
        output_path.substr(0, output_path.size() - link.extension.size());
    const std::string& real_source = link.download_real;
    auto rewrite = [&](const std::string& t) {
        std::string text = replace_all(replace_all(t, link.download_stand_in, real_source),
                                       link.compress_stand_in, real_compressed);
        text = replace_all(text, folder_of(link.download_stand_in), folder_of(real_source));
        return replace_all(text, folder_of(link.compress_stand_in), folder_of(real_compressed));
    };

    imaging::CompressionResult result = ahead;
    result.image_path = rewrite(ahead.image_path);
    result.output_path = rewrite(ahead.output_path);
    const bool repaired = ahead.image_path != link.download.image_path;
    // Names taken now would have turned the steps another way: those steps
    // are done again at the turn.
    if ((repaired && files::name_taken(result.image_path)) ||
        (ahead.success && files::name_taken(result.output_path))) {
        std::error_code ec;
        if (ahead.success) fs::remove(fs::u8path(ahead.output_path), ec);
        return std::nullopt;
    }
    if (repaired) files::rename_no_replace(image_path, result.image_path);
    if (ahead.success) files::rename_no_replace(ahead.output_path, result.output_path);
    log::replay(link.compression_records, rewrite);
    return result;
}

}  // namespace vantorix::job
