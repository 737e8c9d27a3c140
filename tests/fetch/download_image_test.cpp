/*
 * Runs fetch::download_image against a loopback server and checks what it decides: whether an
 * address counts as a picture, which extension the saved name gets, and what becomes of a body
 * that is no picture. A typical test registers an answer with serve(), downloads into the scratch
 * folder, then compares the result, the files and the captured log. Serving a path again replaces
 * its answer, and a lone answer is repeated, so loops can reuse one address. Loops that check the
 * log clear it before each download. The header test uses a raw recorder instead, to see the
 * request as sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "fetch/download_image.h"
#include "tests/fetch/download_fixture.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/fetch/request_heads.h"

namespace vantorix::testing {

using log::Level;
namespace fs = std::filesystem;

class DownloadImageTest : public DownloadTest {};

TEST_F(DownloadImageTest, ExtensionFromTypeOrSignatureAppendedOnlyWithoutAKnownOne) {
    const std::string jpeg = jpeg_body();
    const std::string png = PNG_SIGNATURE + std::string(100, 'p');
    struct Case {
        const char* type;
        std::string body;
        const char* planned;
        const char* final_name;
    };
    // A known extension is kept, even against the type: "a.jpg" stays for image/png, while ".svg"
    // and ".tif" are not known and get another one after them. An image type such as image/avif
    // falls back to .jpg. "Image/PNG" with JPEG bytes gives "l.jpg": the signature decides there,
    // as it does for octet-stream or no type. Bodies written as plain literals end at their first
    // NUL, so "II*\0" sends three bytes; the icon states its length of 4 to keep its NULs.
    const Case cases[] = {
        {"image/png", png, "a.jpg", "a.jpg"},
        {"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>", "b.svg", "b.svg.jpg"},
        {"image/avif", "....ftypavif", "c", "c.jpg"},
        {"image/heic", "....ftypheic", "d", "d.jpg"},
        {"image/x-icon", std::string("\0\0\1\0", 4), "e", "e.jpg"},
        {"image/png; name=x.jpg", png, "f", "f.jpg"},
        {"image/gif", "GIF89a....", "g", "g.gif"},
        {"image/webp", "RIFF....WEBP", "h", "h.webp"},
        {"image/tiff", "II*\0", "i", "i.tiff"},
        {"image/bmp", "BM......", "j", "j.bmp"},
        {"image/jpeg", jpeg, "k", "k.jpg"},
        {"Image/PNG", jpeg, "l", "l.jpg"},
        {"Image/PNG", png, "m", "m.png"},
        {"application/octet-stream", jpeg, "n", "n.jpg"},
        {"", "RIFF\x10\0\0\0AVI LIST", "o", "o.webp"},
        {"", "BM\x36\0\0\0", "p", "p.bmp"},
        {"", "GIF87a\1\0", "q", "q.gif"},
        {"text/plain", "GIF89a\1\0", "r", "r.gif"},
        {"", "\xFF\xD8\xFF", "s", "s.jpg"},
        {"image/png", png, "t.JPEG", "t.JPEG"},
        {"image/png", png, "u.tif", "u.tif.png"},
        {"image/png", png, "v.Png", "v.Png"},
        {"image/jpeg", "", "w.jpg", "w.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + c.planned);
        // The address ends in ".png" throughout, yet the names differ: its extension plays no part
        // in the saved name.
        serve("/pic.png", Reply{200, c.type, c.body});
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(url("/pic.png"), planned(c.planned));
        EXPECT_TRUE(r.success) << r.error_msg;
        EXPECT_EQ(r.kind, fetch::DownloadFailure::None);
        EXPECT_EQ(r.error_msg, "");
        EXPECT_EQ(r.image_path, planned(c.final_name));
        EXPECT_EQ(read_file(planned(c.final_name)), c.body);
        bool appended = std::string(c.planned) != c.final_name;
        EXPECT_EQ(log_.contains(Level::Info, "添加扩展名后的路径: " + planned(c.final_name)),
                  appended);
    }
}

TEST_F(DownloadImageTest, LogLinesOfASuccessfulDownload) {
    serve("/photo", Reply{200, "image/jpeg", jpeg_body()});
    // Neither folder exists yet, so the download must create both levels. u8path reads the
    // literals as UTF-8 whatever the platform's own encoding for narrow paths.
    std::string folder = (dir_.path() / fs::u8path("新建") / fs::u8path("原图")).u8string();
    std::string path = folder + "/图片";
    fetch::DownloadResult r = fetch::download_image(url("/photo"), path);
    ASSERT_TRUE(r.success) << r.error_msg;
    EXPECT_EQ(r.image_path, path + ".jpg");
    std::vector<std::string> expected = {
        "INFO - 通过URL判断是否为图片链接",
        "INFO - 发送请求检查是否为图片类型",
        "INFO - 确认为图片URL，继续下载",
        "INFO - 创建目录: " + folder,
        "INFO - 开始下载图片: " + url("/photo"),
        "INFO - 保存路径: " + path,
        "INFO - 下载成功，Content-Type: image/jpeg",
        "INFO - 添加扩展名后的路径: " + path + ".jpg",
        "INFO - 内容已写入文件: " + path + ".jpg",
    };
    EXPECT_EQ(log_.lines(), expected);
    // "/photo" has no extension to judge by, so a HEAD asks for the type before the GET. httplib's
    // Get route answers HEAD as well.
    EXPECT_EQ(hits("HEAD", "/photo"), 1);
    EXPECT_EQ(hits("GET", "/photo"), 1);
    EXPECT_EQ(read_file(path + ".jpg"), jpeg_body());
}

TEST_F(DownloadImageTest, AddressThatIsNoPictureIsNotFetched) {
    serve("/page", Reply{200, "text/html", "<html></html>"});
    std::string path = (dir_ / "missing" / "x.jpg").u8string();
    fetch::DownloadResult r = fetch::download_image(url("/page"), path);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.kind, fetch::DownloadFailure::NotPicture);
    EXPECT_EQ(r.error_msg, "URL不是图片，跳过下载");
    EXPECT_EQ(r.image_path, path);
    EXPECT_EQ(hits("HEAD", "/page"), 1);
    EXPECT_EQ(hits("GET", "/page"), 0);
    // The check comes before any folder is made, so a refused address leaves nothing on disk.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    std::vector<std::string> expected = {
        "INFO - 通过URL判断是否为图片链接",
        "INFO - 发送请求检查是否为图片类型",
        "INFO - URL不是图片，跳过下载: " + url("/page"),
    };
    EXPECT_EQ(log_.lines(), expected);
}

TEST_F(DownloadImageTest, BodyThatIsNoPictureIsDumped) {
    // Grows to 3030 bytes: 27 for the opening tags plus 91 paragraphs of 33 bytes in UTF-8. The
    // dump keeps the first 1000 bytes, counted after the server's compression is undone.
    std::string long_page = "<!DOCTYPE html><html><body>";
    while (long_page.size() < 3000) long_page += "<p>访问受限 access denied</p>";
    struct Case {
        const char* name;
        const char* type;
        std::string body;
        std::string dump;
    };
    const Case cases[] = {
        {"long page (compressed by the server)", "text/html; charset=utf-8", long_page,
         long_page.substr(0, 1000)},
        {"short page", "text/html", "<html>no</html>", "<html>no</html>"},
        {"empty body without a type", "", "", ""},
        {"capitalised type and no signature", "Image/PNG", "not a png", "not a png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve("/x.jpg", Reply{200, c.type, c.body});
        log_.clear();
        std::string path = planned("page.jpg");
        fetch::DownloadResult r = fetch::download_image(url("/x.jpg"), path);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, fetch::DownloadFailure::NotPicture);
        EXPECT_EQ(r.error_msg, "下载的内容不是图片");
        EXPECT_EQ(r.image_path, path);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(read_file(path + ".debug.txt"), c.dump);
        EXPECT_TRUE(log_.contains(Level::Warning, "下载的内容不是图片"));
        EXPECT_TRUE(
            log_.contains(Level::Debug, "已保存响应内容到: " + path + ".debug.txt 用于调试"));
        EXPECT_TRUE(log_.messages(Level::Error).empty());
        // Frees the name for the next case; a dump name that is taken is left alone and the new
        // content is not saved.
        fs::remove(path + ".debug.txt");
    }
}

TEST_F(DownloadImageTest, DumpNameThatIsTakenIsLeftAloneAndLogged) {
    serve("/x.jpg", Reply{200, "text/html", "<html>no</html>"});
    const NameHolders holders(dir_.path(), "an earlier dump");
    int n = 0;
    for (const auto& c : holders.all()) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / ("job" + std::to_string(n++));
        fs::create_directory(folder);
        const std::string path = (folder / "page.jpg").u8string();
        const fs::path dump = path + ".debug.txt";
        c.plant(dump);
        const std::string before = entry_at(dump);
        log_.clear();
        fetch::DownloadResult r = fetch::download_image(url("/x.jpg"), path);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.kind, fetch::DownloadFailure::NotPicture);
        // The failed dump reaches the log only; the result still reports the body that was no
        // picture.
        EXPECT_EQ(r.error_msg, "下载的内容不是图片");
        EXPECT_EQ(r.image_path, path);
        auto errors = log_.messages(Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("保存调试信息失败: ", 0), 0u) << errors[0];
        EXPECT_TRUE(log_.messages(Level::Debug).empty());
        EXPECT_EQ(entry_at(dump), before);
        // No numbered name is tried for a dump, so the folder holds just what was planted.
        EXPECT_EQ(names_in(folder), std::set<std::string>{"page.jpg.debug.txt"});
    }
    holders.expect_targets_untouched();
}

TEST_F(DownloadImageTest, ContentCodingIsRemovedBeforeAnythingIsLookedAt) {
    const std::string jpeg = jpeg_body(50000);
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip ? "gzip" : "deflate");
        // No Content-Type: the signature must be found in the decoded bytes.
        serve(
            "/z.png",
            Reply{
                200, "", compress(jpeg, gzip), {{"Content-Encoding", gzip ? "gzip" : "deflate"}}});
        fetch::DownloadResult r = fetch::download_image(url("/z.png"), planned(gzip ? "g" : "d"));
        ASSERT_TRUE(r.success) << r.error_msg;
        EXPECT_EQ(r.image_path, planned(gzip ? "g.jpg" : "d.jpg"));
        EXPECT_EQ(read_file(r.image_path), jpeg);
    }
}

TEST_F(DownloadImageTest, AddressWithSpacesAndChineseIsSentEscaped) {
    serve("/图 1.png", Reply{200, "image/png", PNG_SIGNATURE});
    fetch::DownloadResult r = fetch::download_image(url("/图 1.png"), planned("a.png"));
    EXPECT_TRUE(r.success) << r.error_msg;
    // httplib decodes the path before routing, so the hit is counted under the plain name although
    // the request line carried escapes.
    EXPECT_EQ(hits("GET", "/图 1.png"), 1);
}

TEST_F(DownloadImageTest, SendsTheNineHeaders) {
    HeadRecorder raw("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 8\r\n\r\n" +
                     PNG_SIGNATURE);
    fetch::DownloadResult r = fetch::download_image(raw.url("/d/x.png?s=1"), planned("x.png"));
    ASSERT_TRUE(r.success) << r.error_msg;

    const std::vector<std::string> heads = raw.heads();
    // One request in all: this address, with its ".png", is fetched without a HEAD first. It must
    // be an ASSERT, as heads[0] is read next.
    ASSERT_EQ(heads.size(), 1u);
    const SentHead sent(heads[0]);
    EXPECT_EQ(sent.request_line, "GET /d/x.png?s=1 HTTP/1.1");
    std::vector<std::string> expected = browser_fields(raw.port());
    for (const char* line :
         {"Accept-Encoding: gzip, deflate", "Connection: keep-alive", "Sec-Fetch-Mode: no-cors",
          "Sec-Fetch-Site: cross-site", "Cache-Control: no-cache"})
        expected.push_back(line);
    // Sorted to match the recorded fields, so the order of sending is not checked, but an extra,
    // missing or altered header is.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent.fields, expected);
}

}  // namespace vantorix::testing
