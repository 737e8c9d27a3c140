// The whole job against a server that misbehaves on purpose: one link per
// fault in one workbook, and one job run over it that every test here looks
// at. Each link cell must end in exactly one of the job's outcomes, the
// expected one, told apart by the saved workbook (read back by openpyxl), the
// window lines and the log; the counters and the summary must agree with the
// cells; the input stays as it was. Prints a markdown table of the run.
//
// ctest runs this program whole (see CMakeLists.txt): its tests share the
// one run, which takes far longer than any of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "job/process_xlsx.h"
#include "tests/fetch/fetch_bodies.h"
#include "tests/job/fault_pictures.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/fault_server.h"
#include "tests/support/log_capture.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;
using vt::FaultRequest;
using vt::FaultServer;
using vt::RawConnection;

namespace {

enum class Outcome {
    Embedded,          // the compressed copy is anchored at the cell
    EmbeddedOriginal,  // compression failed; the downloaded file is anchored
    DownloadFailed,    // the cell holds the download-failure text
    NotPicture,        // both checks said no; the cell is unchanged
    PictureFailed,     // counted in error_images; the cell is unchanged
    Missing,           // download reported success but no file; unchanged
    CellFailed,        // the cell holds the per-cell failure text
};

const std::map<Outcome, std::string> outcome_names = {
    {Outcome::Embedded, "picture embedded"},
    {Outcome::EmbeddedOriginal, "downloaded file embedded (compression failed)"},
    {Outcome::DownloadFailed, "download failed"},
    {Outcome::NotPicture, "not a picture, skipped"},
    {Outcome::PictureFailed, "picture failed (counted)"},
    {Outcome::Missing, "download missing"},
    {Outcome::CellFailed, "cell failed"},
};

// What the handlers send, made once before the job starts (and not when the
// tests are only listed).
struct Bodies {
    std::string jpeg = vt::picture_bytes("jpegsave", 240, 160);
    std::string wide_png = vt::picture_bytes("pngsave", 2400, 100);
    std::string bomb =
        vt::compress(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64 << 20, '\0'), true);
    std::string giant_png = vt::black_png(30000, 30000);
    std::string dead_url =
        "http://127.0.0.1:" + std::to_string(vt::closed_loopback_port()) + "/x.jpg";
    std::map<std::string, std::string> whole;  // by saver: a 200 × 150 picture
};

const Bodies& bodies() {
    static const Bodies made = [] {
        Bodies b;
        for (const char* saver :
             {"jpegsave", "pngsave", "gifsave", "webpsave", "magicksave", "tiffsave", "heifsave"})
            b.whole[saver] = vt::picture_bytes(saver, 200, 150);
        return b;
    }();
    return made;
}

const std::string html = "<!DOCTYPE html><html><body><h1>Not here</h1></body></html>";

using Body = std::function<std::string()>;
const Body jpeg = [] { return bodies().jpeg; };
Body fixed(std::string text) {
    return [text] { return text; };
}

FaultServer::Handler reply(int status, std::string type, Body body,
                           FaultServer::Headers extra = {}) {
    return [=](RawConnection& c, const FaultRequest& r) {
        c.send(FaultServer::answer(r, status, type, body(), extra));
    };
}

// `statuses` for the first GET requests, then `last` for every later one;
// the last status again without `last`.
FaultServer::Handler storm(std::vector<int> statuses, FaultServer::Handler last = nullptr) {
    auto gets = std::make_shared<std::atomic<size_t>>(0);
    return [gets, statuses, last](RawConnection& c, const FaultRequest& r) {
        const size_t n = r.method == "GET" ? (*gets)++ : *gets - 1;
        if (n < statuses.size() || !last)
            c.send(FaultServer::answer(r, statuses[std::min(n, statuses.size() - 1)], "text/html",
                                       "<h1>busy</h1>"));
        else
            last(c, r);
    };
}

FaultServer::Handler redirect_to(Body target) {
    return [target](RawConnection& c, const FaultRequest& r) {
        c.send(FaultServer::answer(r, 302, "", "", {{"Location", target()}}));
    };
}

