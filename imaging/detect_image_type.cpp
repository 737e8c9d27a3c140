#include "imaging/detect_image_type.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "core/error.h"
#include "core/log.h"
#include "core/new_file.h"
#include "imaging/file_extension.h"

namespace vantorix::imaging {

namespace {

struct Signature {
    const char* format_name;
    const char* extension;
};

bool begins_with(std::string_view header, std::string_view prefix) {
    return header.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view header, std::string_view part) {
    return header.find(part) != std::string_view::npos;
}

std::optional<Signature> match_signature(std::string_view h) {
    using namespace std::string_view_literals;
    if (begins_with(h, "\xFF\xD8\xFF"sv)) return Signature{"JPEG", ".jpg"};
    if (begins_with(h, "\x89PNG\r\n\x1A\n"sv)) return Signature{"PNG", ".png"};
    if (begins_with(h, "GIF87a"sv) || begins_with(h, "GIF89a"sv)) return Signature{"GIF", ".gif"};
    if (begins_with(h, "RIFF"sv) && contains(h, "WEBP"sv)) return Signature{"WEBP", ".webp"};
    if ((begins_with(h, "\0\0\0"sv) && contains(h, "ftyp"sv) && contains(h, "avif"sv)) ||
        contains(h, "ftypavif"sv))
        return Signature{"AVIF", ".avif"};
    return std::nullopt;
}

std::string read_header(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("无法打开文件: " + path + ": " + std::strerror(errno));
    char buf[16];
    in.read(buf, sizeof buf);
    if (in.bad()) throw Error("无法读取文件: " + path);
    return std::string(buf, static_cast<std::size_t>(in.gcount()));
}

}  // namespace

DetectedType detect_image_type_and_fix_extension(const std::string& image_path) {
    try {
        std::optional<Signature> found = match_signature(read_header(image_path));
        if (!found) return {image_path, std::nullopt};
        log::info(std::string("检测到图片格式: ") + found->format_name);

        std::string ext = current_extension(image_path);
        if (ext == found->extension) return {image_path, found->format_name};

        std::string new_path = without_extension(image_path) + found->extension;
        log::warning("文件扩展名不匹配实际格式，修正: " + ext + " -> " + found->extension);
        files::rename_no_replace(image_path, new_path);
        log::info("已重命名文件: " + image_path + " -> " + new_path);
        return {new_path, found->format_name};
    } catch (...) {
        log::error("检测图片类型出错: " + describe(std::current_exception()));
        return {image_path, std::nullopt};
    }
}

}  // namespace vantorix::imaging
