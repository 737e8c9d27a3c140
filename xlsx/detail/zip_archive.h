// The input package, opened read-only through libzip. The file is opened
// once and held open: everything read from it, the copy a save starts from
// included, comes from that one version of the file, even when another
// program replaces the file at its path meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xlsx/detail/xml_scanner.h"

struct zip;

namespace vantorix::xlsx::detail {

class ZipArchive {
  public:
    // Opens `path` read-only. Throws vantorix::Error with a description for a
    // missing or unreadable file, an encrypted workbook or an old .xls file
    // (both OLE compound files), and anything else that is not a zip package.
    explicit ZipArchive(const std::string& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& path() const { return path_; }

    // Copies the whole file as it was opened into the open file `out`.
    // Throws vantorix::Error.
    void copy_to(std::FILE* out) const;
    // The inflated size of an entry as the central directory records it, or
    // nothing.
    std::optional<std::uint64_t> recorded_size(const std::string& entry) const;

    // The entry name under which `part` is stored (part names compare without
    // regard to ASCII case), or nothing.
    std::optional<std::string> find(const std::string& part) const;
    bool contains(const std::string& part) const { return find(part).has_value(); }
    // Every entry name, in the package's order.
    const std::vector<std::string>& names() const { return names_; }

    // The whole inflated part; throws vantorix::Error when it is missing,
    // broken, or larger than `limit` bytes.
    std::string read(const std::string& part, std::uint64_t limit) const;
    // The part as a stream of inflated bytes, stopped with an error beyond
    // `limit` bytes.
    std::unique_ptr<ByteSource> open(const std::string& part, std::uint64_t limit) const;

  private:
    void close_fd();

    std::string path_;
    int fd_ = -1;  // our own descriptor of the opened file
    struct zip* zip_ = nullptr;
    std::vector<std::string> names_;
};

// Lower-cases ASCII letters.
std::string ascii_lower(std::string text);

}  // namespace vantorix::xlsx::detail