// One row of the fault workbook: column A holds `path`, column B the link.
struct Fault {
    std::string name;  // the test's name
    std::string path;
    std::string server_did;
    FaultServer::Handler handler;  // none: the server never hears of the cell
    Outcome expected;
    std::string reason = "";  // DownloadFailed: the start of the reason
    int gets = -1;            // GET requests the path gets in all (-1: not checked)
    std::string link = "";    // the cell's text when not the server's address of `path`
    int row = 0;              // its row in the workbook
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.path;
}

// Pictures: a control of each format, then the same cut short and scrambled.
// What a broken picture comes to depends on how much its decoder can still
// read: a readable header with unreadable pixels is embedded as downloaded;
// an unreadable header fails the picture.
struct Format {
    const char* name;
    const char* saver;
    const char* ext;
    const char* type;
    Outcome truncated, scrambled;
};

const std::vector<Fault>& faults() {
    static const std::vector<Fault> all = [] {
        using O = Outcome;
        std::vector<Fault> f = {
            {"WholeJpeg", "/ok.jpg", "200 image/jpeg, a whole 240×160 JPEG",
             reply(200, "image/jpeg", jpeg), O::Embedded, "", 1},
            {"WidePngShrunk", "/ok.png", "200 image/png, a whole 2400×100 PNG (shrunk)",
             reply(200, "image/png", [] { return bodies().wide_png; }), O::Embedded, "", 1},
            {"ResetAfterAThirdOfTheBody", "/reset.jpg", "200, 1/3 of the JPEG, then a TCP reset",
             [](RawConnection& c, const FaultRequest&) {
                 const std::string& jpeg = bodies().jpeg;
                 c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg.substr(0, jpeg.size() / 3));
                 std::this_thread::sleep_for(milliseconds(20));
                 FaultServer::reset(c);
             },
             O::DownloadFailed, "连接失败: ", 1},
            {"ContentLengthLargerThanTheBody", "/cut.jpg",
             "200, Content-Length larger than the body, then an orderly close",
             [](RawConnection& c, const FaultRequest&) {
                 const std::string& jpeg = bodies().jpeg;
                 c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(jpeg.size() + 5000) + "\r\n\r\n" + jpeg);
             },
             O::DownloadFailed, "连接失败: ", 1},
            {"SilentAfterHalfTheBody", "/stall-body.jpg", "200 and half the JPEG, then silence",
             [](RawConnection& c, const FaultRequest&) {
                 const std::string& jpeg = bodies().jpeg;
                 c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg.substr(0, jpeg.size() / 2));
                 FaultServer::stall(c);
             },
             O::DownloadFailed, "请求超时: Read timed out", 1},
            {"NeverAnswers", "/stall-head.jpg", "accepts, never answers",
             [](RawConnection& c, const FaultRequest&) { FaultServer::stall(c); },
             O::DownloadFailed, "请求超时: Read timed out", 4},
            {"TrickleForever", "/trickle.jpg", "200, then one byte every 20 ms forever",
             [](RawConnection& c, const FaultRequest&) {
                 const std::string& jpeg = bodies().jpeg;
                 c.send(
                     "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: "
                     "100000000\r\n\r\n" +
                     jpeg.substr(0, 100));
                 for (size_t i = 100; c.send(jpeg.substr(i % jpeg.size(), 1)); ++i)
                     std::this_thread::sleep_for(milliseconds(20));
             },
             O::DownloadFailed, "请求超时: 下载超过 1.5 秒仍未完成，已停止", 1},
            {"ProbeHeadersTrickleForever", "/slow-probe",
             "no extension; the HEAD answer's headers trickle forever",
             [](RawConnection& c, const FaultRequest&) {
                 c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n");
                 while (c.send("X-Slow: 1\r\n")) std::this_thread::sleep_for(milliseconds(20));
             },
             O::NotPicture, "", 0},
            {"TwoMegabyteHeaderLine", "/header-flood.jpg", "200, then 2 MB of one header line",
             [](RawConnection& c, const FaultRequest&) {
                 c.send("HTTP/1.1 200 OK\r\nX-Flood: " + std::string(2 << 20, 'a') + "\r\n\r\n");
             },
             O::DownloadFailed, "下载图片时出错: ", 1},
            {"Status429Always", "/429.jpg", "429 on every request", storm({429}), O::DownloadFailed,
             "下载图片时出错: HTTP 429", 4},
            {"Status500Always", "/500.jpg", "500 on every request", storm({500}), O::DownloadFailed,
             "下载图片时出错: HTTP 500", 4},
            {"Status502Always", "/502.jpg", "502 on every request", storm({502}), O::DownloadFailed,
             "下载图片时出错: HTTP 502", 4},
            {"Status503Always", "/503.jpg", "503 on every request", storm({503}), O::DownloadFailed,
             "下载图片时出错: HTTP 503", 4},
            {"Status504Always", "/504.jpg", "504 on every request", storm({504}), O::DownloadFailed,
             "下载图片时出错: HTTP 504", 4},
            {"RecoversOnTheLastRetry", "/recover.jpg",
             "503, 429, 502, then 200 with the JPEG on the last retry",
             storm({503, 429, 502}, reply(200, "image/jpeg", jpeg)), O::Embedded, "", 4},
            {"RedirectsToItself", "/loop.jpg", "302 to itself", redirect_to(fixed("/loop.jpg")),
             O::DownloadFailed, "下载图片时出错: Exceeded 30 redirects", 31},
            {"RedirectToFtp", "/to-ftp.jpg", "302 to ftp://",
             redirect_to(fixed("ftp://127.0.0.1/x.jpg")), O::DownloadFailed, "下载图片时出错: ", 1},
            {"RedirectToFile", "/to-file.jpg", "302 to file:///etc/passwd",
             redirect_to(fixed("file:///etc/passwd")), O::DownloadFailed, "下载图片时出错: ", 1},
            {"RedirectToData", "/to-data.jpg", "302 to a data: address",
             redirect_to(fixed("data:image/gif;base64,R0lGODlhAQABAAAAACw=")), O::DownloadFailed,
             "下载图片时出错: ", 1},
            {"RedirectToAClosedPort", "/to-dead.jpg", "302 to a loopback port nothing listens on",
             redirect_to([] { return bodies().dead_url; }), O::DownloadFailed, "连接失败: ", 1},
            {"ChunkSizeThatIsNoNumber", "/bad-chunks.jpg",
             "200 chunked, then a chunk size that is no number",
             [](RawConnection& c, const FaultRequest&) {
                 c.send(
                     "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: "
                     "chunked\r\n\r\n100\r\n" +
                     bodies().jpeg.substr(0, 256) + "\r\nZZZ\r\n");
             },
             O::DownloadFailed, "连接失败: ", 1},
            {"GzipCodingOnAPlainJpeg", "/bad-gzip.jpg", "Content-Encoding: gzip on a plain JPEG",
             reply(200, "image/jpeg", jpeg, {{"Content-Encoding", "gzip"}}), O::DownloadFailed,
             "下载图片时出错: ", 1},
            {"SshBannerInsteadOfHttp", "/not-http.jpg",
             "answers with an SSH banner instead of HTTP",
             [](RawConnection& c, const FaultRequest&) { c.send("SSH-2.0-OpenSSH_9.2\r\n"); },
             O::DownloadFailed, "下载图片时出错: ", 1},
            {"GzipBombPastTheBodyLimit", "/bomb.jpg",
             "gzip coding: a small body that inflates to 64 MB",
             reply(200, "image/jpeg", [] { return bodies().bomb; }, {{"Content-Encoding", "gzip"}}),
             O::DownloadFailed, "下载图片时出错: 响应内容超过 4 MB 上限，已停止下载", 1},
            {"HtmlPage", "/html.jpg", "200 text/html page",
             reply(200, "text/html; charset=utf-8", fixed(html)), O::DownloadFailed,
             "下载的内容不是图片", 1},
            {"NoExtensionAndHeadSaysHtml", "/page", "no extension; HEAD says text/html",
             reply(200, "text/html", fixed(html)), O::NotPicture, "", 0},
            {"HtmlTypedAsJpeg", "/html-as-jpeg.jpg", "200 image/jpeg, but an HTML page",
             reply(200, "image/jpeg", fixed(html)), O::PictureFailed, "", 1},
            {"EmptyTypedAsJpeg", "/empty-typed.jpg", "200 image/jpeg, zero bytes",
             reply(200, "image/jpeg", fixed("")), O::PictureFailed, "", 1},
            {"EmptyWithoutType", "/empty-untyped.jpg", "200, no type, zero bytes",
             reply(200, "", fixed("")), O::DownloadFailed, "下载的内容不是图片", 1},
            {"AddressThatCannotBeSplit", "/unsplittable",
             "(nothing: the cell holds http://[::1/a.jpg, which cannot be split)", nullptr,
             O::CellFailed, "", -1, "http://[::1/a.jpg"},
            {"PngPastThePixelLimit", "/giant.png", "200 image/png, 30000×30000 black PNG",
             reply(200, "image/png", [] { return bodies().giant_png; }), O::PictureFailed, "", 1},
        };
        const Outcome original = O::EmbeddedOriginal, failed = O::PictureFailed;
        const Format formats[] = {
            {"JPEG", "jpegsave", ".jpg", "image/jpeg", original, failed},
            {"PNG", "pngsave", ".png", "image/png", original, original},
            {"GIF", "gifsave", ".gif", "image/gif", failed, original},
            {"WebP", "webpsave", ".webp", "image/webp", failed, failed},
            {"BMP", "magicksave", ".bmp", "image/bmp", failed, O::Embedded},
            {"TIFF", "tiffsave", ".tiff", "image/tiff", failed, failed},
            {"AVIF", "heifsave", ".avif", "image/avif", failed, failed},
        };
        for (const Format& x : formats) {
            const std::string stem = std::string("/") + x.name, saver = x.saver;
            const Body whole = [saver] { return bodies().whole.at(saver); };
            f.push_back({std::string("Whole") + x.name, stem + "-ok" + x.ext,
                         std::string("200 ") + x.type + ", a whole " + x.name,
                         reply(200, x.type, whole), O::Embedded, "", 1});
            f.push_back({std::string("Truncated") + x.name, stem + "-truncated" + x.ext,
                         std::string("200 ") + x.type + ", the first half of a " + x.name,
                         reply(200, x.type, [whole] { return vt::truncated(whole()); }),
                         x.truncated, "", 1});
            f.push_back({std::string("Scrambled") + x.name, stem + "-scrambled" + x.ext,
                         std::string("200 ") + x.type + ", a " + x.name +
                             " scrambled after its first third",
                         reply(200, x.type, [whole] { return vt::scrambled(whole()); }),
                         x.scrambled, "", 1});
        }
        for (size_t i = 0; i < f.size(); ++i) f[i].row = static_cast<int>(i) + 2;
        return f;
    }();
    return all;
}

