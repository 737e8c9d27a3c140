// How promptly the main window's event loop answers while a real job runs.
// The real program's start-up and window (run_application, VantorixApp)
// take the workbook as its first "浏览..." does and start the job with the
// Start button. On the window's thread a 10 ms timer records how much later
// than 10 ms after the one before each tick comes (the delay a click or a
// repaint would meet), and each tick posts an event and records how long it
// waits in the queue. Sampled first for IDLE_MS with the window idle, then
// from the click on Start until the completion box shows; the box is then
// closed with "取消" and the window with it.
//
// Usage: gui_latency_bench WORKBOOK [IDLE_MS]
// The application directory comes from VANTORIX_APP_DIR and must hold an
// agreement. Prints "name value" lines on standard output, times in ms:
//   idle_ticks, idle_tick_median, idle_tick_p99, idle_tick_worst,
//   idle_post_median, idle_post_p99, idle_post_worst, idle_busy_worst (the
//   most processor time the window's thread used between two ticks: the
//   longest stretch of its own work), idle_worst_tick_busy and
//   idle_worst_tick_runnable (the window thread's processor time and its
//   wait for a processor before the most delayed tick), the same for job_,
//   then job_wall, gui_cpu (the window thread's processor time during the
//   job), log_lines and finish (the completion box's title).
// With GUI_LATENCY_WORST=N, the job's N most delayed ticks are described on
// standard error: when they came, how late, the window thread's processor
// time and wait for a processor before each, and the log view's length.
// With GUI_LATENCY_STACKS=1 (Linux, as root), a watcher thread reads the
// window thread's state and kernel stack every 2 ms while a tick is more
// than 20 ms overdue during the job, and the stacks seen are counted on
// standard error at the end: where the thread was when it did not answer.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "imaging/vips_runtime.h"
#include "tests/ui/window_peer.h"
#include "ui/vantorix_app.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIntervalMs = 10;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Processor time of the calling thread, in ms.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Time the calling thread has waited for a processor while it could run,
// in ms (Linux: /proc/thread-self/schedstat; 0 where that is missing).
double thread_runnable_wait_ms() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return 0;
    unsigned long long run = 0, wait = 0;
    const int read = std::fscanf(f, "%llu %llu", &run, &wait);
    std::fclose(f);
    return read == 2 ? wait / 1e6 : 0;
}

// One tick of the probe: when it came, how late, and since the tick before
// how much processor time the window's thread used and how long it waited
// for a processor (of a late tick: the rest of the time it slept, waiting
// for a lock or a system call), and how long the log view was then.
struct Tick {
    double at_ms;
    double late_ms;
    double busy_ms;
    double runnable_ms;
    int log_lines;
};

// Reads the window thread's state and kernel stack while its ticks are
// overdue, and counts what it saw.
class StackWatcher {
  public:
    explicit StackWatcher(long thread_id) : task_("/proc/self/task/" + std::to_string(thread_id)) {
        thread_ = std::thread([this] { watch(); });
    }
    ~StackWatcher() {
        done_ = true;
        thread_.join();
    }
    StackWatcher(const StackWatcher&) = delete;
    StackWatcher& operator=(const StackWatcher&) = delete;

    void set_running(bool on) { running_ = on; }
    void ticked() { last_tick_ns_ = now_ns(); }

    void print() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<int, std::string>> seen;
        for (const auto& [stack, count] : seen_) seen.emplace_back(count, stack);
        std::sort(seen.rbegin(), seen.rend());
        for (size_t i = 0; i < seen.size() && i < 6; ++i)
            std::fprintf(stderr, "overdue, seen %d times (every 2 ms):\n%s\n", seen[i].first,
                         seen[i].second.c_str());
    }

  private:
    static long long now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    }
    static std::string read_all(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void watch() {
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!running_ || now_ns() - last_tick_ns_ < (kIntervalMs + 20) * 1000000LL) continue;
            // The third field of stat is the state: R running or runnable,
            // S asleep, D asleep in the kernel.
            const std::string stat = read_all(task_ + "/stat");
            const size_t close = stat.rfind(')');
            const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
            std::string stack = read_all(task_ + "/stack");
            for (size_t at = 0; (at = stack.find("[<0>] ", at)) != std::string::npos;)
                stack.replace(at, 6, "  ");
            std::lock_guard<std::mutex> lock(mutex_);
            ++seen_["state " + state + "\n" + stack];
        }
    }

    const std::string task_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> running_{false};
    std::atomic<long long> last_tick_ns_{0};
    std::mutex mutex_;
    std::map<std::string, int> seen_;
};

