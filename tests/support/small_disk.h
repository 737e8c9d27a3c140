// A small disk for a test: a tmpfs of a given size mounted on a fresh
// folder, so that writes into it run out of room the way a full disk makes
// them. Mounting needs the right to mount (root); where it is refused the
// test is skipped with the reason, as on Windows, which has no tmpfs.
#pragma once

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vantorix::testing {

class SmallDisk {
  public:
    // `bytes` is rounded up to whole pages by the file system.
    explicit SmallDisk(std::uintmax_t bytes) {
#ifdef _WIN32
        (void)bytes;
        refusal_ = "Windows has no tmpfs";
#else
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", dir_.str().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0)
            refusal_ = std::strerror(errno);
        else
            mounted_ = true;
#endif
    }
    ~SmallDisk() {
#ifndef _WIN32
        if (mounted_) ::umount2(dir_.str().c_str(), MNT_DETACH);
#endif
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const {
        return mounted_;
    }
    // Why the mount was refused.
    const std::string& refusal() const {
        return refusal_;
    }
    const std::filesystem::path& path() const {
        return dir_.path();
    }

    // Room still free, in bytes.
    std::uintmax_t free_bytes() const {
        std::error_code ec;
        return std::filesystem::space(dir_.path(), ec).available;
    }

    // Fills the room left with the file `name`, so that no other file can
    // take a byte more.
    void fill(const std::string& name) {
        std::FILE* f = std::fopen((dir_ / name).u8string().c_str(), "wb");
        if (!f) return;
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(1 << 16, 'x');
        for (std::size_t size = block.size(); size > 0; size /= 2)
            while (std::fwrite(block.data(), 1, size, f) == size) {
            }
        std::fclose(f);
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string refusal_;
};

// Skips the test when `disk` could not be mounted.
#define VANTORIX_SKIP_WITHOUT(disk)                                            \
    if (!(disk).mounted())                                                     \
    GTEST_SKIP() << "a small tmpfs could not be mounted (" << (disk).refusal() \
                 << "); the full-disk cases need the right to mount"

}  // namespace vantorix::testing