// Records, for each status record, how many window lines came before it.
struct TimedReporter : vt::RecordingReporter {
    std::vector<size_t> status_at;
    void status(const job::JobStatus& s) override {
        status_at.push_back(lines.size());
        RecordingReporter::status(s);
    }
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
        text.replace(p, from.size(), to);
    return text;
}

std::string cell_text(const json& cells, const std::string& ref) {
    if (!cells.contains(ref) || !cells[ref].is_array()) return "<none>";
    return cells[ref][1].is_string() ? cells[ref][1].get<std::string>() : cells[ref][1].dump();
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

const std::string problems_heading = "处理过程中遇到以下问题：\n";

// What one link cell came to, from the saved workbook, the window lines and
// the log.
struct Seen {
    bool window_line = false;  // the job said it looked at the cell's address
    bool separator = false;    // the log has the cell's row separator
    std::string url, text;
    int images = 0;                        // pictures anchored at the cell
    std::vector<job::JobStatus> statuses;  // those sent while the cell was worked on
    std::vector<std::string> errors;       // the cell's error records
    std::vector<Outcome> found;            // every outcome whose signs all hold
    std::string reason;                    // of the download-failure line
    int embedded = 0, picture_failed = 0;  // the counters the cells so far give
    std::string detail;                    // for the printed table
};

// The one job run over the fault workbook, and what each cell came to.
struct FaultJob {
    vt::TempDir dir;
    FaultServer server;
    TimedReporter reporter;
    std::vector<vt::LogCapture::Record> records;
    std::string input, input_bytes, saved;
    json back;               // the saved workbook as openpyxl reads it
    std::vector<Seen> seen;  // by fault
    int embedded = 0, picture_failed = 0, problems = 0;

    FaultJob() {
        bodies();
        for (const Fault& f : faults())
            if (f.handler) server.on(f.path, f.handler);
        vt::LogCapture log;
        {
            vt::FastFetch fast(milliseconds(500), [](fetch::FetchSettings& s) {
                s.connect_timeout = milliseconds(2000);
                s.max_body_bytes = 4 * 1024 * 1024;
                s.max_download_time = milliseconds(1500);
            });
            run_job();
        }
        records = log.records();
        for (const auto& e : fs::directory_iterator(reporter.output_dir))
            if (e.is_regular_file() &&
                starts_with(e.path().filename().u8string(), "faults_处理完成_"))
                saved = e.path().u8string();
        if (!saved.empty()) back = vt::read_back(saved);
        const json& sheet = back.contains("sheets") ? back["sheets"][0] : json::object();
        for (const Fault& f : faults()) {
            seen.push_back(look_at(f, sheet));
            const std::vector<Outcome>& found = seen.back().found;
            if (found.size() == 1) {
                if (found[0] == Outcome::Embedded || found[0] == Outcome::EmbeddedOriginal)
                    ++embedded;
                if (found[0] == Outcome::PictureFailed) ++picture_failed;
                if (found[0] == Outcome::DownloadFailed || found[0] == Outcome::PictureFailed ||
                    found[0] == Outcome::CellFailed)
                    ++problems;
            }
            seen.back().embedded = embedded;
            seen.back().picture_failed = picture_failed;
        }
    }

    // One link per row in column B, the fault's path in column A; the job on
    // a thread of its own, so that a hang shows as one.
    void run_job() {
        json cells = {{"A1", "case"}, {"B1", "link"}};
        for (const Fault& f : faults()) {
            const std::string row = std::to_string(f.row);
            cells["A" + row] = f.path;
            cells["B" + row] = url_of(f);
        }
        input = (dir / "faults.xlsx").u8string();
        vt::make_workbook({{"path", input}, {"sheets", {{{"title", "Faults"}, {"cells", cells}}}}},
                          dir);
        input_bytes = vt::read_file(input);
        const fs::path out = dir / "out";
        fs::create_directory(out);

        std::packaged_task<void()> task([&] {
            job::WorkbookJob job(input, out.u8string(), job::JobParams{"100", false, ""}, reporter);
            job.run();
        });
        std::future<void> done = task.get_future();
        std::thread worker(std::move(task));
        if (done.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
            std::cerr << "the job did not finish within 90 s; last line: "
                      << (reporter.lines.empty() ? "" : reporter.lines.back()) << std::endl;
            std::_Exit(1);
        }
        worker.join();
    }

    std::string url_of(const Fault& f) const {
        return f.link.empty() ? server.url(f.path) : f.link;
    }

    std::string rows_text() const { return std::to_string(faults().size() + 1); }

    Seen look_at(const Fault& f, const json& sheet) const {
        Seen s;
        s.url = url_of(f);
        const std::string ref = "B" + std::to_string(f.row);
        s.text = sheet.contains("cells") ? cell_text(sheet["cells"], ref) : "<none>";
        if (sheet.contains("images"))
            for (const auto& img : sheet["images"])
                if (img["from"][0] == 1 && img["from"][2] == f.row - 1) ++s.images;

        // The window lines from the cell's first to the next cell's.
        const std::vector<std::string>& lines = reporter.lines;
        size_t lfrom = 0;
        while (lfrom < lines.size() && lines[lfrom] != "判断URL是否为图片" + s.url) ++lfrom;
        size_t lto = lfrom + 1;
        while (lto < lines.size() && !starts_with(lines[lto], "判断URL是否为图片") &&
               lines[lto] != "\n开始保存Excel文件...")
            ++lto;
        lto = std::min(lto, lines.size());
        s.window_line = lfrom < lines.size();
        // The log records from the cell's row separator to the next one.
        const std::string separator =
            "\n---------------共计[1] 个工作表，当前工作表 [Faults]，当前处理表格行数[" +
            std::to_string(f.row) + "/" + rows_text() + "]--------------";
        size_t gfrom = 0;
        while (gfrom < records.size() && records[gfrom].message != separator) ++gfrom;
        size_t gto = gfrom + 1;
        while (gto < records.size() &&
               !starts_with(records[gto].message, "\n---------------共计[") &&
               records[gto].message != "开始保存文件")
            ++gto;
        gto = std::min(gto, records.size());
        s.separator = gfrom < records.size();
        if (!s.window_line || !s.separator) return s;

        auto has_line = [&](const std::string& prefix) {
            for (size_t k = lfrom; k < lto; ++k)
                if (starts_with(lines[k], prefix)) return lines[k];
            return std::string();
        };
        auto has_log = [&](log::Level level, const std::string& prefix) {
            for (size_t k = gfrom; k < gto; ++k)
                if (records[k].level == level && starts_with(records[k].message, prefix))
                    return true;
            return false;
        };
        for (size_t k = 0; k < reporter.status_at.size(); ++k)
            if (reporter.status_at[k] > lfrom && reporter.status_at[k] <= lto)
                s.statuses.push_back(reporter.statuses[k]);
        for (size_t k = gfrom; k < gto; ++k)
            if (records[k].level == log::Level::Error) s.errors.push_back(records[k].message);

        const bool compressed = !has_line("成功压缩图片").empty();
        const bool compress_failed = has_log(log::Level::Warning, "图片压缩失败，将使用原图: ");
        const std::string failure_start = "下载图片失败: " + s.url + ", 原因: ";
        const std::string failure_line = has_line(failure_start);
        if (!failure_line.empty()) s.reason = failure_line.substr(failure_start.size());
        const int images = s.images;
        const std::string& text = s.text;
        const size_t statuses = s.statuses.size();
        const std::map<Outcome, bool> holds = {
            {Outcome::Embedded,
             images == 1 && text == "" && compressed && !compress_failed && statuses == 1},
            {Outcome::EmbeddedOriginal,
             images == 1 && text == "" && !compressed && compress_failed && statuses == 1},
            {Outcome::DownloadFailed,
             images == 0 && !failure_line.empty() &&
                 text == "[下载图片失败,请确定链接能在浏览器中打开]" + s.url},
            {Outcome::NotPicture,
             images == 0 && text == s.url && !has_line("非图片URL，跳过处理").empty()},
            {Outcome::PictureFailed,
             images == 0 && text == s.url && has_log(log::Level::Error, "图片处理出错: ")},
            {Outcome::Missing,
             images == 0 && text == s.url && has_log(log::Level::Warning, "无法找到下载的图片: ")},
            {Outcome::CellFailed, images == 0 && starts_with(text, "处理图片时出错 ") &&
                                      has_log(log::Level::Error, "处理图片时出错 " + s.url)},
        };
        for (const auto& [o, yes] : holds)
            if (yes) s.found.push_back(o);

        const std::string base = server.url("");
        if (images == 1) {
            for (const auto& img : sheet["images"])
                if (img["from"][0] == 1 && img["from"][2] == f.row - 1)
                    s.detail = "picture " + img["format"].get<std::string>() + " " +
                               std::to_string(img["size"][0].get<int>()) + "×" +
                               std::to_string(img["size"][1].get<int>());
        } else if (!s.reason.empty()) {
            s.detail = "[下载图片失败,…]; " + replace_all(s.reason, base, "");
        } else {
            s.detail = text == s.url ? "unchanged" : replace_all(text, base, "");
        }
        return s;
    }

    // The list of problems the job logs at its end, without its heading.
    std::string problem_list() const {
        std::string last;
        for (const auto& r : records)
            if (r.level == log::Level::Warning) last = r.message;
        return starts_with(last, problems_heading) ? last.substr(problems_heading.size()) : "";
    }

    // A markdown table of what the server did to each cell and how it ended.
    std::string table() const {
        std::string out =
            "| case | what the server did | outcome | cell text / picture |\n|---|---|---|---|\n";
        std::vector<std::string> lost;
        for (size_t i = 0; i < faults().size(); ++i) {
            const Fault& f = faults()[i];
            const Seen& s = seen[i];
            const std::string shown = s.found.size() == 1 ? outcome_names.at(s.found[0]) : "none";
            if (s.found.size() != 1)
                lost.push_back(f.path + " (" + std::to_string(s.found.size()) + " outcomes)");
            else if (s.found[0] != f.expected)
                lost.push_back(f.path + " (" + shown + ", expected " +
                               outcome_names.at(f.expected) + ")");
            out += "| `" + f.path + "` | " + f.server_did + " | " + shown + " | " +
                   replace_all(s.detail, "|", "\\|") + " |\n";
        }
        out += "\n" + std::string(lost.empty() ? "lost: none" : "lost: ");
        for (size_t k = 0; k < lost.size(); ++k) out += (k ? "; " : "") + lost[k];
        return out;
    }
};

FaultJob* the_run = nullptr;

// Runs the job before the first test and prints the table after the last.
class FaultRunEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { the_run = new FaultJob; }
    void TearDown() override {
        std::cout << "\n" << the_run->table() << "\n" << std::endl;
        delete the_run;
        the_run = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new FaultRunEnvironment);

const FaultJob& run() {
    return *the_run;
}

}  // namespace

