// The files a download leaves in its folder: the picture, under its name
// only once it is whole; what arrived of a failed one as "{picture}.part";
// never a temporary file; and whatever already held a name, untouched.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "fetch/download_image.h"
#include "tests/fetch/download_fixture.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/support/http_raw_server.h"

namespace vantorix::testing {

using log::Level;
namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// For its lifetime, no file of this process may grow past `bytes`: a write
// beyond that fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit goes down, so no write can meet the low limit while
    // SIGXFSZ still has its default action, which ends the process.
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit");
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        // Only the soft limit goes down: a process without privileges may raise it again up to the
        // hard limit, but could not raise a lowered hard limit.
        lower.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &lower) != 0) throw std::runtime_error("setrlimit");
    }
    // Goes back in the reverse order: with the handler restored first, a write past the low limit
    // could still raise SIGXFSZ with its old action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};
#endif

// The length is the caller's claim and is not measured, so a test can announce a whole body and
// send 20000 bytes of it before closing. An empty `type` leaves Content-Type out altogether.
std::string answer_head(const std::string& type, size_t content_length) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    return head + "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
}

}  // namespace

class DownloadFilesTest : public DownloadTest {};

TEST_F(DownloadFilesTest, SuccessLeavesOnlyThePicture) {
    const std::string body = jpeg_body(3 * 8192 + 100);  // whole chunks and a partial one
    serve("/typed.jpg", Reply{200, "image/jpeg", body});
    serve("/untyped.jpg", Reply{200, "", body});
    fetch::DownloadResult a = fetch::download_image(url("/typed.jpg"), planned("a.jpg"));
    fetch::DownloadResult b = fetch::download_image(url("/untyped.jpg"), planned("b"));
    ASSERT_TRUE(a.success) << a.error_msg;
    ASSERT_TRUE(b.success) << b.error_msg;
    EXPECT_EQ(b.image_path, planned("b.jpg"));
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(read_file(planned("a.jpg")) == body);
    EXPECT_TRUE(read_file(planned("b.jpg")) == body);
}

TEST_F(DownloadFilesTest, BodyThatBreaksOffIsKeptAsPartAndNeverUnderThePicturesName) {
    const std::string body = jpeg_body(100000);
    enum class Kept { Nothing, Exactly, SomePrefix };
    struct Case {
        const char* name;
        std::string answer;             // all the server sends before it closes
        std::uint64_t size_cap;         // 0: the default
        std::uint64_t file_size_limit;  // 0: none
        fetch::DownloadFailure kind;
        const char* error;       // how the failure text begins
        const char* final_name;  // the result's path
        Kept kept;               // what "{final_name}.part" holds
        std::string exactly;     // for Kept::Exactly
    };
    // In the cut cases the head announces the whole body and the connection closes early. The
    // final name depends on what had arrived by then: image/jpeg and 20000 bytes give
    // "a.jpg.part"; ten bytes without a type settle no extension, so they go to "a.part"; and with
    // no body at all the path stays "a" even though the type was sent. The size cap keeps exactly
    // its 50000 bytes, while a failed write pins no exact count.
    const Case cases[] = {
        {"connection cut mid-body", answer_head("image/jpeg", body.size()) + body.substr(0, 20000),
         0, 0, fetch::DownloadFailure::Connection, "连接失败: ", "a.jpg", Kept::Exactly,
         body.substr(0, 20000)},
        {"connection cut before the type is known",
         answer_head("", body.size()) + body.substr(0, 10), 0, 0,
         fetch::DownloadFailure::Connection, "连接失败: ", "a", Kept::Exactly, body.substr(0, 10)},
        {"connection cut before any byte of body", answer_head("image/jpeg", body.size()), 0, 0,
         fetch::DownloadFailure::Connection, "连接失败: ", "a", Kept::Nothing, ""},
        {"body past the size cap", answer_head("image/jpeg", body.size()) + body, 50000, 0,
         fetch::DownloadFailure::TooLarge, "下载图片时出错: 响应内容超过", "a.jpg", Kept::Exactly,
         body.substr(0, 50000)},
#ifndef _WIN32  // a file size limit is a POSIX resource limit
        {"file write failure", answer_head("image/jpeg", body.size()) + body, 0, 20000,
         fetch::DownloadFailure::File, "下载图片时出错: [Errno 27] File too large", "a.jpg",
         Kept::SomePrefix, ""},
#endif
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&](RawConnection& conn) {
            conn.read_head();
            conn.send(c.answer);
        });
        adjust_settings([&](fetch::FetchSettings& s) {
            // Set in every case, so that the cap of 50000 does not carry over into the next one; 0
            // selects the value a fresh FetchSettings has.
            s.max_body_bytes = c.size_cap ? c.size_cap : fetch::FetchSettings{}.max_body_bytes;
        });
        const fs::path folder = dir_ / ("case" + std::to_string(n++));
        fs::create_directory(folder);
        const std::string final_path = (folder / c.final_name).u8string();
        log_.clear();

