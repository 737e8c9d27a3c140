/*
 * Keeps the user's agreement in a small JSON file and reads it back. A check tests that the file
 * exists, reads it whole, parses it and applies the truth rule to one member; a save builds the
 * text, makes the folder if needed, then writes. The helpers throw on failure, while the check and
 * the save catch and log, so a file that can't be read counts as no agreement.
 */
#include "ui/agreement_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/log.h"
#include "core/run_mode.h"
#include "core/settings.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace vantorix::ui {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
    // The modes passed here are plain ASCII, so widening them char by char is exact. The wide open
    // is needed because a narrow path would not be taken as UTF-8 under the usual Windows code
    // pages.
    std::wstring wmode(mode, mode + std::strlen(mode));
    return File(_wfopen(fs::u8path(path).c_str(), wmode.c_str()), &std::fclose);
#else
    return File(std::fopen(path.c_str(), mode), &std::fclose);
#endif
}

std::string system_error(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

std::string read_whole_file(const std::string& path) {
    File file = open_file(path, "rb");
    if (!file) throw Error(system_error("无法打开文件", path, errno));
    std::string bytes;
    char buffer[8192];
    while (true) {
        size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, n);
        // A short count means end of file or an error, and ferror below tells which. A 10000-byte
        // file gives 8192, then 1808, and stops; one of exactly 8192 bytes needs a second read,
        // which returns 0.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) throw Error(system_error("无法读取文件", path, errno));
    return bytes;
}

std::string local_time_now() {
    return text::local_time("%Y-%m-%d %H:%M:%S");
}

// The per-user folder is made when the agreement first goes there; the
// application directory is never made.
void make_per_user_folder(const std::string& path) {
    const std::string user_dir = user_data_directory();
    if (user_dir.empty()) return;
    const fs::path parent = fs::u8path(path).parent_path();
    if (parent != fs::u8path(user_dir)) return;
    std::error_code ec;
    fs::create_directories(parent, ec);  // a failure shows when the file is opened
}

bool agreement_recorded(const std::string& path) {
    nlohmann::json doc = nlohmann::json::parse(read_whole_file(path));
    if (!doc.is_object()) throw Error("配置内容不是JSON对象");
    auto member = doc.find("disclaimer_accepted");
    return member != doc.end() && is_true_like(*member);
}

}  // namespace

bool is_true_like(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float:
            return value.get<double>() != 0.0;
        case nlohmann::json::value_t::string:
            // The content is not looked at: even the string "false" counts as agreed.
            return !value.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

std::string agreement_file_text(const std::string& accept_time) {
    // ordered_json keeps the order of insertion; the default json type would sort accept_time
    // first.
    nlohmann::ordered_json doc;
    doc["disclaimer_accepted"] = true;
    doc["accept_time"] = accept_time;
    return doc.dump(2);
}

bool check_disclaimer_agreement() {
    const std::string& path = DISCLAIMER_CONFIG();
    std::error_code ec;
    // With the error_code overload a failed lookup also gives false, so it passes for a missing
    // file and is not logged.
    if (!fs::exists(fs::u8path(path), ec)) return false;
    try {
        return agreement_recorded(path);
    } catch (...) {
        log::error("读取免责声明配置失败: " + describe(std::current_exception()));
        return false;
    }
}

void save_disclaimer_agreement() {
    try {
        const std::string& path = DISCLAIMER_CONFIG();
        // Built before the open, because "wb" empties an existing file: a failure up to that point
        // leaves the earlier agreement intact.
        const std::string text = agreement_file_text(local_time_now());
        make_per_user_folder(path);
        File file = open_file(path, "wb");
        if (!file) throw Error(system_error("无法创建文件", path, errno));
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
            std::fflush(file.get()) != 0)
            throw Error(system_error("无法写入文件", path, errno));
        // release() comes first because fclose gives up the stream even when it fails, and the
        // deleter must not close it twice.
        if (std::fclose(file.release()) != 0)
            throw Error(system_error("无法写入文件", path, errno));
    } catch (...) {
        log::error("保存免责声明配置失败: " + describe(std::current_exception()));
    }
}

}  // namespace vantorix::ui
