// A fresh temporary folder, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace vantorix::testing {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (int i = 0; i < 100; ++i) {
            path_ = base / ("vantorix-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) return;
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        // Restore write bits a test may have taken away, then remove.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.u8string(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A path in a string is UTF-8, as the program's own paths are (Windows would
// read a narrow path in its code page).
inline std::string read_file(const std::string& utf8_path) {
    return read_file(std::filesystem::u8path(utf8_path));
}
inline std::string read_file(const char* utf8_path) {
    return read_file(std::string(utf8_path));
}
inline void write_file(const std::string& utf8_path, const std::string& bytes) {
    write_file(std::filesystem::u8path(utf8_path), bytes);
}
inline void write_file(const char* utf8_path, const std::string& bytes) {
    write_file(std::string(utf8_path), bytes);
}

// Another program saves `target` with the file `saved`, as editors do: by a
// rename over it; on Windows, which refuses a rename over a file that is
// open, by moving the old file aside, putting the new one in its place and
// deleting the old.
inline void save_over(const std::filesystem::path& saved, const std::filesystem::path& target) {
#ifdef _WIN32
    std::filesystem::path aside = target;
    aside += ".bak";
    std::filesystem::rename(target, aside);
    std::filesystem::rename(saved, target);
    std::filesystem::remove(aside);
#else
    std::filesystem::rename(saved, target);
#endif
}

}  // namespace vantorix::testing
