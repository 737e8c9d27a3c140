/*
 * Matches the leading bytes of a file against known signatures and lets the match decide both the
 * reported type and the wanted extension. The stream is closed when the header has been read, so
 * this code holds no handle on the file during the rename. Unrecognised content leaves the file
 * alone, and exceptions from any step end in one handler.
 */
#include "imaging/detect_image_type.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/error.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/picture_signature.h"
#include "imaging/file_extension.h"

namespace vantorix::imaging {

namespace {

// The five formats whose extension the repair knows.
std::optional<picture::Signature> match_signature(std::string_view header) {
    using picture::Format;
    return picture::identify(header,
                             {Format::jpeg, Format::png, Format::gif, Format::webp, Format::avif});
}

std::string read_header(const std::string& path) {
    // UTF-8, as every path inside the program; Windows would read a narrow
    // path in the current code page.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) throw Error("无法打开文件: " + path + ": " + std::strerror(errno));
    char buf[picture::SIGNATURE_BYTES];
    in.read(buf, sizeof buf);
    // A file shorter than the buffer sets eofbit and failbit but not badbit, so it passes here and
    // gcount gives the bytes really read.
    if (in.bad()) throw Error("无法读取文件: " + path);
    return std::string(buf, static_cast<std::size_t>(in.gcount()));
}

}  // namespace

DetectedType detect_image_type_and_fix_extension(const std::string& image_path) {
    try {
        std::optional<picture::Signature> found = match_signature(read_header(image_path));
        if (!found) return {image_path, std::nullopt};
        log::info(std::string("检测到图片格式: ") + found->name);

        std::string ext = current_extension(image_path);
        // The extension was lowered before this, so ".JPG" counts as ".jpg" and stays, while
        // ".jpeg" is renamed.
        if (ext == found->extension) return {image_path, found->name};

        std::string new_path = without_extension(image_path) + found->extension;
        log::warning("文件扩展名不匹配实际格式，修正: " + ext + " -> " + found->extension);
        files::rename_no_replace(image_path, new_path);
        log::info("已重命名文件: " + image_path + " -> " + new_path);
        return {new_path, found->name};
    } catch (...) {
        log::error("检测图片类型出错: " + describe(std::current_exception()));
        return {image_path, std::nullopt};
    }
}

}  // namespace vantorix::imaging
