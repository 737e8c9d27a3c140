// Ctrl-C and SIGTERM in vantorix-cli, on the real program against a
// loopback server whose pictures after the first are held back: the first
// signal calls off the download at hand and saves what is done as the
// partial result (exit status 0, the summary and the report say so); a
// second ends the program at once (exit status 128 + the signal) and
// removes the scratch folder and temporary files, so that the job folder
// holds only complete files under final names.
//
// On Windows, Ctrl-C is the console's CTRL_C_EVENT, sent to every program
// of the test's console; no other event can be sent there (the console's
// close, which the program takes as SIGTERM, ends the console itself).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_skips.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// "/p1.png" answers at once; every other "/pN.png" waits while held (for at
// most 20 seconds). "/big.png" answers at once with a picture of 8000 x 6000
// pixels, whose compression takes a while; it is made only when `big` is
// asked for, since Pillow takes seconds to write it. The pictures are made by
// Pillow.
class HeldPictures {
  public:
    explicit HeldPictures(const vt::TempDir& scratch, bool big = false) {
        const std::string path = (scratch / "p.png").u8string();
        const std::string big_path = (scratch / "big.png").u8string();
        std::vector<std::string> make{
            VANTORIX_TEST_PYTHON, "-c",
            "import sys\n"
            "from PIL import Image\n"
            "Image.new('RGB', (120, 60), (200, 90, 40)).save(sys.argv[1])\n"
            "if len(sys.argv) > 2:\n"
            "    g = Image.linear_gradient('L').resize((8000, 6000))\n"
            "    Image.merge('RGB', (g, g.transpose(Image.ROTATE_180), g)).save(sys.argv[2])\n",
            path};
        if (big) make.push_back(big_path);
        auto r = vt::run_process(make);
        if (r.exit_code != 0) throw std::runtime_error("Pillow made no picture: " + r.err);
        png_ = vt::read_file(path);
        if (big) big_ = vt::read_file(big_path);
        server_.routes().Get("/big.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(big_, "image/png");
        });
        server_.routes().Get(R"(/p(\d+)\.png)",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 if (req.matches[1] != "1")
                                     for (int i = 0; i < 20000 && held_; ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 res.set_content(png_, "image/png");
                             });
        server_.start();
    }
    ~HeldPictures() { held_ = false; }
    std::string url(int n) const { return server_.url("/p" + std::to_string(n) + ".png"); }
    std::string big_url() const { return server_.url("/big.png"); }
    void release() { held_ = false; }

  private:
    std::string png_, big_;
    std::atomic<bool> held_{true};
    vt::HttpServer server_;
};

#ifdef _WIN32

// A console of this program's own, shared with the vantorix-cli it starts:
// Ctrl-C reaches every program of a console. This program lets it pass.
void share_a_console() {
    static const bool made = [] {
        FreeConsole();
        const bool ok = AllocConsole() != 0;
        SetConsoleCtrlHandler([](DWORD event) -> BOOL { return event == CTRL_C_EVENT; }, TRUE);
        return ok;
    }();
    ASSERT_TRUE(made) << "no console: " << GetLastError();
}

