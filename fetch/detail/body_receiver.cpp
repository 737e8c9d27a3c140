#include "fetch/detail/body_receiver.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "fetch/detail/picture_type.h"

namespace vantorix::fetch::detail {

namespace fs = std::filesystem;

namespace {

// The tag of the temporary files downloads are written into.
constexpr const char* TEMP_TAG = "download";

// `text` with every `from` in it read as `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

}  // namespace

BodyReceiver::BodyReceiver(std::string planned_path, std::string& final_path)
    : planned_path_(std::move(planned_path)), final_path_(final_path) {}

bool BodyReceiver::on_head(const ResponseHead& head) {
    if (head.status != 200) return false;
    log::info("下载成功，Content-Type: " + head.content_type);
    if (text::starts_with(head.content_type, "image/")) {
        extension_ = extension_for_content_type(text::ascii_lower(head.content_type));
    }
    return true;
}

bool BodyReceiver::on_data(const char* data, size_t size) {
    try {
        if (file_) {
            file_->write(data, size);
            return true;
        }
        head_.append(data, size);
        if (!extension_) {
            if (head_.size() < SIGNATURE_BYTES) return true;
            if (!signature_tested_) {
                signature_tested_ = true;
                extension_ = extension_for_signature(head_.substr(0, SIGNATURE_BYTES));
            }
            if (!extension_) {
                if (head_.size() < DUMP_BYTES) return true;
                refuse();
                return false;
            }
        }
        open_file();
        return true;
    } catch (...) {
        file_failure_ = std::current_exception();
        return false;
    }
}

void BodyReceiver::finish() {
    if (refused_) return;
    if (!file_) {
        if (!extension_ && !signature_tested_) extension_ = extension_for_signature(head_);
        if (!extension_) {
            refuse();
            return;
        }
        open_file();
    }
    file_->flush();
    file_.reset();
    try {
        temp_->close();
    } catch (const Error& e) {
        // Named as the picture it was to become, not by its passing name.
        throw Error(replace_all(e.what(), temp_->path(), final_path_));
    }
    try {
        temp_->commit(final_path_);
    } catch (const Error&) {
        if (!files::name_taken(final_path_)) throw;
        throw Error("[Errno " + std::to_string(EEXIST) + "] " + std::strerror(EEXIST) + ": '" +
                    final_path_ + "'");
    }
    temp_.reset();
}

void BodyReceiver::abandon() {
    if (refused_) return;
    try {
        if (!temp_) {
            // Nothing arrived, or no file could be had for it: nothing to keep.
            if (head_.empty() || file_tried_) return;
            start_file(final_path_);
        }
        if (file_) {
            try {
                file_->write(head_.data(), head_.size());  // bytes held while the type was open
                file_->flush();
            } catch (const Error&) {
                // What the file holds is still a prefix of the body: keep that.
            }
        }
        file_.reset();
        try {
            temp_->close();
        } catch (const Error&) {
        }
        temp_->commit_first_free(final_path_ + PART_SUFFIX);
    } catch (...) {
        log::warning("保存未完成的下载失败: " + describe(std::current_exception()));
    }
    file_.reset();
    temp_.reset();
    head_.clear();
}

void BodyReceiver::refuse() {
    refused_ = true;
    log::warning("下载的内容不是图片");
    std::string dump_path = planned_path_ + ".debug.txt";
    try {
        write_new_file(dump_path, head_.substr(0, DUMP_BYTES));
        log::debug("已保存响应内容到: " + dump_path + " 用于调试");
    } catch (...) {
        log::error("保存调试信息失败: " + describe(std::current_exception()));
    }
}

void BodyReceiver::open_file() {
    std::string path = planned_path_;
    if (!has_known_extension(path)) {
        path += *extension_;
        log::info("添加扩展名后的路径: " + path);
    }
    final_path_ = path;
    start_file(path);
    std::string held;
    held.swap(head_);
    file_->write(held.data(), held.size());
}

void BodyReceiver::start_file(const std::string& final_path) {
    file_tried_ = true;
    fs::path folder = fs::absolute(fs::u8path(final_path)).parent_path();
    if (!fs::exists(folder)) fs::create_directories(folder);
    try {
        temp_ = std::make_unique<files::TempFile>(folder.u8string(), TEMP_TAG);
    } catch (const Error& e) {
        // "[Errno N] reason: '{temporary name}'": named as the picture.
        const std::string text = e.what();
        const std::size_t quoted = text.rfind(": '");
        if (quoted == std::string::npos) throw;
        throw Error(text.substr(0, quoted) + ": '" + final_path + "'");
    }
    // A failing write names the picture the file is to become: its
    // temporary name says nothing to the user and is gone afterwards.
    file_ = std::make_unique<ChunkedFile>(temp_->file(), final_path);
}

}  // namespace vantorix::fetch::detail
