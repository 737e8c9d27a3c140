// Ctrl-C in vantorix-cli, on the real program against a loopback server
// whose pictures after the first are held back: the first SIGINT stops the
// job after the picture at hand and saves what is done (exit status 0, the
// summary and the report say so); a second ends the program at once (exit
// status 130) without any file under a final name being left incomplete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/job/workbook_fixture.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using namespace vantorix;
namespace vt = vantorix::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// "/p1.png" answers at once; every other "/pN.png" waits while held (for at
// most 20 seconds). The picture is made by Pillow.
class HeldPictures {
  public:
    explicit HeldPictures(const vt::TempDir& scratch) {
        const std::string path = (scratch / "p.png").string();
        auto r = vt::run_process({VANTORIX_TEST_PYTHON, "-c",
                                  "import sys; from PIL import Image; "
                                  "Image.new('RGB', (120, 60), (200, 90, 40)).save(sys.argv[1])",
                                  path});
        if (r.exit_code != 0) throw std::runtime_error("Pillow made no picture: " + r.err);
        png_ = vt::read_file(path);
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
    void release() { held_ = false; }

  private:
    std::string png_;
    std::atomic<bool> held_{true};
    vt::HttpServer server_;
};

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

    // Polls until `done` holds or the program has ended; false if neither
    // came within a minute.
    bool wait_until(const std::function<bool()>& done) const {
        for (int i = 0; i < 6000; ++i) {
            if (done()) return true;
            siginfo_t info{};
            if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

class CliInterrupt : public ::testing::Test {
  protected:
    // Sheet "S" with /p1.png to /p4.png in B2:B5; runs vantorix-cli on it
    // and waits until it has placed the first picture and is at the second
    // link cell.
    std::unique_ptr<Cli> start(HeldPictures& pictures, const std::vector<std::string>& extra) {
        workbook_ = (dir_ / "停止.xlsx").string();
        json cells;
        for (int n = 1; n <= 4; ++n) cells["B" + std::to_string(n + 1)] = pictures.url(n);
        vt::make_workbook({{"path", workbook_}, {"sheets", {{{"title", "S"}, {"cells", cells}}}}},
                          dir_);
        fs::create_directories(dir_ / "out");
        std::vector<std::string> args{workbook_, (dir_ / "out").string(), "--parallel", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto cli = std::make_unique<Cli>(args, io_);
        const std::string second = "判断URL是否为图片" + pictures.url(2);
        EXPECT_TRUE(cli->wait_until([&] { return cli->out().find(second) != std::string::npos; }))
            << cli->out() << cli->err();
        return cli;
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

TEST_F(CliInterrupt, FirstCtrlCStopsAfterThePictureAtHandAndSavesWhatIsDone) {
    HeldPictures pictures(dir_);
    const std::string report = (dir_ / "report.csv").string();
    auto cli = start(pictures, {"--report", report});
    cli->interrupt();
    ASSERT_TRUE(cli->wait_until([&] { return cli->err().find("正在停止") != std::string::npos; }))
        << cli->err();
    pictures.release();
    EXPECT_EQ(cli->wait(), 0) << cli->err();

    const std::string out = cli->out();
    EXPECT_NE(out.find("- 成功处理图片: 2 张"), std::string::npos) << out;
    EXPECT_NE(out.find("- 任务已停止：剩余的单元格未处理"), std::string::npos) << out;
    EXPECT_NE(out.find("\n✅ 任务已停止，已保存已处理的部分\n"), std::string::npos) << out;
    EXPECT_NE(out.find("报告已保存为: " + report), std::string::npos) << out;
    EXPECT_NE(cli->err().find("正在停止：当前图片处理完后保存"), std::string::npos);

    // The workbook holds the two pictures done; B4 and B5 keep their links.
    const fs::path folder = job_folder();
    fs::path book;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".xlsx") book = e.path();
    ASSERT_FALSE(book.empty());
    const json back = vt::read_back(book.string());
    ASSERT_EQ(back["sheets"].size(), 1u);
    EXPECT_EQ(back["sheets"][0]["images"].size(), 2u);
    EXPECT_EQ(back["sheets"][0]["cells"]["B4"], json::array({"text", pictures.url(3)}));
    EXPECT_EQ(back["sheets"][0]["cells"]["B5"], json::array({"text", pictures.url(4)}));

    // The report lists the two cells done, and no others.
    const std::string csv = vt::read_file(report);
    EXPECT_NE(csv.find(pictures.url(1)), std::string::npos) << csv;
    EXPECT_NE(csv.find(pictures.url(2)), std::string::npos) << csv;
    EXPECT_EQ(csv.find(pictures.url(3)), std::string::npos) << csv;
    EXPECT_EQ(csv.find(pictures.url(4)), std::string::npos) << csv;
    // Its last row says the job stopped with a part of the cells done.
    const std::string last = "[任务],,,任务已停止，部分完成,任务已停止，已保存已处理的部分,,\r\n";
    EXPECT_EQ(csv.substr(csv.size() - std::min(csv.size(), last.size())), last) << csv;
}

TEST_F(CliInterrupt, SecondCtrlCEndsAtOnceLeavingNoIncompleteFileUnderAFinalName) {
    HeldPictures pictures(dir_);
    auto cli = start(pictures, {});
    cli->interrupt();
    ASSERT_TRUE(cli->wait_until([&] { return cli->err().find("正在停止") != std::string::npos; }))
        << cli->err();
    cli->interrupt();
    // Ends while the second picture is still held back.
    EXPECT_EQ(cli->wait(), 130) << cli->err();

    const fs::path folder = job_folder();
    auto r = vt::run_process(
        {VANTORIX_TEST_PYTHON, std::string(CLI_TEST_DIR) + "/check_job_files.py", folder.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The first picture was done and stays; the result was never saved.
    EXPECT_NE(r.out.find("whole 原图/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".xlsx"), std::string::npos) << r.out;
}
