// The input package, opened read-only through libzip.
#pragma once

#include <cstdint>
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
    std::string path_;
    struct zip* zip_ = nullptr;
    std::vector<std::string> names_;
};

// Lower-cases ASCII letters.
std::string ascii_lower(std::string text);

}  // namespace vantorix::xlsx::detail
