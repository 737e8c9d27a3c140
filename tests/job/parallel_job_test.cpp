// The read-ahead changes nothing but timing: one workbook with every kind of
// link cell, run once strictly one cell after another (parallel = 1) and
// once with the default read-ahead, each into a folder of its own, against
// one loopback server that waits before every answer so that fetches ahead
// really overlap. Everything the job shows or leaves must be the same: the
// window lines, the log records, the status records, the finish, the files
// of the job folder byte for byte, the saved workbook part by part, and
// what the server was asked. The same holds when the disk is full, and while
// huge bodies keep the read-ahead at its cap on scratch space.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/text.h"
#include "fetch/fetch_settings.h"
#include "imaging/vips_runtime.h"
#include "job/process_xlsx.h"
#include "job/read_ahead.h"
#include "tests/job/recording_reporter.h"
#include "tests/job/workbook_fixture.h"
#include "tests/support/connection_limited_host.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/fault_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/small_disk.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;

namespace {

// Before every answer; long enough that a job fetching ahead has several
// requests open at once.
constexpr milliseconds DELAY{40};
// And once more before the slow picture's.
constexpr milliseconds SLOW{300};

const std::string html = "<!DOCTYPE html><html><body><p>no picture here</p></body></html>";

// Pictures made by Pillow (make_parallel_pictures.py), read once.
struct Pictures {
    std::string small_png, photo_jpg, second_png, large_jpg, noisy_png;
    std::vector<std::string> grain_jpg;  // three pictures that hardly shrink
};

const Pictures& pictures() {
    static const Pictures made = [] {
        vt::TempDir scratch;
        auto r = vt::run_process({VANTORIX_TEST_PYTHON,
                                  std::string(JOB_TEST_DIR) + "/make_parallel_pictures.py",
                                  scratch.str()});
        if (r.exit_code != 0) throw std::runtime_error("Pillow made no pictures: " + r.err);
        return Pictures{
            vt::read_file(scratch / "small.png"),
            vt::read_file(scratch / "photo.jpg"),
            vt::read_file(scratch / "second.png"),
            vt::read_file(scratch / "large.jpg"),
            vt::read_file(scratch / "noisy.png"),
            {vt::read_file(scratch / "grain1.jpg"), vt::read_file(scratch / "grain2.jpg"),
             vt::read_file(scratch / "grain3.jpg")}};
    }();
    return made;
}

// One loopback server for all the runs, so that the workbook's addresses
// stay the same. Each path answers after DELAY; what it was asked is
// counted per run, and a path's GET count (for this run) decides flaky
// answers, so that they do not hang on the order in which paths are asked.
class DelayedServer {
  public:
    // Makes the answer from the request and the how-manieth GET of its path
    // this run is (HEAD requests: the count so far).
    using Answer = std::function<std::string(const vt::FaultRequest&, int gets)>;

    void on(const std::string& path, Answer answer, milliseconds extra = milliseconds(0)) {
        server_.on(path, [this, answer, extra](vt::RawConnection& c, const vt::FaultRequest& r) {
            int gets = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++asked_[r.method + " " + r.path];
                gets = r.method == "GET" ? ++gets_[r.path] : gets_[r.path];
            }
            std::this_thread::sleep_for(DELAY + extra);
            c.send(answer(r, gets));
        });
    }

    // Answers a 200 of `type` with `body`, sent `piece` bytes at a time with
    // `pause` between pieces, after DELAY.
    void on_streamed(const std::string& path, std::string type, std::string body, std::size_t piece,
                     milliseconds pause) {
        server_.on(path, [this, path, type, body, piece, pause](vt::RawConnection& c,
                                                                const vt::FaultRequest& r) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++asked_[r.method + " " + r.path];
            }
            std::this_thread::sleep_for(DELAY);
            const std::string answer = vt::FaultServer::answer(r, 200, type, body);
            const std::size_t head = answer.size() - (r.method == "HEAD" ? 0 : body.size());
            if (!c.send(answer.substr(0, head))) return;
            for (std::size_t at = head; at < answer.size(); at += piece) {
                std::this_thread::sleep_for(pause);
                if (!c.send(answer.substr(at, piece))) return;
            }
        });
    }

    // Requests since the last reset, as "METHOD path" and how many.
    std::map<std::string, int> asked() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.clear();
        gets_.clear();
    }

    std::string url(const std::string& path) const { return server_.url(path); }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, int> asked_;
    std::map<std::string, int> gets_;
    vt::FaultServer server_;  // last: its handlers stop before the counts go
};

DelayedServer::Answer typed(std::string type, std::string body) {
    return [type, body](const vt::FaultRequest& r, int) {
        return vt::FaultServer::answer(r, 200, type, body);
    };
}

DelayedServer::Answer status(int code) {
    return [code](const vt::FaultRequest& r, int) {
        return vt::FaultServer::answer(r, code, "text/html",
                                       "<h1>" + std::to_string(code) + "</h1>");
    };
}

