// Times what counting a workbook's link cells adds to a job: the workbook
// is loaded once (the job loads it anyway), then the counting pass runs
// RUNS times over it. Prints the load's time, the pass's median and slowest
// time, and the number of link cells, as "key=value" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "job/link_cells.h"
#include "xlsx/workbook.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: link_count_bench IN.xlsx [RUNS]\n");
        return 2;
    }
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    try {
        const auto load_start = clock::now();
        auto workbook = vantorix::xlsx::Workbook::load(argv[1]);
        const double load_ms = ms(clock::now() - load_start);
        std::vector<double> times;
        std::size_t links = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = clock::now();
            links = vantorix::job::find_link_cells(workbook).size();
            times.push_back(ms(clock::now() - start));
        }
        std::sort(times.begin(), times.end());
        std::printf("load_ms=%.0f\ncount_ms=%.0f\ncount_max_ms=%.0f\nlinks=%zu\n", load_ms,
                    times[times.size() / 2], times.back(), links);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