#ifndef _WIN32
        // The limit holds for the whole process, so it is in force for the download alone: it
        // starts after the server and the folder are set up and ends before the checks, which may
        // themselves write output to a file.
        std::optional<FileSizeLimit> limit;
        if (c.file_size_limit) limit.emplace(static_cast<rlim_t>(c.file_size_limit));
#endif
        fetch::DownloadResult r =
            fetch::download_image(server.url("/a.jpg"), (folder / "a").u8string());
#ifndef _WIN32
        limit.reset();
#endif

        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, c.kind) << r.error_msg;
        // rfind with position 0 can match at the start only, which makes this a test for a prefix;
        // the rest of the text is left open.
        EXPECT_EQ(r.error_msg.rfind(c.error, 0), 0u) << r.error_msg;
        EXPECT_EQ(r.image_path, final_path);
        EXPECT_EQ(log_.messages(Level::Error).size(), 1u);
        // Not even an empty part may remain when no byte of body arrived.
        if (c.kept == Kept::Nothing) {
            EXPECT_TRUE(names_in(folder).empty());
            continue;
        }
        // Nothing under the picture's name, no temporary file: only the part.
        EXPECT_EQ(names_in(folder), std::set<std::string>{std::string(c.final_name) + ".part"});
        const std::string part = read_file(final_path + ".part");
        if (c.kept == Kept::Exactly) {
            EXPECT_TRUE(part == c.exactly)
                << "the part holds " << part.size() << " bytes, not " << c.exactly.size();
        } else {
            // How much reached the disk before the write failed is left open: any non-empty,
            // incomplete beginning of the body passes.
            EXPECT_FALSE(part.empty());
            EXPECT_LT(part.size(), body.size());
            EXPECT_TRUE(body.compare(0, part.size(), part) == 0) << "not a prefix of the body";
        }
    }
}

TEST_F(DownloadFilesTest, PictureNameThatIsTakenIsLeftAloneAndTheBodyKeptAsPart) {
    const std::string body = jpeg_body(20000);
    serve("/a.jpg", Reply{200, "image/jpeg", body});
    // The link targets go in the outer folder, beside the job folders, so they do not turn up in
    // names_in(folder).
    const NameHolders holders(dir_.path(), std::string(100000, 'z'));
    int n = 0;
    for (const auto& c : holders.all()) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / ("job" + std::to_string(n++));
        fs::create_directory(folder);
        const fs::path final_path = folder / "a.jpg";
        c.plant(final_path);
        // entry_at does not follow links, so a link replaced by a file reads as "file holding ..."
        // and differs from `before`, even if the contents match.
        const std::string before = entry_at(final_path);
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(url("/a.jpg"), final_path.u8string());
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, fetch::DownloadFailure::File);
        EXPECT_EQ(r.error_msg,
                  "下载图片时出错: [Errno 17] File exists: '" + final_path.u8string() + "'");
        EXPECT_EQ(r.image_path, final_path.u8string());
        EXPECT_EQ(log_.messages(Level::Error).size(), 1u);
        EXPECT_EQ(entry_at(final_path), before);
        EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.jpg", "a.jpg.part"}));
        EXPECT_TRUE(read_file(folder / "a.jpg.part") == body);
    }
    // A write through a link would leave the link itself as it was, so the targets are checked as
    // well: outside.txt keeps its text and absent.txt still does not exist.
    holders.expect_targets_untouched();
}

TEST_F(DownloadFilesTest, PartNameThatIsTakenTooGivesTheNextFreeName) {
    const std::string body = jpeg_body(20000);
    serve("/a.jpg", Reply{200, "image/jpeg", body});
    write_file(planned("a.jpg"), "the earlier picture");
    write_file(planned("a.jpg.part"), "an earlier part");
    fetch::DownloadResult r = fetch::download_image(url("/a.jpg"), planned("a.jpg"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.kind, fetch::DownloadFailure::File);
    // The number goes before ".part": with "a.jpg.part" taken, the next name is "a.jpg_2.part".
    // The earlier part is neither overwritten nor appended to.
    EXPECT_EQ(names_in(dir_.path()),
              (std::set<std::string>{"a.jpg", "a.jpg.part", "a.jpg_2.part"}));
    EXPECT_EQ(read_file(planned("a.jpg")), "the earlier picture");
    EXPECT_EQ(read_file(planned("a.jpg.part")), "an earlier part");
    EXPECT_TRUE(read_file(planned("a.jpg_2.part")) == body);
}

}  // namespace vantorix::testing
