// Pictures compressed side by side, and the gate that keeps them from the
// work that must have the image library alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/error.h"
#include "imaging/compress_image.h"
#include "imaging/image_size.h"
#include "imaging/vips_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::imaging {
namespace {

namespace fs = std::filesystem;
namespace vt = vantorix::testing;

// Pillow writes a photo-like JPEG, a PNG and the same PNG with a text chunk
// whose checksum is wrong (it reads, but libpng warns about it).
void make_pictures(const fs::path& dir) {
    const std::string script = R"(
import io, struct, sys
from PIL import Image
d = sys.argv[1]
img = Image.radial_gradient("L").resize((900, 700)).convert("RGB")
img.save(d + "/photo.jpg", "JPEG", quality=90)
png = io.BytesIO()
img.save(png, "PNG")
png = png.getvalue()
text = b"Comment\x00made by hand"
chunk = struct.pack(">I", len(text)) + b"tEXt" + text + struct.pack(">I", 0xDEADBEEF)
open(d + "/clean.png", "wb").write(png)
open(d + "/noisy.png", "wb").write(png[:33] + chunk + png[33:])
)";
    auto r = vt::run_process({VANTORIX_TEST_PYTHON, "-c", script, dir.u8string()}, {}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

#ifdef _WIN32
// The PNG reader of libvips' Windows DLL takes a text chunk's bad checksum
// without a word: the picture is then a silent one there, and trusted.
constexpr bool PNG_CHECKSUM_WARNS = false;
#else
constexpr bool PNG_CHECKSUM_WARNS = true;
#endif

struct Outcome {
    CompressionResult result;
    bool told_apart = false;
    std::vector<vt::LogCapture::Record> records;
};

Outcome alongside(const std::string& source, const std::string& output) {
    Outcome o;
    vt::LogCapture capture;
    o.result = compress_image_alongside(source, output, o.told_apart);
    o.records = capture.records();
    return o;
}

bool mentions(const std::vector<vt::LogCapture::Record>& records, const std::string& text) {
    for (const auto& r : records)
        if (r.message.find(text) != std::string::npos) return true;
    return false;
}

TEST(CompressImageAlongside, IsTrustedOnlyWhenTheLibraryStayedSilentAndTheCopyWasMade) {
    vt::TempDir dir;
    make_pictures(dir.path());
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    for (const char* name : {"photo.jpg", "clean.png", "noisy.png"}) {
        fs::copy_file(dir.path() / name, a / name);
        fs::copy_file(dir.path() / name, b / name);
    }
    vt::write_file(a / "broken.jpg", vt::read_file(dir.path() / "photo.jpg").substr(0, 4000));

    struct Case {
        const char* name;
        bool told_apart;
    };
    for (const Case& c : {Case{"photo.jpg", true}, Case{"clean.png", true},
                          Case{"noisy.png", !PNG_CHECKSUM_WARNS}, Case{"broken.jpg", false}}) {
        SCOPED_TRACE(c.name);
        const Outcome o = alongside((a / c.name).u8string(), (a / "out" / c.name).u8string());
        EXPECT_EQ(o.told_apart, c.told_apart);
        // Beside other pictures, the library's messages are dropped, never
        // held with this picture's records.
        EXPECT_FALSE(mentions(o.records, "VIPS"));
        if (!c.told_apart) continue;
        // A trusted copy is the one compress_image makes, byte for byte.
        ASSERT_TRUE(
            compress_image((b / c.name).u8string(), (b / "out" / c.name).u8string()).success);
        EXPECT_TRUE(vt::read_file(a / "out" / c.name) == vt::read_file(b / "out" / c.name));
    }

    // Alone, the noisy picture's warnings are held with its records.
    if (!PNG_CHECKSUM_WARNS) return;
    vt::LogCapture capture;
    ASSERT_TRUE(
        compress_image((b / "noisy.png").u8string(), (b / "out" / "noisy.png").u8string()).success);
    EXPECT_TRUE(mentions(capture.records(), "VIPS: tEXt: CRC error"));
}

// One waiting to hold the gate alone waits for the pictures being made side
// by side, and no new one comes in beside them meanwhile.
TEST(LibraryGate, OneWaitingAloneWaitsForThoseBesideAndLetsNoNewOneIn) {
    LibraryGate& gate = library_lock();
    std::shared_lock<LibraryGate> first(gate);
    std::atomic<bool> alone_in{false}, second_in{false};
    std::thread alone([&] {
        std::lock_guard<LibraryGate> lock(gate);
        alone_in = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(second_in.load());
        alone_in = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(alone_in.load());
    std::thread second([&] {
        std::shared_lock<LibraryGate> lock(gate);
        second_in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_in.load());
    EXPECT_FALSE(alone_in.load());
    first.unlock();
    alone.join();
    second.join();
    EXPECT_TRUE(second_in.load());
}

// The job's turn reads a picture's size beside the pictures compressed
// ahead; a read that fails is done again alone, for its own failure text.
TEST(LibraryGate, SizesAreReadBesideCompressionsAndFailuresAgainAlone) {
    vt::TempDir dir;
    make_pictures(dir.path());
    vt::write_file(dir.path() / "not.jpg", "no picture here");
    LibraryGate& gate = library_lock();
    std::shared_lock<LibraryGate> beside(gate);

    auto size = std::async(std::launch::async,
                           [&] { return image_size((dir.path() / "photo.jpg").u8string()); });
    ASSERT_EQ(size.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(size.get().width, 900);

    auto failed = std::async(std::launch::async,
                             [&] { return image_size((dir.path() / "not.jpg").u8string()); });
    EXPECT_EQ(failed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    beside.unlock();
    EXPECT_THROW(failed.get(), Error);
}

}  // namespace
}  // namespace vantorix::imaging