class LoopProbe : public QObject {
  public:
    explicit LoopProbe(QObject* parent) : QObject(parent) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }

    void start() {
        ticks.clear();
        posted_waits.clear();
        started_ = last_ = Clock::now();
        last_cpu_ = thread_cpu_ms();
        last_wait_ = thread_runnable_wait_ms();
        running_ = true;
        if (watcher) watcher->ticked();
        timer_.start();
    }
    void stop() {
        timer_.stop();
        running_ = false;
        if (watcher) watcher->set_running(false);
    }

    std::function<int()> log_lines = [] { return 0; };
    std::function<void()> after_tick;
    StackWatcher* watcher = nullptr;
    std::vector<Tick> ticks;
    std::vector<double> posted_waits;

  private:
    void tick() {
        const Clock::time_point now = Clock::now();
        const double cpu = thread_cpu_ms();
        const double wait = thread_runnable_wait_ms();
        ticks.push_back({ms_between(started_, now),
                         std::max(0.0, ms_between(last_, now) - kIntervalMs), cpu - last_cpu_,
                         wait - last_wait_, log_lines()});
        last_ = now;
        last_cpu_ = cpu;
        last_wait_ = wait;
        if (watcher) watcher->ticked();
        QMetaObject::invokeMethod(
            this,
            [this, now] {
                if (running_) posted_waits.push_back(ms_between(now, Clock::now()));
            },
            Qt::QueuedConnection);
        if (after_tick) after_tick();
    }

    QTimer timer_;
    Clock::time_point started_, last_;
    double last_cpu_ = 0;
    double last_wait_ = 0;
    bool running_ = false;
};

// Median, 99th percentile (nearest rank) and worst of `values`.
struct Spread {
    double median = 0, p99 = 0, worst = 0;
};
Spread spread_of(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p99 = values[static_cast<size_t>(std::ceil(0.99 * n)) - 1];
    s.worst = values.back();
    return s;
}

void print_phase(const char* phase, const LoopProbe& probe) {
    std::vector<double> late;
    for (const Tick& t : probe.ticks) late.push_back(t.late_ms);
    const Spread ticks = spread_of(late);
    const Spread posts = spread_of(probe.posted_waits);
    std::printf("%s_ticks %zu\n", phase, probe.ticks.size());
    std::printf("%s_tick_median %.2f\n%s_tick_p99 %.2f\n%s_tick_worst %.2f\n", phase, ticks.median,
                phase, ticks.p99, phase, ticks.worst);
    std::printf("%s_post_median %.2f\n%s_post_p99 %.2f\n%s_post_worst %.2f\n", phase, posts.median,
                phase, posts.p99, phase, posts.worst);
    double busy = 0;
    const Tick* worst = nullptr;
    for (const Tick& t : probe.ticks) {
        busy = std::max(busy, t.busy_ms);
        if (!worst || t.late_ms > worst->late_ms) worst = &t;
    }
    std::printf("%s_busy_worst %.2f\n", phase, busy);
    std::printf("%s_worst_tick_busy %.2f\n%s_worst_tick_runnable %.2f\n", phase,
                worst ? worst->busy_ms : 0.0, phase, worst ? worst->runnable_ms : 0.0);
}