class FaultRun : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultRun, EndsInItsOneOutcome) {
    const Fault& f = GetParam();
    const Seen& s = run().seen[f.row - 2];
    ASSERT_TRUE(s.window_line) << "no window line for the cell";
    ASSERT_TRUE(s.separator) << "no separator line for the cell";

    // A failure's text speaks of this cell's files only, never of an
    // earlier picture's.
    static const std::regex file_of_row(R"((\d+)_B_Faults)");
    for (const std::string& m : s.errors)
        for (auto it = std::sregex_iterator(m.begin(), m.end(), file_of_row);
             it != std::sregex_iterator(); ++it)
            EXPECT_EQ((*it)[1].str(), std::to_string(f.row)) << m;

    ASSERT_EQ(s.found.size(), 1u) << s.found.size() << " outcomes; cell text: " << s.text
                                  << ", pictures: " << s.images;
    EXPECT_EQ(outcome_names.at(s.found[0]), outcome_names.at(f.expected));
    if (f.expected == Outcome::DownloadFailed) {
        EXPECT_TRUE(starts_with(s.reason, f.reason)) << s.reason;
    }
    if (f.gets >= 0) {
        EXPECT_EQ(run().server.hits(f.path, "GET"), f.gets);
    }
}

// A placed picture is followed by one status record that carries the
// counters as the cells so far give them.
TEST_P(FaultRun, SendsAStatusRecordPerPlacedPicture) {
    const Fault& f = GetParam();
    const Seen& s = run().seen[f.row - 2];
    ASSERT_EQ(s.statuses.size(), static_cast<size_t>(s.images));
    if (s.images == 1) {
        EXPECT_EQ(s.statuses[0],
                  (job::JobStatus{std::to_string(f.row) + "/" + run().rows_text(), "Faults",
                                  s.embedded, s.picture_failed, s.embedded + s.picture_failed}));
    }
}

