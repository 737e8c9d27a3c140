/*
 * Loads picture files into a package's media list and lists equal contents once. add_media reads
 * the file, tells its format from its bytes, and passes a format outside the four stored ones
 * through the caller's converter into a PNG in the package's scratch folder. It then returns the
 * index of an entry with the same bytes, or appends a new one. An entry holds a path and not the
 * bytes, so the file behind it must stay in place and unchanged: later calls may read it again to
 * compare.
 */
#include "xlsx/detail/image_format.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/error.h"
#include "core/new_file.h"
#include "core/picture_signature.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/package.h"

namespace vantorix::xlsx::detail {

namespace {

std::string read_picture(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    if (ec) throw Error("无法读取图片文件: " + path);
    // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > MAX_PICTURE_BYTES) throw Error("图片文件过大: " + path);
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken fails here.
    if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size()))
        throw Error("无法读取图片文件: " + path);
    return bytes;
}

}  // namespace

unsigned long long content_hash(std::string_view bytes, unsigned long long h) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string stored_image_format(std::string_view bytes) {
    using picture::Format;
    auto found = picture::identify(bytes, {Format::jpeg, Format::png, Format::gif, Format::bmp});
    return found ? found->subtype : "";
}

namespace {

// A new folder of the user's temporary folder that no one else can enter,
// under a name no one could have taken before.
std::string make_private_folder() {
#if defined(_WIN32)
    for (int attempt = 0; attempt < 16; ++attempt) {
        files::TempFile probe(std::filesystem::temp_directory_path().u8string(), "vantorix-xlsx");
        std::string dir = probe.path() + ".d";
        std::error_code ec;
        // create_directory returns true only for a folder it has just made, so an existing one is
        // not adopted; a failure uses up one of the 16 attempts.
        if (std::filesystem::create_directory(std::filesystem::u8path(dir), ec)) return dir;
    }
    throw Error("无法创建临时文件夹");
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantorix-xlsx-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so pattern then holds the real folder name.
    if (!::mkdtemp(&pattern[0]))
        throw Error(std::string("无法创建临时文件夹: ") + std::strerror(errno));
    return pattern;
#endif
}

}  // namespace

std::size_t add_media(Package& package, const std::string& path, const PngConverter& to_png) {
    std::string bytes = read_picture(path);
    std::string format = stored_image_format(bytes);
    std::string file = path;
    if (format.empty()) {
        if (!to_png) throw Error("无法识别的图片格式: " + path);
        bytes = to_png(bytes, path);
        format = "png";
        if (package.scratch_dir.empty()) package.scratch_dir = make_private_folder();
        file = (std::filesystem::path(package.scratch_dir) /
                ("picture-" + std::to_string(package.media.size()) + ".png"))
                   .string();
        std::FILE* out = files::create_new(file);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // fclose runs first so that the file is closed even after a short write; its result counts
        // because buffered bytes may fail to reach the disk only then.
        if (std::fclose(out) != 0 || !written) throw Error("无法写入临时图片文件: " + file);
    }
    unsigned long long hash = content_hash(bytes);
    for (std::size_t i = 0; i < package.media.size(); ++i) {
        const Media& m = package.media[i];
        // Size and hash rule out entries without reading their files. Different contents can share
        // a hash, so the byte comparison below has the last word.
        if (m.size != bytes.size() || m.hash != hash) continue;
        std::string other = read_picture(m.file);
        if (other == bytes) return i;
    }
    Media media;
    media.file = file;
    media.size = bytes.size();
    media.hash = hash;
    media.extension = format;
    media.content_type = "image/" + format;
    package.media.push_back(std::move(media));
    return package.media.size() - 1;
}

}  // namespace vantorix::xlsx::detail
