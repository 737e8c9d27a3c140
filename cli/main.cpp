// vantorix-cli: the workbook job without a window, for scripts and for
// processing many workbooks.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/cli_options.h"
#include "cli/console.h"
#include "cli/interrupts.h"
#include "cli/link_report.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "imaging/vips_runtime.h"
#include "job/process_xlsx.h"

namespace {

std::string clock_stamp() {
    return vantorix::text::local_time("%H:%M:%S");
}

// Lines go to standard output behind a time stamp. Where the job is shows
// on one line of its own: on a terminal (standard error), redrawn in place
// under the lines; where standard output is not a terminal, as a
// "[n/total]" in front of the lines of the n-th link cell.
class TerminalReporter : public vantorix::job::JobReporter {
  public:
    TerminalReporter(bool live, bool numbered) : live_(live), numbered_(numbered) {}

    void progress(const std::string& text) override {
        clear_live();
        std::cout << "[" << clock_stamp() << "] " << cell_number() << text << "\n" << std::flush;
        redraw_live();
    }
    void status(const vantorix::job::JobStatus& s) override {
        status_text_ = "当前处理行数: " + s.row + "  当前Sheet名称: " + s.sheet +
                       "  成功数量: " + std::to_string(s.success) +
                       "  失败数量: " + std::to_string(s.failed) +
                       "  共计: " + std::to_string(s.total);
        redraw_live();
    }
    void links_found(long long count) override {
        links_total_ = count;
        links_done_ = 0;
        redraw_live();
    }
    void link_started(const std::string& sheet, int row, int column,
                      const std::string& /*url*/) override {
        current_cell_ = sheet + "!" + vantorix::cli::cell_reference(row, column);
        redraw_live();
    }
    void finish(bool success, const std::string& message, const std::string& output_dir) override {
        clear_live();
        live_shown_ = false;
        links_total_ = -1;
        status_text_.clear();
        success_ = success;
        if (success) {
            // A stopped job says so: its workbook holds only the cells done.
            std::cout << "\n✅ " << (job_ && job_->stopped() ? message : "处理完成!") << "\n";
            if (!output_dir.empty()) std::cout << "输出目录: " << output_dir << "\n";
        } else {
            std::cout << "\n❌ 处理失败: " << message << "\n";
        }
        std::cout << std::flush;
        if (report_) {
            using vantorix::cli::JobEnd;
            report_->end(!success                  ? JobEnd::failed
                         : job_ && job_->stopped() ? JobEnd::stopped
                                                   : JobEnd::finished,
                         message);
        }
    }
    void link_done(const vantorix::job::LinkOutcome& outcome) override {
        if (report_) report_->add(outcome);
        if (outcome.kind == vantorix::job::LinkOutcome::Kind::passed_over) return;
        ++links_done_;
        current_cell_.clear();
        redraw_live();
    }
    void link_revised(const vantorix::job::LinkOutcome& outcome) override {
        if (report_) report_->revise(outcome);
    }
    bool succeeded() const { return success_; }
    // Where the outcomes of the link cells go; none by default.
    void collect_into(vantorix::cli::LinkReport* report) { report_ = report; }
    void follow(const vantorix::job::WorkbookJob* job) { job_ = job; }

  private:
    // "[n/total] " while the job is at its n-th link cell, when numbering.
    std::string cell_number() const {
        if (!numbered_ || current_cell_.empty() || links_total_ < 0) return std::string();
        return "[" + std::to_string(links_done_ + 1) + "/" + std::to_string(links_total_) + "] ";
    }
    std::string live_text() const {
        if (links_total_ < 0) return status_text_;
        std::string text =
            "链接 " + std::to_string(links_done_) + "/" + std::to_string(links_total_);
        if (!current_cell_.empty()) text += "  当前: " + current_cell_;
        if (!status_text_.empty()) text += "  " + status_text_;
        return text;
    }
    void clear_live() {
        if (live_ && live_shown_) std::cerr << "\r\033[K" << std::flush;
    }
    void redraw_live() {
        if (!live_) return;
        const std::string text = live_text();
        if (text.empty()) return;
        std::cerr << "\r\033[K" << text << std::flush;
        live_shown_ = true;
    }

    bool live_;
    bool numbered_;
    bool live_shown_ = false;
    std::string status_text_;
    std::string current_cell_;    // "{sheet}!{cell}" while the job is at a link cell
    long long links_total_ = -1;  // until the workbook is loaded
    long long links_done_ = 0;
    bool success_ = false;
    vantorix::cli::LinkReport* report_ = nullptr;
    const vantorix::job::WorkbookJob* job_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    using Action = vantorix::cli::CliOptions::Action;
    const bool live_terminal = vantorix::cli::prepare_terminal();
    std::vector<std::string> args = vantorix::cli::command_line_arguments(argc, argv);
    std::string error;
    auto options = vantorix::cli::parse_options(args, error);
    if (!options) {
        std::cerr << "错误: " << error << "\n" << vantorix::cli::USAGE;
        return 2;
    }
    if (options->action == Action::help) {
        std::cout << vantorix::cli::USAGE;
        return 0;
    }
    if (options->action == Action::version) {
        std::cout << "vantorix-cli " << VANTORIX_VERSION << "\n";
        return 0;
    }
    // A report that could not be written would only show after the whole
    // job; one on the workbook or in a job folder would destroy its files.
    if (!options->report.empty()) {
        const std::string problem = vantorix::cli::report_path_problem(
            options->report, options->workbook, options->output_folder);
        if (!problem.empty()) {
            std::cerr << "错误: " << problem << "\n";
            return 2;
        }
    }
    vantorix::log::configure_stderr(options->verbose ? vantorix::log::Level::Info
                                                     : vantorix::log::Level::Warning);
    // The image library changes the environment while it starts: do it
    // before any other thread runs.
    vantorix::imaging::ensure_vips();
    TerminalReporter reporter(live_terminal, !vantorix::cli::output_is_terminal());
    vantorix::cli::LinkReport report;
    if (!options->report.empty()) reporter.collect_into(&report);
    vantorix::job::WorkbookJob job(options->workbook, options->output_folder, options->params,
                                   reporter);
    reporter.follow(&job);
    vantorix::cli::watch_interrupts(job);
    job.run();
    vantorix::cli::stop_watching();
    if (!options->report.empty()) {
        // The job folder is named only now: a report there (or on the
        // workbook) would overwrite what the job read or made.
        const std::string problem = vantorix::cli::report_landing_problem(
            options->report, options->workbook, job.output_dir());
        if (!problem.empty()) {
            std::cerr << "错误: " << problem << "，报告未写出\n";
            return 1;
        }
        try {
            report.write(options->report);
            std::cout << "报告已保存为: " << options->report << "\n" << std::flush;
        } catch (...) {
            std::cerr << "错误: " << vantorix::describe(std::current_exception()) << "\n";
            return 1;
        }
    }
    return reporter.succeeded() ? 0 : 1;
}