// A failed download and a failed cell come back in the list at the end, by
// their place and by their address.
TEST_P(FaultRun, IsListedAtTheEndOnlyWhenItFailed) {
    const Fault& f = GetParam();
    const Seen& s = run().seen[f.row - 2];
    const std::string list = run().problem_list();
    const std::string at_cell = "工作表 [Faults] 单元格 [" + std::to_string(f.row) + ", 2] ";
    const bool listed_at_cell = list.find(at_cell) != std::string::npos;
    const bool listed_as_cell_failure =
        list.find("处理图片时出错 " + s.url + ": ") != std::string::npos;
    if (f.expected == Outcome::DownloadFailed) {
        EXPECT_NE(list.find(at_cell + "下载图片失败: " + s.reason), std::string::npos) << list;
    } else {
        EXPECT_FALSE(listed_at_cell) << list;
    }
    EXPECT_EQ(listed_as_cell_failure, f.expected == Outcome::CellFailed) << list;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRun, ::testing::ValuesIn(faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return info.param.name;
                         });

TEST(FaultRunWhole, TheJobFinishesOnceAndSucceeds) {
    const TimedReporter& reporter = run().reporter;
    ASSERT_EQ(reporter.finishes, 1);
    EXPECT_FALSE(reporter.anything_after_finish);
    EXPECT_TRUE(reporter.success) << reporter.message;
}