// Everything one run shows or leaves, with the places that name its own
// folders or the time written as placeholders.
struct JobRun {
    std::vector<std::string> lines;
    std::vector<std::string> log;  // "LEVEL - message"
    std::vector<job::JobStatus> statuses;
    int finishes = 0;
    bool success = false;
    std::string message, output_dir;
    std::map<std::string, int> asked;
    std::set<std::string> out_folder;  // the names in the folder the user chose
    std::set<std::string> job_folder;  // the names at the top of the job folder
    // Every file and folder under the job folder but the result, by path
    // inside it: "<dir>" or the file's bytes, and its permission bits.
    std::map<std::string, std::string> files;
    std::vector<std::string> modes;            // "path mode"
    std::vector<std::string> part_names;       // the result's entries, in order
    std::map<std::string, std::string> parts;  // and their bytes
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
        text.replace(p, from.size(), to);
    return text;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names that carry the clock, which differ between any two runs, one cell
// after another or not: the job folder's and the result's second
// ("_YYYYmmdd_HHMMSS"), and the millisecond a picture's name takes when its
// plain name is taken ("_" and 13 digits).
std::string without_clock(const std::string& text) {
    static const std::regex second(R"(_\d{8}_\d{6})");
    static const std::regex millisecond(R"(_\d{13}\b)");
    return std::regex_replace(std::regex_replace(text, second, "_<second>"), millisecond, "_<ms>");
}

// Each run's job folder and chosen folder are its own; every text that
// names them is compared with placeholders in their place.
struct Placeholders {
    std::string job, out;
    std::string operator()(const std::string& text) const {
        return without_clock(replace_all(replace_all(text, job, "<job>"), out, "<out>"));
    }
};

void walk(const fs::path& root, const fs::path& skip, JobRun& run) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        if (p == skip) continue;
        // Relative names with "/" on every system.
        const std::string rel = without_clock(fs::relative(p, root).generic_u8string());
#ifdef _WIN32
        // The type and the read-only attribute, which is all Windows keeps.
        const fs::file_status st = fs::symlink_status(p);
        run.modes.push_back(rel + " " + std::to_string(static_cast<int>(st.type())) + " " +
                            std::to_string(static_cast<int>(st.permissions())));
#else
        struct stat st {};
        ::lstat(p.c_str(), &st);
        run.modes.push_back(rel + " " + std::to_string(st.st_mode));
#endif
        run.files[rel] = it->is_directory() ? std::string("<dir>") : vt::read_file(p);
    }
}

// Unpacks the result with Python's zipfile and keeps its entries.
void read_parts(const std::string& result, JobRun& run) {
    vt::TempDir unpacked;
    auto r = vt::run_process({VANTORIX_TEST_PYTHON, "-c",
                              "import json, sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "z.extractall(sys.argv[2])\n"
                              "print(json.dumps(z.namelist()))\n",
                              result, unpacked.str()});
    ASSERT_EQ(r.exit_code, 0) << "the result is no zip: " << r.err;
    run.part_names = json::parse(r.out).get<std::vector<std::string>>();
    for (const std::string& name : run.part_names)
        if (!ends_with(name, "/")) run.parts[name] = vt::read_file(unpacked / name);
}

struct Workbook {
    vt::TempDir dir;
    std::string input;
};

// Runs the whole job over `book` into the folder `out`; `server` counts
// what it was asked (reset(), asked()).
template <typename Server>
JobRun run_job_into(const Workbook& book, const fs::path& out, const job::JobParams& params,
                    Server& server) {
    JobRun run;
    server.reset();
    vt::RecordingReporter reporter;
    std::vector<vt::LogCapture::Record> records;
    {
        vt::LogCapture capture;
        job::WorkbookJob job(book.input, out.u8string(), params, reporter);
        job.run();
        records = capture.records();
    }
    run.asked = server.asked();

    const Placeholders ph{reporter.output_dir, out.u8string()};
    for (const std::string& line : reporter.lines) run.lines.push_back(ph(line));
    for (const auto& r : records)
        run.log.push_back(std::string(log::level_name(r.level)) + " - " + ph(r.message));
    run.statuses = reporter.statuses;
    run.finishes = reporter.finishes;
    run.success = reporter.success;
    run.message = ph(reporter.message);
    run.output_dir = ph(reporter.output_dir);

    for (const auto& e : fs::directory_iterator(out))
        run.out_folder.insert(without_clock(e.path().filename().u8string()));
    if (reporter.output_dir.empty()) return run;
    fs::path result;
    for (const auto& e : fs::directory_iterator(fs::u8path(reporter.output_dir))) {
        const std::string name = e.path().filename().u8string();
        run.job_folder.insert(without_clock(name));
        if (std::regex_match(name, std::regex(R"(orders_处理完成_\d{8}_\d{6}\.xlsx)")))
            result = e.path();
    }
    walk(fs::u8path(reporter.output_dir), result, run);
    std::sort(run.modes.begin(), run.modes.end());
    if (!result.empty()) read_parts(result.u8string(), run);
    return run;
}

// Runs the whole job over `input` into a fresh folder under `dir`.
template <typename Server>
JobRun run_job(const Workbook& book, const std::string& folder, const job::JobParams& params,
               Server& server) {
    const fs::path out = book.dir / folder;
    fs::create_directory(out);
    return run_job_into(book, out, params, server);
}

// Two sequences must match element for element; on the first difference,
// says where and shows a few elements around it from both.
void expect_same(const char* what, const std::vector<std::string>& serial,
                 const std::vector<std::string>& parallel) {
    size_t i = 0;
    while (i < serial.size() && i < parallel.size() && serial[i] == parallel[i]) ++i;
    if (i == serial.size() && i == parallel.size()) return;
    auto around = [i](const std::vector<std::string>& v) {
        std::string out;
        for (size_t k = i >= 2 ? i - 2 : 0; k < std::min(v.size(), i + 4); ++k)
            out += (k == i ? "  > [" : "    [") + std::to_string(k) + "] " + v[k] + "\n";
        return out;
    };
    ADD_FAILURE() << what << " differ at " << i << " (" << serial.size() << " one at a time, "
                  << parallel.size() << " with read-ahead)\none at a time:\n"
                  << around(serial) << "with read-ahead:\n"
                  << around(parallel);
}

