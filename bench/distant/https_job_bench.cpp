// The whole workbook job, as vantorix-cli runs it, with one more trusted
// certificate authority: the benchmark's own, which signed its loopback
// HTTPS host. Prints "embedded=N" and "failed=N" and exits 0 when the job
// finished.
//
//   https_job_bench WORKBOOK OUTPUT_FOLDER CA_PEM [PARALLEL]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "fetch/fetch_settings.h"
#include "imaging/vips_runtime.h"
#include "job/process_xlsx.h"

namespace {

class CountingReporter : public vantorix::job::JobReporter {
  public:
    void progress(const std::string&) override {}
    void status(const vantorix::job::JobStatus& s) override {
        embedded = s.success;
        failed = s.failed;
    }
    void finish(bool ok, const std::string& message, const std::string&) override {
        success = ok;
        if (!ok) std::fprintf(stderr, "job failed: %s\n", message.c_str());
    }

    long long embedded = 0;
    long long failed = 0;
    bool success = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: https_job_bench WORKBOOK OUTPUT_FOLDER CA_PEM [PARALLEL]\n");
        return 2;
    }
    vantorix::log::configure_stderr(vantorix::log::Level::Warning);
    vantorix::fetch::FetchSettings settings = vantorix::fetch::fetch_settings();
    settings.ca_bundle = argv[3];
    vantorix::fetch::set_fetch_settings(settings);
    vantorix::imaging::ensure_vips();

    vantorix::job::JobParams params;
    params.img_height = "100";
    if (argc == 5) params.parallel = std::atoi(argv[4]);
    CountingReporter reporter;
    vantorix::job::WorkbookJob job(argv[1], argv[2], params, reporter);
    job.run();
    std::printf("embedded=%lld\nfailed=%lld\n", reporter.embedded, reporter.failed);
    return reporter.success ? 0 : 1;
}
