// The whole job against a server that misbehaves on purpose: one link per
// fault in one workbook. Each link cell must end in exactly one of the job's
// outcomes, the expected one, told apart by the saved workbook (read back by
// openpyxl), the window lines and the log; the counters and the summary must
// agree with the cells; the input stays as it was. Prints a markdown table
// of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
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

const char* name_of(Outcome o) {
    switch (o) {
        case Outcome::Embedded:
            return "picture embedded";
        case Outcome::EmbeddedOriginal:
            return "downloaded file embedded (compression failed)";
        case Outcome::DownloadFailed:
            return "download failed";
        case Outcome::NotPicture:
            return "not a picture, skipped";
        case Outcome::PictureFailed:
            return "picture failed (counted)";
        case Outcome::Missing:
            return "download missing";
        case Outcome::CellFailed:
            return "cell failed";
    }
    return "?";
}

struct Case {
    std::string path;
    std::string server_did;
    FaultServer::Handler handler;
    Outcome expected;
    std::string reason;     // DownloadFailed: the start of the reason
    int gets = -1;          // GET requests the path gets in all (-1: not checked)
    std::string link = "";  // the cell's text when not the server's address of `path`
};

// Records, for each status record, how many window lines came before it.
struct TimedReporter : vt::RecordingReporter {
    std::vector<size_t> status_at;
    void status(const job::JobStatus& s) override {
        status_at.push_back(lines.size());
        RecordingReporter::status(s);
    }
};

FaultServer::Handler reply(int status, std::string type, std::string body,
                           FaultServer::Headers extra = {}) {
    return [=](RawConnection& c, const FaultRequest& r) {
        c.send(FaultServer::answer(r, status, type, body, extra));
    };
}

// `statuses` for the first requests, then `last` for every later one; the
// last status again without `last`.
FaultServer::Handler storm(FaultServer& server, std::string path, std::vector<int> statuses,
                           FaultServer::Handler last = nullptr) {
    return [&server, path, statuses, last](RawConnection& c, const FaultRequest& r) {
        size_t n = static_cast<size_t>(server.hits(path, "GET")) - 1;
        if (n < statuses.size() || !last)
            c.send(FaultServer::answer(r, statuses[std::min(n, statuses.size() - 1)], "text/html",
                                       "<h1>busy</h1>"));
        else
            last(c, r);
    };
}

FaultServer::Handler redirect_to(std::string target) {
    return reply(302, "", "", {{"Location", target}});
}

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

}  // namespace