TEST(FaultRunWhole, TheInputWorkbookStaysAsItWas) {
    EXPECT_EQ(vt::read_file(run().input), run().input_bytes) << "the input workbook changed";
}

TEST(FaultRunWhole, TheResultOpensInOpenpyxl) {
    ASSERT_FALSE(run().saved.empty());
    EXPECT_TRUE(run().back.contains("sheets")) << "openpyxl could not open the result";
}

// Counters, status records and the summary agree with the cells.
TEST(FaultRunWhole, OneStatusRecordPerPlacedPicture) {
    EXPECT_EQ(run().reporter.statuses.size(), static_cast<size_t>(run().embedded));
}

TEST(FaultRunWhole, TheSummaryCountsWhatTheCellsShow) {
    const FaultJob& r = run();
    const int sum = r.embedded + r.picture_failed;
    ASSERT_GE(r.reporter.lines.size(), 3u);
    // The summary, the failed downloads, then the cells that failed after
    // their download (this run has some) and nothing passed over.
    const std::vector<std::string> lines(r.reporter.lines.begin(), r.reporter.lines.end() - 1);
    EXPECT_EQ(r.reporter.lines.back().rfind("\n处理失败的单元格 (", 0), 0u)
        << r.reporter.lines.back();
    EXPECT_EQ(lines[lines.size() - 2],
              "\n处理完成:\n- 成功处理图片: " + std::to_string(r.embedded) + " 张\n- 处理失败: " +
                  std::to_string(r.picture_failed) + " 张\n- 总计处理: " + std::to_string(sum) +
                  " 张\n- 输出目录: " + r.reporter.output_dir);
    // The last line lists the failed downloads exactly as the problem list
    // does, in the same order.
    std::vector<std::string> failed;
    std::string list = r.problem_list();
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (entry.find("] 下载图片失败: ") != std::string::npos) failed.push_back(entry);
        start = end + 1;
    }
    ASSERT_FALSE(failed.empty());
    std::string expected = "\n下载失败的单元格 (" + std::to_string(failed.size()) + " 个):";
    for (const auto& entry : failed) expected += "\n- " + entry;
    EXPECT_EQ(lines.back(), expected);
}

TEST(FaultRunWhole, TheProblemListHasOneEntryPerFailedCell) {
    std::vector<std::string> warnings;
    for (const auto& rec : run().records)
        if (rec.level == log::Level::Warning) warnings.push_back(rec.message);
    ASSERT_FALSE(warnings.empty());
    ASSERT_TRUE(starts_with(warnings.back(), problems_heading));
    const std::string list = run().problem_list();
    auto occurrences = [&](const std::string& part) {
        int n = 0;
        for (size_t p = list.find(part); p != std::string::npos; p = list.find(part, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("] 下载图片失败: ") + occurrences("图片处理出错: ") +
                  occurrences("处理图片时出错 "),
              run().problems)
        << list;
}
