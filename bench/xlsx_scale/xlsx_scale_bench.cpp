// Loads a workbook and walks every cell of every worksheet; with an output
// path it then edits every worksheet as the job does a link cell's (A1
// cleared, row 1 made taller, and with a picture file given, the picture
// anchored at A1), sets the view, makes the first sheet active and saves.
// Prints one line of figures, wall
// times and the processor time (user + system) of the load + walk and of
// the save:
//   sheets=N cells=N load_s=S walk_s=S save_s=S read_cpu_s=S save_cpu_s=S peak_mb=M
// A workbook that the loader refuses prints "refused after S s, peak M MB:
// REASON" and exits with status 3.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "xlsx/workbook.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_mb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double cpu_s() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: xlsx_scale_bench IN.xlsx [OUT.xlsx [PICTURE]]\n");
        return 2;
    }
    using namespace vantorix::xlsx;
    auto start = std::chrono::steady_clock::now();
    const double start_cpu_s = cpu_s();  // the program's start, not counted
    try {
        auto wb = Workbook::load(argv[1]);
        double load_s = seconds_since(start);

        auto walk_start = std::chrono::steady_clock::now();
        long long cells = 0;
        for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
            Sheet& sheet = wb.sheet(i);
            if (!sheet.is_worksheet()) continue;
            int columns = sheet.max_column();
            auto cursor = sheet.rows();
            while (cursor.next())
                for (int c = 1; c <= columns; ++c)
                    if (!cursor.row().value(c).is_empty()) ++cells;
        }
        double walk_s = seconds_since(walk_start);
        double read_cpu_s = cpu_s() - start_cpu_s;

        double save_s = 0;
        if (argc >= 3) {
            auto save_start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
                Sheet& sheet = wb.sheet(i);
                if (!sheet.is_worksheet()) continue;
                sheet.set_cell_text(1, 1, "");
                sheet.set_row_height(1, 75);
                if (argc == 4) sheet.add_picture(1, 1, argv[3], 133, 100);
                sheet.set_view("A1", "A1", "A1");
            }
            wb.set_active_sheet(0);
            wb.save(argv[2]);
            save_s = seconds_since(save_start);
        }
        double save_cpu_s = argc >= 3 ? cpu_s() - start_cpu_s - read_cpu_s : 0;
        std::printf(
            "sheets=%zu cells=%lld load_s=%.3f walk_s=%.3f save_s=%.3f read_cpu_s=%.3f "
            "save_cpu_s=%.3f peak_mb=%.1f\n",
            wb.sheet_count(), cells, load_s, walk_s, save_s, read_cpu_s, save_cpu_s, peak_mb());
    } catch (const std::exception& e) {
        std::printf("refused after %.3f s, peak %.1f MB: %s\n", seconds_since(start), peak_mb(),
                    e.what());
        return 3;
    }
    return 0;
}