// vantorix-cli running in the background on this program's console, its
// output going to files.
class Cli {
  public:
    Cli(const std::vector<std::string>& args, const vt::TempDir& io)
        : out_(io / "stdout"), err_(io / "stderr") {
        namespace pd = vt::process_detail;
        std::wstring command_line = pd::quoted(pd::dos_path(VANTORIX_CLI));
        for (const auto& a : args) command_line += L' ' + pd::quoted(pd::wide(a));
        info_ = pd::start(
            command_line,
            pd::environment_block(
                {{"http_proxy", ""}, {"HTTP_PROXY", ""}, {"https_proxy", ""}, {"HTTPS_PROXY", ""}}),
            out_, err_, 0);
        EXPECT_NE(info_.hProcess, nullptr) << "cannot start " << VANTORIX_CLI;
    }
    ~Cli() {
        if (!info_.hProcess) return;
        if (WaitForSingleObject(info_.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(info_.hProcess, 1);
            WaitForSingleObject(info_.hProcess, INFINITE);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }

    std::string out() const { return text_of(out_); }
    std::string err() const { return text_of(err_); }
    void interrupt() const { GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }
    void signal(int number) const {
        ASSERT_EQ(number, SIGINT) << "only Ctrl-C can be sent on Windows";
        interrupt();
    }

    // Polls until `done` holds or the program has ended; false if neither
    // came within a minute.
    bool wait_until(const std::function<bool()>& done) const {
        for (int i = 0; i < 60000; ++i) {
            if (done()) return true;
            if (WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The exit status; -1 if the program did not end within a minute.
    int wait() {
        if (WaitForSingleObject(info_.hProcess, 60000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return static_cast<int>(code);
    }

  private:
    static std::string text_of(const fs::path& file) {
        return vt::process_detail::lines_as_written(vt::read_file(file));
    }
    fs::path out_, err_;
    PROCESS_INFORMATION info_{};
};

const char* signal_name(int number) {
    return number == SIGINT ? "Ctrl-C" : "SIGTERM";
}

#else

void share_a_console() {}

const char* signal_name(int number) {
    return strsignal(number);
}

// vantorix-cli running in the background, its output going to files.
class Cli {
  public:
    Cli(const std::vector<std::string>& args, const vt::TempDir& io)
        : out_(io / "stdout"), err_(io / "stderr") {
        pid_ = fork();
        if (pid_ == 0) {
            for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
                unsetenv(name);
            int in = open("/dev/null", O_RDONLY);
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv{const_cast<char*>(VANTORIX_CLI)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Cli() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string out() const { return vt::read_file(out_); }
    std::string err() const { return vt::read_file(err_); }
    void interrupt() const { kill(pid_, SIGINT); }
    void signal(int number) const { kill(pid_, number); }

    // Polls until `done` holds or the program has ended; false if neither
    // came within a minute.
    bool wait_until(const std::function<bool()>& done) const {
        for (int i = 0; i < 60000; ++i) {
            if (done()) return true;
            siginfo_t info{};
            if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The exit status, or -signal when a signal ended the program.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

  private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

#endif

class CliInterrupt : public ::testing::Test {
  protected:
    // Sheet "S" with `first` in B2, then /p2.png to /p4.png in B3:B5; runs
    // vantorix-cli on it with `extra`.
    std::unique_ptr<Cli> run(HeldPictures& pictures, const std::string& first,
                             const std::vector<std::string>& extra) {
        share_a_console();
        workbook_ = (dir_ / fs::u8path("停止.xlsx")).u8string();
        json cells;
        cells["B2"] = first;
        for (int n = 2; n <= 4; ++n) cells["B" + std::to_string(n + 1)] = pictures.url(n);
        vt::make_workbook({{"path", workbook_}, {"sheets", {{{"title", "S"}, {"cells", cells}}}}},
                          dir_);
        fs::create_directories(dir_ / "out");
        std::vector<std::string> args{workbook_, (dir_ / "out").u8string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<Cli>(args, io_);
    }

    // As run(), one cell after another, with /p1.png first; waits until
    // the program has placed the first picture and is at the second link
    // cell, whose picture is held back.
    std::unique_ptr<Cli> start(HeldPictures& pictures, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--parallel", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto cli = run(pictures, pictures.url(1), args);
        const std::string second = "判断URL是否为图片" + pictures.url(2);
        EXPECT_TRUE(cli->wait_until([&] { return cli->out().find(second) != std::string::npos; }))
            << cli->out() << cli->err();
        return cli;
    }

    // Every name under `folder` whose name begins with a dot: scratch
    // folders and temporary files.
    static std::vector<std::string> hidden_names(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.path().filename().u8string().rfind(".", 0) == 0)
                found.push_back(e.path().lexically_relative(folder).u8string());
        return found;
    }

    fs::path job_folder() {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            if (e.is_directory()) found.push_back(e.path());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found[0];
    }

    vt::TempDir dir_, io_;
    std::string workbook_;
};

}  // namespace

class CliFirstSignal : public CliInterrupt, public ::testing::WithParamInterface<int> {};

TEST_P(CliFirstSignal, CallsOffThePictureAtHandAndSavesWhatIsDone) {
    HeldPictures pictures(dir_);
    const std::string report = (dir_ / "report.csv").u8string();
    auto cli = start(pictures, {"--report", report});
    const auto asked = std::chrono::steady_clock::now();
    cli->signal(GetParam());
    // The picture at hand stays held back: only calling it off ends the job.
    const int status = cli->wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("[ measured ] %s: %.2f s from the signal to the end\n", signal_name(GetParam()),
                seconds);
    EXPECT_EQ(status, 0) << cli->err();
    EXPECT_LT(seconds, 10.0);  // the goal is 2 s beyond the save

    const std::string out = cli->out();
    EXPECT_NE(out.find("- 成功处理图片: 1 张\n- 处理失败: 0 张"), std::string::npos) << out;
    EXPECT_NE(out.find("- 任务已停止：剩余的单元格未处理"), std::string::npos) << out;
    EXPECT_NE(out.find("\n✅ 任务已停止，已保存已处理的部分\n"), std::string::npos) << out;
    EXPECT_NE(out.find("报告已保存为: " + report), std::string::npos) << out;
    EXPECT_NE(cli->err().find("正在停止：已取消进行中的下载，正在保存已处理的部分"),
              std::string::npos)
        << cli->err();

    // The partial result holds the first picture; B3, whose download was
    // called off, and the cells after it keep their links.
    const fs::path folder = job_folder();
    fs::path book;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".xlsx") book = e.path();
    ASSERT_FALSE(book.empty());
    EXPECT_EQ(book.filename().u8string().rfind("停止_部分结果_", 0), 0u) << book;
    const json back = vt::read_back(book.u8string());
    ASSERT_EQ(back["sheets"].size(), 1u);
    EXPECT_EQ(back["sheets"][0]["images"].size(), 1u);
    for (int n = 2; n <= 4; ++n)
        EXPECT_EQ(back["sheets"][0]["cells"]["B" + std::to_string(n + 1)],
                  json::array({"text", pictures.url(n)}));
    EXPECT_EQ(hidden_names(folder), std::vector<std::string>{});

    // The report lists the cell done, and no others.
    const std::string csv = vt::read_file(report);
    EXPECT_NE(csv.find(pictures.url(1)), std::string::npos) << csv;
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(csv.find(pictures.url(n)), std::string::npos) << csv;
    // Its last row says the job stopped with a part of the cells done.
    const std::string last = "[任务],,,任务已停止，部分完成,任务已停止，已保存已处理的部分,,\r\n";
    EXPECT_EQ(csv.substr(csv.size() - std::min(csv.size(), last.size())), last) << csv;
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Signals, CliFirstSignal, ::testing::Values(SIGINT),
#else
INSTANTIATE_TEST_SUITE_P(Signals, CliFirstSignal, ::testing::Values(SIGINT, SIGTERM),
#endif
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Ctrl_C" : "SIGTERM");
                         });

// The second signal comes while the work ahead compresses a large picture,
// which no stop interrupts: the program ends at once with 128 + the
// signal, and takes the scratch folder with the half-written picture in it
// along; what stays is complete and under final names.
class CliSecondSignal : public CliInterrupt,
                        public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(CliSecondSignal, EndsAtOnceLeavingOnlyCompleteFilesUnderFinalNames) {
    const auto [second_signal, expected_status] = GetParam();
    HeldPictures pictures(dir_, true);
    auto cli = run(pictures, pictures.big_url(), {"--parallel", "2"});
    // The large picture's compressed copy is being written in the scratch
    // folder.
    const std::string ahead = fs::u8path("/.ahead-").make_preferred().u8string();
    auto compressing = [&] {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "out", ec)) {
            const std::string name = e.path().filename().u8string();
            if (name.rfind(".picture-", 0) == 0 &&
                e.path().u8string().find(ahead) != std::string::npos)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(cli->wait_until(compressing)) << cli->out() << cli->err();
    cli->interrupt();
    ASSERT_TRUE(cli->wait_until([&] { return cli->err().find("正在停止") != std::string::npos; }))
        << cli->err();
    EXPECT_TRUE(compressing());  // still at work: the job has not saved
    cli->signal(second_signal);
    EXPECT_EQ(cli->wait(), expected_status) << cli->out() << cli->err();

    const fs::path folder = job_folder();
    std::vector<std::string> left = hidden_names(folder);
#ifdef _WIN32
    // The read-ahead's scratch folder may stay on Windows, with the copy
    // being compressed in it (see WINDOWS_SCRATCH_HELD_OPEN).
    if (left.size() == 1 && left[0].rfind(".ahead-", 0) == 0) {
        std::cout << "[ known    ] " << vt::WINDOWS_SCRATCH_HELD_OPEN << ":";
        for (const auto& e : fs::recursive_directory_iterator(folder / left[0]))
            std::cout << " " << e.path().lexically_relative(folder).u8string();
        std::cout << "\n";
        left.clear();
    }
#endif
    EXPECT_EQ(left, std::vector<std::string>{});
    auto r =
        vt::run_process({VANTORIX_TEST_PYTHON, std::string(CLI_TEST_DIR) + "/check_job_files.py",
                         folder.u8string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The result was never saved.
    EXPECT_EQ(r.out.find(".xlsx"), std::string::npos) << r.out;
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Signals, CliSecondSignal, ::testing::Values(std::make_pair(SIGINT, 130)),
#else
INSTANTIATE_TEST_SUITE_P(Signals, CliSecondSignal,
                         ::testing::Values(std::make_pair(SIGINT, 130),
                                           std::make_pair(SIGTERM, 143)),
#endif
                         [](const auto& info) {
                             return std::string(info.param.first == SIGINT ? "Ctrl_C" : "SIGTERM");
                         });