TEST(FaultRun, EveryLinkCellEndsInExactlyOneOutcome) {
    vt::TempDir dir;
    vt::LogCapture log;
    FaultServer server;

    vt::FastFetch fast(milliseconds(500), [](fetch::FetchSettings& s) {
        s.connect_timeout = milliseconds(2000);
        s.max_body_bytes = 4 * 1024 * 1024;
        s.max_download_time = milliseconds(1500);
    });

    // Pictures: a control of each format, then the same cut short and scrambled.
    // What a broken picture comes to depends on how much its decoder can
    // still read: a readable header with unreadable pixels is embedded as
    // downloaded; an unreadable header fails the picture.
    struct Format {
        const char* name;
        const char* saver;
        const char* ext;
        const char* type;
        Outcome truncated, scrambled;
    };
    const Outcome original = Outcome::EmbeddedOriginal, failed = Outcome::PictureFailed;
    const Format formats[] = {
        {"JPEG", "jpegsave", ".jpg", "image/jpeg", original, failed},
        {"PNG", "pngsave", ".png", "image/png", original, original},
        {"GIF", "gifsave", ".gif", "image/gif", failed, original},
        {"WebP", "webpsave", ".webp", "image/webp", failed, failed},
        {"BMP", "magicksave", ".bmp", "image/bmp", failed, Outcome::Embedded},
        {"TIFF", "tiffsave", ".tiff", "image/tiff", failed, failed},
        {"AVIF", "heifsave", ".avif", "image/avif", failed, failed},
    };
    const std::string jpeg = vt::picture_bytes("jpegsave", 240, 160);
    const std::string html = "<!DOCTYPE html><html><body><h1>Not here</h1></body></html>";
    const std::string bomb =
        vt::compress(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64 << 20, '\0'), true);

    std::vector<Case> cases = {
        {"/ok.jpg", "200 image/jpeg, a whole 240×160 JPEG", reply(200, "image/jpeg", jpeg),
         Outcome::Embedded, "", 1},
        {"/ok.png", "200 image/png, a whole 2400×100 PNG (shrunk)",
         reply(200, "image/png", vt::picture_bytes("pngsave", 2400, 100)), Outcome::Embedded, "",
         1},
        {"/reset.jpg", "200, 1/3 of the JPEG, then a TCP reset",
         [&](RawConnection& c, const FaultRequest&) {
             c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg.substr(0, jpeg.size() / 3));
             std::this_thread::sleep_for(milliseconds(20));
             FaultServer::reset(c);
         },
         Outcome::DownloadFailed, "连接失败: ", 1},
        {"/cut.jpg", "200, Content-Length larger than the body, then an orderly close",
         [&](RawConnection& c, const FaultRequest&) {
             c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(jpeg.size() + 5000) + "\r\n\r\n" + jpeg);
         },
         Outcome::DownloadFailed, "连接失败: ", 1},
        {"/stall-body.jpg", "200 and half the JPEG, then silence",
         [&](RawConnection& c, const FaultRequest&) {
             c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg.substr(0, jpeg.size() / 2));
             FaultServer::stall(c);
         },
         Outcome::DownloadFailed, "请求超时: Read timed out", 1},
        {"/stall-head.jpg", "accepts, never answers",
         [](RawConnection& c, const FaultRequest&) { FaultServer::stall(c); },
         Outcome::DownloadFailed, "请求超时: Read timed out", 4},
        {"/trickle.jpg", "200, then one byte every 20 ms forever",
         [&](RawConnection& c, const FaultRequest&) {
             c.send(
                 "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: "
                 "100000000\r\n\r\n" +
                 jpeg.substr(0, 100));
             for (size_t i = 100; c.send(jpeg.substr(i % jpeg.size(), 1)); ++i)
                 std::this_thread::sleep_for(milliseconds(20));
         },
         Outcome::DownloadFailed, "请求超时: 下载超过 1.5 秒仍未完成，已停止", 1},
        {"/slow-probe", "no extension; the HEAD answer's headers trickle forever",
         [](RawConnection& c, const FaultRequest&) {
             c.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n");
             while (c.send("X-Slow: 1\r\n")) std::this_thread::sleep_for(milliseconds(20));
         },
         Outcome::NotPicture, "", 0},
        {"/header-flood.jpg", "200, then 2 MB of one header line",
         [](RawConnection& c, const FaultRequest&) {
             c.send("HTTP/1.1 200 OK\r\nX-Flood: " + std::string(2 << 20, 'a') + "\r\n\r\n");
         },
         Outcome::DownloadFailed, "下载图片时出错: ", 1},
        {"/429.jpg", "429 on every request", storm(server, "/429.jpg", {429}),
         Outcome::DownloadFailed, "下载图片时出错: HTTP 429", 4},
        {"/500.jpg", "500 on every request", storm(server, "/500.jpg", {500}),
         Outcome::DownloadFailed, "下载图片时出错: HTTP 500", 4},
        {"/502.jpg", "502 on every request", storm(server, "/502.jpg", {502}),
         Outcome::DownloadFailed, "下载图片时出错: HTTP 502", 4},
        {"/503.jpg", "503 on every request", storm(server, "/503.jpg", {503}),
         Outcome::DownloadFailed, "下载图片时出错: HTTP 503", 4},
        {"/504.jpg", "504 on every request", storm(server, "/504.jpg", {504}),
         Outcome::DownloadFailed, "下载图片时出错: HTTP 504", 4},
        {"/recover.jpg", "503, 429, 502, then 200 with the JPEG on the last retry",
         storm(server, "/recover.jpg", {503, 429, 502}, reply(200, "image/jpeg", jpeg)),
         Outcome::Embedded, "", 4},
        {"/loop.jpg", "302 to itself", redirect_to("/loop.jpg"), Outcome::DownloadFailed,
         "下载图片时出错: Exceeded 30 redirects", 31},
        {"/to-ftp.jpg", "302 to ftp://", redirect_to("ftp://127.0.0.1/x.jpg"),
         Outcome::DownloadFailed, "下载图片时出错: ", 1},
        {"/to-file.jpg", "302 to file:///etc/passwd", redirect_to("file:///etc/passwd"),
         Outcome::DownloadFailed, "下载图片时出错: ", 1},
        {"/to-data.jpg", "302 to a data: address",
         redirect_to("data:image/gif;base64,R0lGODlhAQABAAAAACw="), Outcome::DownloadFailed,
         "下载图片时出错: ", 1},
        {"/to-dead.jpg", "302 to a loopback port nothing listens on",
         redirect_to("http://127.0.0.1:" + std::to_string(vt::closed_loopback_port()) + "/x.jpg"),
         Outcome::DownloadFailed, "连接失败: ", 1},
        {"/bad-chunks.jpg", "200 chunked, then a chunk size that is no number",
         [&](RawConnection& c, const FaultRequest&) {
             c.send(
                 "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: "
                 "chunked\r\n\r\n100\r\n" +
                 jpeg.substr(0, 256) + "\r\nZZZ\r\n");
         },
         Outcome::DownloadFailed, "连接失败: ", 1},
        {"/bad-gzip.jpg", "Content-Encoding: gzip on a plain JPEG",
         reply(200, "image/jpeg", jpeg, {{"Content-Encoding", "gzip"}}), Outcome::DownloadFailed,
         "下载图片时出错: ", 1},
        {"/not-http.jpg", "answers with an SSH banner instead of HTTP",
         [](RawConnection& c, const FaultRequest&) { c.send("SSH-2.0-OpenSSH_9.2\r\n"); },
         Outcome::DownloadFailed, "下载图片时出错: ", 1},
        {"/bomb.jpg",
         "gzip coding: " + std::to_string(bomb.size() / 1024) + " KB that inflate to 64 MB",
         reply(200, "image/jpeg", bomb, {{"Content-Encoding", "gzip"}}), Outcome::DownloadFailed,
         "下载图片时出错: 响应内容超过 4 MB 上限，已停止下载", 1},
        {"/html.jpg", "200 text/html page", reply(200, "text/html; charset=utf-8", html),
         Outcome::DownloadFailed, "下载的内容不是图片", 1},
        {"/page", "no extension; HEAD says text/html", reply(200, "text/html", html),
         Outcome::NotPicture, "", 0},
        {"/html-as-jpeg.jpg", "200 image/jpeg, but an HTML page", reply(200, "image/jpeg", html),
         Outcome::PictureFailed, "", 1},
        {"/empty-typed.jpg", "200 image/jpeg, zero bytes", reply(200, "image/jpeg", ""),
         Outcome::PictureFailed, "", 1},
        {"/empty-untyped.jpg", "200, no type, zero bytes", reply(200, "", ""),
         Outcome::DownloadFailed, "下载的内容不是图片", 1},
        {"/unsplittable", "(nothing: the cell holds http://[::1/a.jpg, which cannot be split)",
         nullptr, Outcome::CellFailed, "", -1, "http://[::1/a.jpg"},
        {"/giant.png", "200 image/png, 30000×30000 black PNG",
         reply(200, "image/png", vt::black_png(30000, 30000)), Outcome::PictureFailed, "", 1},
    };
    for (const Format& f : formats) {
        const std::string whole = vt::picture_bytes(f.saver, 200, 150);
        const std::string stem = std::string("/") + f.name;
        cases.push_back({stem + "-ok" + f.ext, std::string("200 ") + f.type + ", a whole " + f.name,
                         reply(200, f.type, whole), Outcome::Embedded, "", 1});
        cases.push_back({stem + "-truncated" + f.ext,
                         std::string("200 ") + f.type + ", the first half of a " + f.name,
                         reply(200, f.type, vt::truncated(whole)), f.truncated, "", 1});
        cases.push_back(
            {stem + "-scrambled" + f.ext,
             std::string("200 ") + f.type + ", a " + f.name + " scrambled after its first third",
             reply(200, f.type, vt::scrambled(whole)), f.scrambled, "", 1});
    }
    for (const Case& c : cases)
        if (c.handler) server.on(c.path, c.handler);

    // One link per row in column B, the case's path in column A.
    json cells = {{"A1", "case"}, {"B1", "link"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string row = std::to_string(i + 2);
        cells["A" + row] = cases[i].path;
        cells["B" + row] = cases[i].link.empty() ? server.url(cases[i].path) : cases[i].link;
    }
    const std::string input = (dir / "faults.xlsx").string();
    vt::make_workbook({{"path", input}, {"sheets", {{{"title", "Faults"}, {"cells", cells}}}}},
                      dir);
    const std::string input_bytes = vt::read_file(input);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    // The job on a thread of its own, so that a hang shows as one.
    TimedReporter reporter;
    std::packaged_task<void()> task([&] {
        job::WorkbookJob job(input, out.string(), job::JobParams{"100", false, ""}, reporter);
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

    ASSERT_EQ(reporter.finishes, 1);
    EXPECT_FALSE(reporter.anything_after_finish);
    ASSERT_TRUE(reporter.success) << reporter.message;
    EXPECT_EQ(vt::read_file(input), input_bytes) << "the input workbook changed";

    std::string saved;
    for (const auto& e : fs::directory_iterator(reporter.output_dir))
        if (e.is_regular_file() && starts_with(e.path().filename().string(), "faults_处理完成_"))
            saved = e.path().string();
    ASSERT_FALSE(saved.empty());
    json back = vt::read_back(saved);
    ASSERT_TRUE(back.contains("sheets")) << "openpyxl could not open the result";
    const json& sheet = back["sheets"][0];
    std::map<int, int> images_at_row;  // row number -> pictures anchored in column B
    for (const auto& img : sheet["images"])
        if (img["from"][0] == 1) ++images_at_row[img["from"][2].get<int>() + 1];

    // Window lines and log records of each link cell.
    const std::vector<std::string>& lines = reporter.lines;
    const auto records = log.records();
    const std::string rows_text = std::to_string(cases.size() + 1);
    auto line_span = [&](const std::string& url) {
        size_t from = 0;
        while (from < lines.size() && lines[from] != "判断URL是否为图片" + url) ++from;
        size_t to = from + 1;
        while (to < lines.size() && !starts_with(lines[to], "判断URL是否为图片") &&
               lines[to] != "\n开始保存Excel文件...")
            ++to;
        return std::make_pair(from, std::min(to, lines.size()));
    };
    auto log_span = [&](int row) {
        const std::string separator =
            "\n---------------共计[1] 个工作表，当前工作表 [Faults]，当前处理表格行数[" +
            std::to_string(row) + "/" + rows_text + "]--------------";
        size_t from = 0;
        while (from < records.size() && records[from].message != separator) ++from;
        size_t to = from + 1;
        while (to < records.size() && !starts_with(records[to].message, "\n---------------共计[") &&
               records[to].message != "开始保存文件")
            ++to;
        return std::make_pair(from, std::min(to, records.size()));
    };

    const std::string base = server.url("");
    std::string table =
        "| case | what the server did | outcome | cell text / picture |\n|---|---|---|---|\n";
    std::vector<std::string> lost;
    int embedded = 0, picture_failed = 0, problems = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        const int row = static_cast<int>(i) + 2;
        const std::string ref = "B" + std::to_string(row);
        const std::string url = c.link.empty() ? server.url(c.path) : c.link;
        const std::string text = cell_text(sheet["cells"], ref);
        const int images = images_at_row.count(row) ? images_at_row[row] : 0;

        auto [lfrom, lto] = line_span(url);
        ASSERT_LT(lfrom, lines.size()) << "no window line for the cell";
        auto has_line = [&](const std::string& prefix) {
            for (size_t k = lfrom; k < lto; ++k)
                if (starts_with(lines[k], prefix)) return lines[k];
            return std::string();
        };
        std::vector<job::JobStatus> statuses;  // those sent while this cell was worked on
        for (size_t k = 0; k < reporter.status_at.size(); ++k)
            if (reporter.status_at[k] > lfrom && reporter.status_at[k] <= lto)
                statuses.push_back(reporter.statuses[k]);
        auto [gfrom, gto] = log_span(row);
        ASSERT_LT(gfrom, records.size()) << "no separator line for the cell";
        auto has_log = [&](log::Level level, const std::string& prefix) {
            for (size_t k = gfrom; k < gto; ++k)
                if (records[k].level == level && starts_with(records[k].message, prefix))
                    return true;
            return false;
        };

        // A failure's text speaks of this cell's files only, never of an
        // earlier picture's.
        static const std::regex file_of_row(R"((\d+)_B_Faults)");
        for (size_t k = gfrom; k < gto; ++k) {
            if (records[k].level != log::Level::Error) continue;
            const std::string& m = records[k].message;
            for (auto it = std::sregex_iterator(m.begin(), m.end(), file_of_row);
                 it != std::sregex_iterator(); ++it)
                EXPECT_EQ((*it)[1].str(), std::to_string(row)) << m;
        }

        const bool compressed = !has_line("成功压缩图片").empty();
        const bool compress_failed = has_log(log::Level::Warning, "图片压缩失败，将使用原图: ");
        const std::string failure_line = has_line("下载图片失败: " + url + ", 原因: ");
        const std::string reason =
            failure_line.empty()
                ? ""
                : failure_line.substr(("下载图片失败: " + url + ", 原因: ").size());
        std::map<Outcome, bool> holds = {
            {Outcome::Embedded,
             images == 1 && text == "" && compressed && !compress_failed && statuses.size() == 1},
            {Outcome::EmbeddedOriginal,
             images == 1 && text == "" && !compressed && compress_failed && statuses.size() == 1},
            {Outcome::DownloadFailed,
             images == 0 && !failure_line.empty() &&
                 text == "[下载图片失败,请确定链接能在浏览器中打开]" + url},
            {Outcome::NotPicture,
             images == 0 && text == url && !has_line("非图片URL，跳过处理").empty()},
            {Outcome::PictureFailed,
             images == 0 && text == url && has_log(log::Level::Error, "图片处理出错: ")},
            {Outcome::Missing,
             images == 0 && text == url && has_log(log::Level::Warning, "无法找到下载的图片: ")},
            {Outcome::CellFailed, images == 0 && starts_with(text, "处理图片时出错 ") &&
                                      has_log(log::Level::Error, "处理图片时出错 " + url)},
        };
        std::vector<Outcome> found;
        for (const auto& [o, yes] : holds)
            if (yes) found.push_back(o);
        std::string shown = "none";
        if (found.size() == 1) {
            shown = name_of(found[0]);
        } else {
            lost.push_back(c.path + " (" + std::to_string(found.size()) + " outcomes)");
            ADD_FAILURE() << found.size() << " outcomes; cell text: " << text
                          << ", pictures: " << images;
        }
        if (found.size() == 1 && found[0] != c.expected) {
            lost.push_back(c.path + " (" + shown + ", expected " + name_of(c.expected) + ")");
            ADD_FAILURE() << "outcome " << shown << ", expected " << name_of(c.expected);
        }
        if (c.expected == Outcome::DownloadFailed) {
            EXPECT_TRUE(starts_with(reason, c.reason)) << reason;
        }
        if (c.gets >= 0) {
            EXPECT_EQ(server.hits(c.path, "GET"), c.gets);
        }
        // The counters as the cells so far give them; a placed picture is
        // followed by one status record that carries them.
        if (found.size() == 1) {
            if (found[0] == Outcome::Embedded || found[0] == Outcome::EmbeddedOriginal) ++embedded;
            if (found[0] == Outcome::PictureFailed) ++picture_failed;
            if (found[0] == Outcome::DownloadFailed || found[0] == Outcome::PictureFailed ||
                found[0] == Outcome::CellFailed)
                ++problems;
        }
        ASSERT_EQ(statuses.size(), static_cast<size_t>(images));
        if (images == 1) {
            EXPECT_EQ(statuses[0],
                      (job::JobStatus{std::to_string(row) + "/" + rows_text, "Faults", embedded,
                                      picture_failed, embedded + picture_failed}));
        }

        std::string detail;
        if (images == 1) {
            const auto& img = [&]() -> const json& {
                for (const auto& im : sheet["images"])
                    if (im["from"][0] == 1 && im["from"][2] == row - 1) return im;
                return sheet["images"][0];
            }();
            detail = "picture " + img["format"].get<std::string>() + " " +
                     std::to_string(img["size"][0].get<int>()) + "×" +
                     std::to_string(img["size"][1].get<int>());
        } else if (!reason.empty()) {
            detail = "[下载图片失败,…]; " + replace_all(reason, base, "");
        } else {
            detail = text == url ? "unchanged" : replace_all(text, base, "");
        }
        table += "| `" + c.path + "` | " + c.server_did + " | " + shown + " | " +
                 replace_all(detail, "|", "\\|") + " |\n";
    }

    // Counters, status records and the summary agree with the cells.
    const int sum = embedded + picture_failed;
    EXPECT_EQ(reporter.statuses.size(), static_cast<size_t>(embedded));
    EXPECT_EQ(lines.back(), "\n处理完成:\n- 成功处理图片: " + std::to_string(embedded) +
                                " 张\n- 处理失败: " + std::to_string(picture_failed) +
                                " 张\n- 总计处理: " + std::to_string(sum) +
                                " 张\n- 输出目录: " + reporter.output_dir);
    auto warnings = log.messages(log::Level::Warning);
    ASSERT_FALSE(warnings.empty());
    ASSERT_TRUE(starts_with(warnings.back(), "处理过程中遇到以下问题：\n"));
    const std::string list =
        warnings.back().substr(std::string("处理过程中遇到以下问题：\n").size());
    auto occurrences = [&](const std::string& part) {
        int n = 0;
        for (size_t p = list.find(part); p != std::string::npos; p = list.find(part, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("] 下载图片失败: ") + occurrences("图片处理出错: ") +
                  occurrences("处理图片时出错 "),
              problems)
        << list;

    table += "\n" + std::string(lost.empty() ? "lost: none" : "lost: ");
    for (size_t k = 0; k < lost.size(); ++k) table += (k ? "; " : "") + lost[k];
    std::cout << "\n" << table << "\n" << std::endl;
}