template <typename Map>
std::vector<std::string> keys(const Map& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

// Same names, and for each the same bytes.
void expect_same_files(const char* what, const std::map<std::string, std::string>& serial,
                       const std::map<std::string, std::string>& parallel) {
    expect_same(what, keys(serial), keys(parallel));
    for (const auto& [name, bytes] : serial) {
        auto other = parallel.find(name);
        if (other == parallel.end()) continue;
        EXPECT_TRUE(other->second == bytes)
            << what << ": " << name << " differs (" << bytes.size() << " bytes one at a time, "
            << other->second.size() << " with read-ahead)";
    }
}

// `same_requests`: false where the read-ahead may have fetched a picture
// that the cell's turn fetches again.
void expect_same_runs(const JobRun& serial, const JobRun& parallel, bool same_requests = true) {
    expect_same("window lines", serial.lines, parallel.lines);
    // Every record, DEBUG ones too: two runs one cell after another differ
    // only in the names without_clock() covers, so none is left out.
    expect_same("log records", serial.log, parallel.log);
    EXPECT_EQ(serial.statuses, parallel.statuses);
    EXPECT_EQ(parallel.finishes, 1);
    EXPECT_EQ(serial.success, parallel.success);
    EXPECT_EQ(serial.message, parallel.message);
    EXPECT_EQ(serial.output_dir, parallel.output_dir);
    if (same_requests) {
        EXPECT_EQ(serial.asked, parallel.asked);
    }
    EXPECT_EQ(serial.out_folder, parallel.out_folder);
    EXPECT_EQ(serial.job_folder, parallel.job_folder);
    expect_same_files("job folder", serial.files, parallel.files);
    expect_same("file modes", serial.modes, parallel.modes);
    expect_same("result entries", serial.part_names, parallel.part_names);
    expect_same_files("result parts", serial.parts, parallel.parts);
}

// Whatever a read-ahead keeps aside while it works is gone when the job
// ends: the folder the user chose holds the job folder alone, and the job
// folder its two picture folders and the result, with nothing hidden or
// half-written anywhere below.
void expect_no_scratch(const JobRun& run) {
    EXPECT_EQ(run.out_folder.size(), 1u);
    EXPECT_EQ(run.job_folder,
              (std::set<std::string>{"原图", "压缩后图片", "orders_处理完成_<second>.xlsx"}));
    for (const auto& [rel, bytes] : run.files) {
        const fs::path p = fs::u8path(rel);
        EXPECT_TRUE(p.parent_path() == fs::u8path("原图") ||
                    p.parent_path() == fs::u8path("压缩后图片") ||
                    (p.parent_path().empty() && bytes == "<dir>"))
            << rel;
        // Scratch folders and temporary files; a picture's name may begin
        // with a dot.
        const std::string name = p.filename().u8string();
        EXPECT_FALSE(starts_with(name, ".ahead-") ||
                     (starts_with(name, ".") && ends_with(name, ".tmp")))
            << rel;
    }
}

// Every name under the job folder is UTF-8, whatever bytes the workbook
// held.
void expect_utf8_names(const JobRun& run) {
    for (const auto& [rel, bytes] : run.files)
        EXPECT_EQ(text::replace_invalid_utf8(rel, "?"), rel) << "not UTF-8: " << rel;
}

class ReadAheadChangesNothingButTiming : public ::testing::Test {
  protected:
    static inline DelayedServer* server = nullptr;
    static inline Workbook* book = nullptr;
    static inline vt::FastFetch* fast = nullptr;
    // Three pictures that hardly shrink, and a sheet of text that makes the
    // workbook about a megabyte: the full-disk cases size their disk by them.
    static inline Workbook* grain_book = nullptr;
    // Five links to bodies of HUGE_BODY bytes each, sent slowly.
    static inline Workbook* huge_book = nullptr;
    static constexpr std::size_t HUGE_BODY = 3u << 20;
    static constexpr int HUGE_LINKS = 5;

    static void SetUpTestSuite() {
        const Pictures& p = pictures();
        server = new DelayedServer;
        DelayedServer& s = *server;
        s.on("/small.png", typed("image/png", p.small_png));
        s.on("/photo.jpg", typed("image/jpeg", p.photo_jpg));
        s.on("/upper.PNG", typed("image/png", p.small_png));
        s.on("/render?format=png", typed("image/png", p.small_png));
        s.on("/wrapped.png?src=http://127.0.0.1/x.png", typed("image/png", p.second_png));
        s.on("/hidden.png", typed("image/png", p.small_png));
        // No extension: the HEAD probe decides, the answer's type names it.
        s.on("/noext", typed("image/png", p.second_png));
        s.on("/probe", typed("image/jpeg", p.photo_jpg));
        s.on("/page", typed("text/html; charset=utf-8", html));
        s.on("/missing.png", status(404));
        s.on("/refused.jpg", [](const vt::FaultRequest& r, int) {
            const std::string body = "<h1>no</h1>";
            return "HTTP/1.1 403 禁止下载\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                   (r.method == "HEAD" ? std::string() : body);
        });
        s.on("/html.jpg", typed("text/html", html));
        s.on("/dump.jpg", typed("text/html", html));
        s.on("/broken.jpg", typed("image/jpeg", p.photo_jpg.substr(0, p.photo_jpg.size() / 2)));
        s.on("/slow.jpg", typed("image/jpeg", p.photo_jpg), SLOW);
        s.on("/flaky.jpg", [p](const vt::FaultRequest& r, int gets) {
            return gets <= 1 ? vt::FaultServer::answer(r, 503, "text/html", "<h1>busy</h1>")
                             : vt::FaultServer::answer(r, 200, "image/jpeg", p.photo_jpg);
        });
        // PNG bytes under a JPEG name and type: the extension is repaired.
        s.on("/wrong.jpg", typed("image/jpeg", p.second_png));
        s.on("/large.jpg", typed("image/jpeg", p.large_jpg));
        // The body ends before its announced length: a part is kept.
        s.on("/cut.jpg", [p](const vt::FaultRequest&, int) {
            return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                   std::to_string(p.photo_jpg.size() + 5000) + "\r\nConnection: close\r\n\r\n" +
                   p.photo_jpg;
        });
        s.on("/second.png", typed("image/png", p.second_png));
        s.on("/noisy.png", typed("image/png", p.noisy_png));
        for (int n = 1; n <= 3; ++n)
            s.on("/grain" + std::to_string(n) + ".jpg", typed("image/jpeg", p.grain_jpg[n - 1]));
        // A picture followed by bytes after its end that no decoder reads,
        // up to HUGE_BODY, streamed in 1.4 s or so: the downloads overlap.
        std::string huge = p.photo_jpg;
        std::mt19937 random(11);
        while (huge.size() < HUGE_BODY) huge.push_back(static_cast<char>(random()));
        for (int n = 1; n <= HUGE_LINKS; ++n)
            s.on_streamed("/huge" + std::to_string(n) + ".jpg", "image/jpeg", huge, 64 << 10,
                          milliseconds(30));

        // Fetch settings stay put for both runs of each pair.
        fast = new vt::FastFetch(milliseconds(5000));
        book = new Workbook;
        const auto H = [&](const std::string& path) { return s.url(path); };
        // Column A holds the names for the custom naming runs: repeats, a
        // character a file name cannot hold, blanks, and a cell left empty.
        json sheet1 = {
            {"title", "Sheet 1"},
            {"cells",
             {{"A1", "name"},          {"B1", "picture"},
              {"A2", "SKU/1"},         {"B2", H("/small.png")},
              {"A3", "SKU/1"},         {"B3", H("/photo.jpg")},
              {"B4", H("/upper.PNG")},              // A4 empty: the default name
              {"A5", "item 5"},        {"B5", 7},   // a number with a hyperlink
              {"A6", "probe"},         {"B6", ""},  // empty text with a hyperlink
              {"A7", "render"},        {"B7", H("/render?format=png")},
              {"A8", "two"},           {"B8", H("/small.png") + " " + H("/photo.jpg")},
              {"A9", "wrapped"},       {"B9", H("/wrapped.png?src=http://127.0.0.1/x.png")},
              {"A10", "hidden"},       {"B10", H("/hidden.png")},
              {"A11", "page"},         {"B11", H("/page")},
              {"A12", "SKU/1"},        {"B12", H("/missing.png")},
              {"A13", "refused"},      {"B13", H("/refused.jpg")},
              {"A14", "dump"},         {"B14", H("/html.jpg")},
              {"A15", "dump"},         {"B15", H("/dump.jpg")},
              {"A16", "broken"},       {"B16", H("/broken.jpg")},
              {"A17", "slow"},         {"B17", H("/slow.jpg")},
              {"A18", "flaky"},        {"B18", H("/flaky.jpg")},
              {"A19", "wrong"},        {"B19", H("/wrong.jpg")},
              {"A20", "large"},        {"B20", H("/large.jpg")},
              {"A21", "cut"},          {"B21", H("/cut.jpg")},
              {"A22", "SKU/1"},        {"B22", H("/small.png")},  // the same address again
              {"A23", "noext"},        {"B23", H("/noext")},
              {"A24", "noisy"},        {"B24", H("/noisy.png")}}},
            {"hyperlinks", {{"B5", H("/photo.jpg")}, {"B6", H("/probe")}}},
            {"hidden_rows", {10}}};
        // Names of dots alone, and with dots and blanks at their ends: "..."
        // fails (nothing in 原图 begins with ".." then); ".." gives "...jpg",
        // which has no extension to the compression: it repairs it to
        // "...jpg.jpg"; the others count it. Then texts that are not UTF-8
        // (patched in below) and a lone surrogate written as an escape.
        const std::vector<std::pair<std::string, std::string>> more_names = {
            {"...", "/missing.png"},      {"..", "/photo.jpg"},
            {".", "/wrong.jpg"},          {"end.", "/photo.jpg"},
            {"end ", "/second.png"},      {"   ", "/photo.jpg"},
            {" .. ", "/photo.jpg"},       {"bad@FF@name", "/photo.jpg"},
            {"名@CUT@字", "/second.png"}, {"half_xD800_", "/photo.jpg"}};
        for (std::size_t i = 0; i < more_names.size(); ++i) {
            const std::string row = std::to_string(25 + i);
            sheet1["cells"]["A" + row] = more_names[i].first;
            sheet1["cells"]["B" + row] = H(more_names[i].second);
        }
        const json sheet2 = {{"title", "Ex@FE@tra"},
                             {"cells",
                              {{"A2", "second"},
                               {"B2", H("/second.png")},
                               {"A3", "slow"},
                               {"C3", H("/slow.jpg")},
                               {"A4", "flaky"},
                               {"B4", H("/flaky.jpg")}}}};
        book->input = (book->dir / "orders.xlsx").u8string();
        vt::make_workbook({{"path", book->input}, {"sheets", {sheet1, sheet2}}}, book->dir);
        vt::patch_xml_bytes(book->input,
                            {{"@FF@", "\xFF"}, {"@CUT@", "\xE4\xB8"}, {"@FE@", "\xFE"}});

        grain_book = new Workbook;
        json grains = {
            {"title", "Sheet 1"},
            {"cells",
             {{"B2", H("/grain1.jpg")}, {"B3", H("/grain2.jpg")}, {"B4", H("/grain3.jpg")}}}};
        json filler = {{"title", "Filler"}, {"cells", json::object()}};
        const std::string letters =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::mt19937 random_text(5);
        for (int row = 1; row <= 60; ++row) {
            std::string text(25000, ' ');
            for (char& c : text) c = letters[random_text() % letters.size()];
            filler["cells"]["A" + std::to_string(row)] = text;
        }
        grain_book->input = (grain_book->dir / "orders.xlsx").u8string();
        vt::make_workbook({{"path", grain_book->input}, {"sheets", {grains, filler}}},
                          grain_book->dir);

        huge_book = new Workbook;
        json huge_cells = json::object();
        for (int n = 1; n <= HUGE_LINKS; ++n)
            huge_cells["B" + std::to_string(n + 1)] = H("/huge" + std::to_string(n) + ".jpg");
        huge_book->input = (huge_book->dir / "orders.xlsx").u8string();
        vt::make_workbook({{"path", huge_book->input},
                           {"sheets", {{{"title", "Sheet 1"}, {"cells", huge_cells}}}}},
                          huge_book->dir);
        // libvips starts once in a process and logs as it does: started
        // here, the first run's log does not carry that alone.
        imaging::ensure_vips();
    }

    static void TearDownTestSuite() {
        delete huge_book;
        delete grain_book;
        huge_book = grain_book = nullptr;
        delete book;
        delete fast;
        delete server;
        book = nullptr;
        fast = nullptr;
        server = nullptr;
    }

    // The job one cell after another, then with the default read-ahead.
    std::pair<JobRun, JobRun> run_pair(job::JobParams params, const std::string& name) {
        params.parallel = 1;
        JobRun serial = run_job(*book, name + "-serial", params, *server);
        params.parallel.reset();
        JobRun parallel = run_job(*book, name + "-default", params, *server);
        return {std::move(serial), std::move(parallel)};
    }

    // What the one-at-a-time run must show for the comparison to mean
    // anything: every kind of outcome is there.
    static void expect_every_outcome(const JobRun& serial) {
        ASSERT_EQ(serial.finishes, 1);
        ASSERT_TRUE(serial.success) << serial.message;
        EXPECT_GE(serial.statuses.size(), 10u);
        EXPECT_EQ(serial.asked.count("GET /page"), 0u);
        EXPECT_EQ(serial.asked.at("HEAD /page"), 1);
        // Two cells: the path's first GET gets a 503, its retry and the
        // other cell's GET the picture.
        EXPECT_EQ(serial.asked.at("GET /flaky.jpg"), 3);
        EXPECT_EQ(serial.asked.count("GET /hidden.png"), 0u);
        EXPECT_EQ(serial.asked.at("GET /refused.jpg"), 1);
        // The image library's warnings about the noisy picture are among
        // its records: made beside another picture, it is made again alone.
        // (The Windows libvips reads PNG with libspng, which passes over the
        // text chunk's checksum without a word.)
#ifndef _WIN32
        EXPECT_NE(std::find_if(serial.log.begin(), serial.log.end(),
                               [](const std::string& r) {
                                   return r.find("VIPS: tEXt: CRC error") != std::string::npos;
                               }),
                  serial.log.end());
#endif
        int part = 0, dump = 0;
        for (const auto& [rel, bytes] : serial.files) {
            part += ends_with(rel, ".part");
            dump += ends_with(rel, ".debug.txt");
        }
        EXPECT_EQ(part, 1);
        EXPECT_EQ(dump, 2);
        EXPECT_FALSE(serial.parts.empty());
        // The retry has its line among the cell's download lines.
        std::vector<std::size_t> retries;
        for (std::size_t i = 0; i < serial.lines.size(); ++i)
            if (serial.lines[i].rfind("第 ", 0) == 0) retries.push_back(i);
        ASSERT_EQ(retries.size(), 1u);
        const std::size_t retry = retries[0];
        ASSERT_TRUE(retry > 0 && retry + 1 < serial.lines.size());
        EXPECT_EQ(serial.lines[retry], "第 1 次重试…（HTTP 503 Service Unavailable，0.0 秒后）");
        EXPECT_EQ(serial.lines[retry - 1].rfind("准备下载图片: ", 0), 0u);
        EXPECT_NE(serial.lines[retry - 1].find("/flaky.jpg"), std::string::npos);
        EXPECT_EQ(serial.lines[retry + 1], "下载图片成功");
        bool refused = false, shrunk = false, repaired = false;
        for (const std::string& line : serial.lines)
            refused |= line.find("禁止下载") != std::string::npos;
        for (const std::string& line : serial.log) {
            shrunk |= line.find("/large.jpg, 显示尺寸: ") != std::string::npos &&
                      line.find("原始尺寸: 2500x3000") == std::string::npos;
            repaired |= line.find("19_B_Sheet_1.png") != std::string::npos ||
                        line.find("wrong.png") != std::string::npos;
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(shrunk);
        EXPECT_TRUE(repaired);
    }
};

}  // namespace

TEST_F(ReadAheadChangesNothingButTiming, DefaultNames) {
    auto [serial, parallel] =
        run_pair(job::JobParams{"80", false, "", std::nullopt}, "default-names");
    expect_every_outcome(serial);
    // The second sheet's title is not UTF-8.
    EXPECT_TRUE(serial.files.count("原图/2_B_Ex_tra.png"));
    expect_utf8_names(serial);
    expect_same_runs(serial, parallel);
    expect_no_scratch(parallel);
}

TEST_F(ReadAheadChangesNothingButTiming, NamesFromAColumn) {
    auto [serial, parallel] =
        run_pair(job::JobParams{std::nullopt, true, "A", std::nullopt}, "custom-names");
    expect_every_outcome(serial);
    // Repeated names count what the download folder holds when the cell
    // comes: a picture fetched ahead must not be counted early.
    EXPECT_TRUE(serial.files.count("原图/SKU_1.png"));
    EXPECT_TRUE(serial.files.count("原图/SKU_1_2.jpg"));
    // What one cell after another makes of names of dots and of texts that
    // are not UTF-8; the read-ahead must make the same. "...jpg" has no
    // extension, so its copy, like its download, gains the one of its format.
    for (const char* name :
         {"原图/...jpg.jpg", "压缩后图片/...jpg.jpg", "原图/._2.png", "原图/end..jpg",
          "原图/end_2.png", "原图/30_B_Sheet_1.jpg", "原图/.._2.jpg", "原图/bad_name.jpg",
          "原图/名_字.png", "原图/half___.jpg"})
        EXPECT_TRUE(serial.files.count(name)) << name;
    expect_utf8_names(serial);
    expect_same_runs(serial, parallel);
    expect_no_scratch(parallel);
}

namespace {

// A job on a full disk fails, and says so: no result, no scratch left, and
// no line that claims the pictures were saved.
void expect_failed_on_full_disk(const JobRun& run) {
    EXPECT_EQ(run.finishes, 1);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.message.rfind("处理失败: 保存工作簿失败: ", 0), 0u) << run.message;
    EXPECT_NE(run.message.find(std::strerror(ENOSPC)), std::string::npos) << run.message;
    EXPECT_TRUE(run.parts.empty());
    for (const auto& name : run.job_folder) {
        EXPECT_EQ(name.find("处理完成"), std::string::npos) << name;
        EXPECT_NE(name.front(), '.') << name;
    }
    for (const auto& [rel, bytes] : run.files)
        EXPECT_NE(fs::u8path(rel).filename().u8string().front(), '.') << rel;
    for (const std::string& line : run.lines) {
        EXPECT_EQ(line.find("Excel文件已保存为"), std::string::npos) << line;
        EXPECT_EQ(line.find("成功处理图片"), std::string::npos) << line;
    }
    // Every text names final paths, never a scratch or temporary file.
    std::vector<std::string> texts = run.lines;
    texts.insert(texts.end(), run.log.begin(), run.log.end());
    texts.push_back(run.message);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(".ahead-"), std::string::npos) << text;
        EXPECT_EQ(text.find(".tmp"), std::string::npos) << text;
    }
}