void print_worst_ticks(const LoopProbe& probe, int count) {
    std::vector<Tick> worst = probe.ticks;
    std::sort(worst.begin(), worst.end(),
              [](const Tick& a, const Tick& b) { return a.late_ms > b.late_ms; });
    if (static_cast<int>(worst.size()) > count) worst.resize(count);
    for (const Tick& t : worst)
        std::fprintf(stderr,
                     "worst tick: %.1f ms late at %.2f s; window thread since the tick "
                     "before: busy %.1f ms, waiting for a processor %.1f ms; %d log lines\n",
                     t.late_ms, t.at_ms / 1000, t.busy_ms, t.runnable_ms, t.log_lines);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gui_latency_bench WORKBOOK [IDLE_MS]\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const QString workbook = QString::fromLocal8Bit(argv[1]);
    const int idle_ms = argc == 3 ? std::atoi(argv[2]) : 3000;
    const int worst_to_show =
        std::getenv("GUI_LATENCY_WORST") ? std::atoi(std::getenv("GUI_LATENCY_WORST")) : 0;
    vantorix::imaging::ensure_vips();
    int failures = 0;
    std::unique_ptr<StackWatcher> watcher;
    if (const char* stacks = std::getenv("GUI_LATENCY_STACKS"); stacks && *stacks == '1')
        watcher = std::make_unique<StackWatcher>(syscall(SYS_gettid));

    const int code = vantorix::run_application(
        1, argv, vantorix::RunMode::Development, [&]() -> std::unique_ptr<QWidget> {
            auto window = std::make_unique<vantorix::ui::VantorixApp>();
            vantorix::ui::VantorixApp* w = window.get();
            const vantorix::ui::WindowTestPeer peer(*w);
            w->desktop.open_file_name = [workbook](QWidget*, const QString&, const QString&) {
                return workbook;
            };
            auto* probe = new LoopProbe(w);
            probe->watcher = watcher.get();
            probe->log_lines = [log = peer.result_text] { return log->document()->blockCount(); };

            auto finish = [=, &failures](QMessageBox* box, Clock::time_point started,
                                         double cpu_at_start) {
                probe->stop();
                const double wall = ms_between(started, Clock::now());
                print_phase("job", *probe);
                std::printf("job_wall %.0f\ngui_cpu %.0f\nlog_lines %d\nfinish %s\n", wall,
                            thread_cpu_ms() - cpu_at_start, probe->log_lines(),
                            box->windowTitle().toUtf8().constData());
                std::fflush(stdout);
                if (box->windowTitle() != QStringLiteral("处理完成")) ++failures;
                if (worst_to_show > 0) print_worst_ticks(*probe, worst_to_show);
                QTimer::singleShot(200, box, [box, w] {
                    QAbstractButton* cancel = nullptr;
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == QStringLiteral("取消")) cancel = b;
                    cancel ? cancel->click() : box->done(0);
                    QTimer::singleShot(100, w, [w] { w->close(); });
                });
            };

            auto start_job = [=] {
                peer.file_btn->click();
                const double cpu_at_start = thread_cpu_ms();
                const Clock::time_point started = Clock::now();
                probe->start();
                if (probe->watcher) probe->watcher->set_running(true);
                probe->after_tick = [=] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!box || !box->isVisible()) return;
                    probe->after_tick = nullptr;
                    finish(box, started, cpu_at_start);
                };
                peer.start_btn->click();
            };

            // Let the window show and settle, sample it idle, then run the job.
            QTimer::singleShot(500, w, [=] {
                probe->start();
                QTimer::singleShot(idle_ms, w, [=] {
                    probe->stop();
                    print_phase("idle", *probe);
                    start_job();
                });
            });
            // A job that never ends must not hang the benchmark.
            QTimer::singleShot(30 * 60 * 1000, w, [w, &failures] {
                std::fprintf(stderr, "gui_latency_bench: the job did not finish in 30 minutes\n");
                ++failures;
                w->close();
            });
            return window;
        });
    if (watcher) watcher->print();
    return code != 0 ? code : (failures ? 1 : 0);
}
