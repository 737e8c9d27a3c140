// A loopback picture server for the job's tests: PNG and JPEG pictures, a
// path without extension, an upper-case extension, an HTML page, a missing
// picture and a broken JPEG.
#pragma once

#include <vips/vips8>

#include <string>

#include "tests/support/fast_fetch.h"
#include "tests/support/http_server.h"

namespace vantorix::testing {

inline std::string encode_picture(int width, int height, const char* suffix) {
    if (VIPS_INIT("job_tests")) throw std::runtime_error("libvips did not start");
    vips::VImage img =
        vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 120;
    img = img.cast(VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t len = 0;
    img.write_to_buffer(suffix, &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

class PictureServer {
  public:
    PictureServer() {
        png_ = encode_picture(200, 100, ".png");
        jpeg_ = encode_picture(300, 150, ".jpg");
        auto& r = server_.routes();
        r.Get("/a.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_, "image/png");
        });
        r.Get("/b.PNG", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_, "image/png");
        });
        r.Get("/noext", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_, "image/png");
        });
        r.Get("/photo.jpg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(jpeg_, "image/jpeg");
        });
        r.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>no picture</body></html>", "text/html");
        });
        r.Get("/broken.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, '\x11'),
                            "image/jpeg");
        });
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.url(path); }

  private:
    FastFetch fast_{std::chrono::milliseconds(2000)};
    HttpServer server_;
    std::string png_, jpeg_;
};

}  // namespace vantorix::testing