// Files under the job folder, each taking whole pages on a tmpfs.
std::uintmax_t pages_under(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += (e.file_size() + 4095) / 4096 * 4096;
    return total;
}

// The job's output folder on a small disk of `bytes`, run one cell after
// another and with the read-ahead, each on a disk of its own.
struct DiskPair {
    JobRun serial, parallel;
};

}  // namespace

TEST_F(ReadAheadChangesNothingButTiming, FullDisk) {
    // A disk with no room at all: every download fails as it writes, the
    // failures name the planned pictures in either way of working, and the
    // save fails too.
    auto run_on_full_disk = [&](std::optional<int> parallel, bool& skipped) {
        vt::SmallDisk disk(1 << 20);
        skipped = !disk.mounted();
        if (skipped) return JobRun{};
        disk.fill("filler.bin");
        job::JobParams params{"80", false, "", parallel};
        return run_job_into(*book, disk.path(), params, *server);
    };
    bool skipped = false;
    JobRun serial = run_on_full_disk(1, skipped);
    if (skipped) GTEST_SKIP() << "a small tmpfs could not be mounted; this case needs root";
    JobRun parallel = run_on_full_disk(std::nullopt, skipped);

    expect_failed_on_full_disk(serial);
    expect_same_runs(serial, parallel);
    expect_failed_on_full_disk(parallel);
    // The download's own failure names the picture it was to become.
    const std::string nospace = std::strerror(ENOSPC);
    int download_failures = 0;
    for (const std::string& line : serial.lines)
        if (line.rfind("下载图片失败: ", 0) == 0 && line.find(nospace) != std::string::npos) {
            ++download_failures;
            EXPECT_NE(line.find("<out>/orders_<second>/原图/"), std::string::npos) << line;
        }
    EXPECT_GE(download_failures, 10);
}

