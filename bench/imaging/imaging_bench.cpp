// Benchmark driver for compress_image.
//   imaging_bench fixtures DIR    writes DIR/photo.jpg (4000×3000) and DIR/large.png (3000×4000)
//   imaging_bench compress IN OUT compresses once and prints the call's seconds
//   imaging_bench idle            starts the image library and stops (the process's floor)
//   imaging_bench series OUTDIR IN...
//                                 compresses every IN in turn, as a job does, and prints
//                                 the resident memory after pictures 1, 10, 50, 100, 200 ...
//                                 and the last, then the peak and the seconds in all
#include <vips/vips8>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "imaging/compress_image.h"
#include "imaging/vips_runtime.h"

namespace {

using vips::VImage;

// Smooth shapes plus fine grain, so that encoders work as on a photograph.
VImage photo_like(int w, int h) {
    VImage xy = VImage::xyz(w, h);
    VImage x = xy[0] * (255.0 / w), y = xy[1] * (255.0 / h);
    VImage waves = ((xy[0] / 37.0).sin() + (xy[1] / 53.0).cos()) * 40.0;  // degrees
    VImage base = (x + waves).bandjoin(y - waves).bandjoin((x + y) / 2.0 + waves);
    auto noise = [&] {
        return VImage::gaussnoise(w, h, VImage::option()->set("sigma", 25.0)).gaussblur(1.2);
    };
    VImage grain = noise().bandjoin(noise()).bandjoin(noise()) - 128.0;
    return (base + grain)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

int fixtures(const std::string& dir) {
    photo_like(4000, 3000).jpegsave((dir + "/photo.jpg").c_str(), VImage::option()->set("Q", 90));
    photo_like(3000, 4000)
        .pngsave((dir + "/large.png").c_str(), VImage::option()->set("compression", 6));
    return 0;
}

int compress(const std::string& in, const std::string& out) {
    auto start = std::chrono::steady_clock::now();
    auto result = vantorix::imaging::compress_image(in, out);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!result.success) return 1;
    std::printf("%.4f\n", took.count());
    return 0;
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in MB.
double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0.0;
}

int series(const std::string& out_dir, const std::vector<std::string>& inputs) {
    auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& in = inputs[i];
        const size_t dot = in.find_last_of('.');
        // Each picture gets a name of its own, as in a job: a compressed
        // copy never replaces a file.
        const std::string out = out_dir + "/out_" + std::to_string(i) +
                                (dot == std::string::npos ? std::string() : in.substr(dot));
        if (!vantorix::imaging::compress_image(in, out).success) ++failed;
        const size_t n = i + 1;
        if (n == 1 || n == 10 || n == 50 || n % 100 == 0 || n == inputs.size())
            std::printf("after %zu pictures: resident %.1f MB\n", n, status_mb("VmRSS:"));
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("peak resident %.1f MB, %.2f s, %d failed\n", status_mb("VmHWM:"), took.count(),
                failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: imaging_bench fixtures DIR | compress IN OUT | series OUTDIR IN... | idle\n");
        return 2;
    }
    vantorix::log::shutdown();         // the per-picture log lines are not measured
    vantorix::imaging::ensure_vips();  // once per process in the program too
    const std::string mode = argv[1];
    try {
        if (mode == "idle") return 0;
        if (mode == "fixtures" && argc == 3) return fixtures(argv[2]);
        if (mode == "compress" && argc == 4) return compress(argv[2], argv[3]);
        if (mode == "series" && argc >= 4)
            return series(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
