// Loopback servers for the job's tests: one that serves what a test gives
// it, and a picture server with PNG and JPEG pictures, a path without
// extension, an upper-case extension, an HTML page, a missing picture, a
// broken JPEG and a PNG that calls itself a JPEG.
#pragma once

#include <vips/vips8>

#include <atomic>
#include <chrono>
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

// A loopback server for the job's tests, with short fetch time-outs for as
// long as it lives. Add routes, then start().
class LoopbackServer {
  public:
    explicit LoopbackServer(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
        : fast_(timeout) {}

    // Serves `body` typed `type` at `path`; requests() counts each request.
    void serve(const std::string& path, std::string body, std::string type) {
        server_.routes().Get(path, [this, body = std::move(body), type = std::move(type)](
                                       const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_content(body, type);
        });
    }
    // For routes that serve() cannot make.
    httplib::Server& routes() { return server_.routes(); }
    void start() { server_.start(); }

    std::string url(const std::string& path) const { return server_.url(path); }
    int requests() const { return requests_; }

  private:
    FastFetch fast_;
    HttpServer server_;
    std::atomic<int> requests_{0};
};

class PictureServer {
  public:
    PictureServer() {
        const std::string png = encode_picture(200, 100, ".png");
        server_.serve("/a.png", png, "image/png");
        server_.serve("/b.PNG", png, "image/png");
        server_.serve("/noext", png, "image/png");
        server_.serve("/photo.jpg", encode_picture(300, 150, ".jpg"), "image/jpeg");
        server_.serve("/page.html", "<html><body>no picture</body></html>", "text/html");
        server_.serve("/broken.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, '\x11'),
                      "image/jpeg");
        server_.serve("/fake.jpg", png, "image/jpeg");
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.url(path); }

  private:
    LoopbackServer server_{std::chrono::milliseconds(2000)};
};

}  // namespace vantorix::testing