TEST_F(ReadAheadChangesNothingButTiming, DiskFullWhileSaving) {
    // How much the pictures take, from a run on an ordinary disk.
    const JobRun reference = run_job(*grain_book, "reference", {"80", false, "", 1}, *server);
    ASSERT_TRUE(reference.success) << reference.message;
    const fs::path job_folder = fs::directory_iterator(grain_book->dir / "reference")->path();
    std::uintmax_t compressed = pages_under(job_folder / fs::u8path("压缩后图片"));
    std::uintmax_t pictures = pages_under(job_folder / fs::u8path("原图")) + compressed;
    const std::uintmax_t workbook = fs::file_size(grain_book->input);
    ASSERT_GT(compressed, 256u << 10);
    ASSERT_GT(workbook, 512u << 10);

    struct Case {
        const char* what;
        std::uintmax_t disk;
        const char* failure;
    };
    const Case cases[] = {
        // Room for the pictures, and for half of what staging them takes.
        {"staging", pictures + compressed / 2,
         "保存工作簿失败: 图片无法暂存到 <out>/orders_<second>: "},
        // Room for the pictures staged, and for half the workbook.
        {"saving", pictures + compressed + compressed / 8 + (64 << 10) + workbook / 2,
         "<out>/orders_<second>/orders_处理完成_<second>.xlsx: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskPair pair;
        for (std::optional<int> parallel : {std::optional<int>(1), std::optional<int>()}) {
            vt::SmallDisk disk(c.disk);
            VANTORIX_SKIP_WITHOUT(disk);
            JobRun run =
                run_job_into(*grain_book, disk.path(), {"80", false, "", parallel}, *server);
            (parallel ? pair.serial : pair.parallel) = std::move(run);
        }
        expect_failed_on_full_disk(pair.serial);
        EXPECT_NE(pair.serial.message.find(c.failure), std::string::npos) << pair.serial.message;
        // The pictures themselves were downloaded and compressed.
        EXPECT_EQ(pair.serial.statuses.size(), 3u);
        expect_same_runs(pair.serial, pair.parallel);
    }

    // The command-line runner says so too, and exits with a failure.
    vt::SmallDisk disk(cases[0].disk);
    VANTORIX_SKIP_WITHOUT(disk);
    const auto cli = vt::run_process({VANTORIX_CLI, grain_book->input, disk.path().u8string()});
    EXPECT_NE(cli.exit_code, 0);
    EXPECT_NE(cli.out.find("❌"), std::string::npos) << cli.out;
    EXPECT_EQ(cli.out.find("✅"), std::string::npos) << cli.out;
    EXPECT_EQ(cli.out.find("成功处理图片"), std::string::npos) << cli.out;
}

TEST_F(ReadAheadChangesNothingButTiming, ScratchStaysWithinItsCap) {
    // A cap below one body: bodies ahead wait for room, and the cell the
    // job comes to next always goes on. A read time-out shorter than their
    // wait: a body that waited must not count as a stalled server.
    constexpr std::uintmax_t CAP = 2u << 20;
    job::set_read_ahead_bytes(CAP);
    const fetch::FetchSettings before = fetch::fetch_settings();
    fetch::FetchSettings quick = before;
    quick.download_read_timeout = milliseconds(700);
    fetch::set_fetch_settings(quick);
    struct Restore {
        fetch::FetchSettings settings;
        ~Restore() {
            fetch::set_fetch_settings(settings);
            job::set_read_ahead_bytes(job::ReadAheadLimits{}.bytes_ahead);
        }
    } restore{before};

    const JobRun serial = run_job(*huge_book, "huge-serial", {"80", false, "", 1}, *server);
    ASSERT_TRUE(serial.success) << serial.message;
    EXPECT_EQ(serial.statuses.size(), static_cast<std::size_t>(HUGE_LINKS));

    // Samples the read-ahead's scratch folder while the job runs.
    const fs::path out = huge_book->dir / "huge-default";
    fs::create_directory(out);
    std::atomic<bool> done{false};
    std::uintmax_t peak = 0;
    std::thread sampler([&] {
        while (!done.load()) {
            std::uintmax_t now = 0;
            std::error_code ec;
            for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->path().generic_u8string().find("/.ahead-") == std::string::npos) continue;
                std::error_code size_ec;
                if (it->is_regular_file(size_ec)) {
                    const std::uintmax_t size = it->file_size(size_ec);
                    if (!size_ec) now += size;
                }
            }
            peak = std::max(peak, now);
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    const JobRun parallel = run_job_into(*huge_book, out, {"80", false, "", std::nullopt}, *server);
    done = true;
    sampler.join();

    // The slack: the compressed copies of the pictures made ahead (two at
    // once, a few kilobytes each here) count only once their cell is done,
    // and a body's piece may be written before the sampler looks.
    constexpr std::uintmax_t SLACK = 256u << 10;
    std::printf("scratch folder peak: %.2f MiB (cap %.2f MiB, one body %.2f MiB)\n",
                peak / 1048576.0, CAP / 1048576.0, HUGE_BODY / 1048576.0);
    EXPECT_GT(peak, CAP / 2) << "the read-ahead never filled its scratch folder";
    EXPECT_LE(peak, CAP + HUGE_BODY + SLACK);
    // The same pictures, lines and records, and no download asked twice.
    expect_same_runs(serial, parallel);
    expect_no_scratch(parallel);
}

// A name of dots alone that is taken gets its milliseconds after what the
// compression takes for its stem ("...png_{ms}"): it has no extension left,
// and the download gives it the picture's. The picture fetched ahead under
// "p.png" cannot stand for that download, so the cell is fetched again at
// its turn, and ends as one cell after another ends it.
TEST_F(ReadAheadChangesNothingButTiming, ATakenNameOfDotsIsFetchedAtItsTurn) {
    Workbook dots;
    dots.input = (dots.dir / "orders.xlsx").u8string();
    const json sheet = {{"title", "S"},
                        {"cells",
                         {{"A2", ".."},
                          {"B2", server->url("/missing.png")},
                          {"A3", ".."},
                          {"B3", server->url("/small.png")},
                          {"A4", ".."},
                          {"B4", server->url("/photo.jpg")}}}};
    vt::make_workbook({{"path", dots.input}, {"sheets", {sheet}}}, dots.dir);
    job::JobParams params{std::nullopt, true, "A", std::nullopt};
    params.parallel = 1;
    JobRun serial = run_job(dots, "dots-serial", params, *server);
    params.parallel.reset();
    JobRun parallel = run_job(dots, "dots-default", params, *server);

    ASSERT_TRUE(serial.success) << serial.message;
    EXPECT_TRUE(serial.files.count("原图/...png_<ms>.png"));
    EXPECT_TRUE(serial.files.count("原图/.._2.jpg"));
    EXPECT_EQ(serial.statuses.size(), 2u);
    expect_same_runs(serial, parallel, false);
    expect_no_scratch(parallel);
}

namespace {

// Each path's requests, in the order they came: "GET 200", "GET 429".
std::map<std::string, std::vector<std::string>> requests_by_path(
    const std::vector<vt::ConnectionLimitedHost::Request>& requests) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& r : requests) out[r.path].push_back(r.method + " " + std::to_string(r.status));
    return out;
}

// A window line or log record that tells of a retry for a 429.
bool tells_429_retry(const std::string& text) {
    return text.find("次重试…（HTTP 429 Too Many Requests，") != std::string::npos;
}

JobRun without_429_retries(JobRun run) {
    auto drop = [](std::vector<std::string>& texts) {
        texts.erase(std::remove_if(texts.begin(), texts.end(), tells_429_retry), texts.end());
    };
    drop(run.lines);
    drop(run.log);
    return run;
}

}  // namespace

// A host that answers 429 to every request while more than two connections
// to it are open, whatever they carry. One cell after another never has
// more than one; the read-ahead starts with six at once, learns from the
// 429s to send that host fewer requests, and closes the connections it kept
// beyond them. Every picture is embedded either way, with the same results;
// each link asks the same requests, the read-ahead's only more by the
// retries of requests that were answered 429.
TEST_F(ReadAheadChangesNothingButTiming, AHostThatLimitsConnections) {
    constexpr int LINKS = 30;
    vt::ConnectionLimitedHost host(2, "image/jpeg", pictures().photo_jpg, milliseconds(20));
    Workbook limited;
    limited.input = (limited.dir / "orders.xlsx").u8string();
    json cells = {{"A1", "picture"}};
    for (int i = 0; i < LINKS; ++i)
        cells["A" + std::to_string(i + 2)] = host.url("/p/" + std::to_string(i) + ".jpg");
    vt::make_workbook({{"path", limited.input}, {"sheets", {{{"title", "S"}, {"cells", cells}}}}},
                      limited.dir);

    job::JobParams params{"80", false, "", 1};
    const JobRun serial = run_job(limited, "limited-serial", params, host);
    const auto serial_requests = requests_by_path(host.requests());
    params.parallel.reset();
    const JobRun parallel = run_job(limited, "limited-default", params, host);
    const auto parallel_requests = requests_by_path(host.requests());

    ASSERT_TRUE(serial.success) << serial.message;
    ASSERT_FALSE(serial.statuses.empty());
    EXPECT_EQ(serial.statuses.back().success, LINKS);
    ASSERT_FALSE(parallel.statuses.empty());
    EXPECT_EQ(parallel.statuses.back().success, LINKS);
    for (const std::string& line : serial.lines) EXPECT_FALSE(tells_429_retry(line)) << line;
    expect_same_runs(serial, without_429_retries(parallel), false);
    expect_no_scratch(parallel);

    // Per link: one GET answered 200 one cell after another; with the
    // read-ahead the same, after any GETs that were answered 429.
    ASSERT_EQ(serial_requests.size(), static_cast<std::size_t>(LINKS));
    int refused = 0;
    for (const auto& [path, asked] : serial_requests) {
        SCOPED_TRACE(path);
        EXPECT_EQ(asked, std::vector<std::string>{"GET 200"});
        auto found = parallel_requests.find(path);
        ASSERT_NE(found, parallel_requests.end());
        std::vector<std::string> answered = found->second;
        while (!answered.empty() && answered.front() == "GET 429") {
            answered.erase(answered.begin());
            ++refused;
        }
        EXPECT_EQ(answered, asked);
    }
    EXPECT_EQ(parallel_requests.size(), serial_requests.size());
    // The read-ahead did meet the limit: otherwise this shows nothing.
    EXPECT_GT(refused, 0);
    std::printf("requests answered 429 with the read-ahead: %d of %d links\n", refused, LINKS);
}
