// An HTTP/2-only picture host on 127.0.0.1 (h2_host.py, on python3-h2) that
// answers a little late, so that requests made at once are open at once,
// and tells how many connections and streams at once its clients used.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tls_certificate.h"

namespace vantorix::testing {

class H2Host {
  public:
    // Serves `body` as image/jpeg at every path, `delay_ms` after each
    // request; a path under /stall/ gets its head and 100 bytes, then
    // nothing.
    H2Host(const TlsCertificate& cert, const std::string& body, int delay_ms) {
        {
            std::ofstream out(dir_ / "body", std::ios::binary);
            out << body;
        }
        const std::string script = std::string(VANTORIX_TEST_SUPPORT_DIR) + "/h2_host.py";
        const std::string body_path = (dir_ / "body").string(),
                          port_path = (dir_ / "port").string(), log_path = (dir_ / "log").string(),
                          delay = std::to_string(delay_ms);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(VANTORIX_TEST_PYTHON, VANTORIX_TEST_PYTHON, script.c_str(),
                    cert.cert_path().c_str(), cert.key_path().c_str(), body_path.c_str(),
                    delay.c_str(), port_path.c_str(), log_path.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 1000 && port_ == 0; ++i) {
            std::ifstream in(dir_ / "port");
            if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port_ == 0) throw std::runtime_error("h2_host.py did not start (python3-h2 missing?)");
    }
    ~H2Host() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    H2Host(const H2Host&) = delete;
    H2Host& operator=(const H2Host&) = delete;

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    int connections() const { return static_cast<int>(lines("connection").size()); }
    // "GET /p/1", in the order they came.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& fields : lines("request")) out.push_back(fields[1] + " " + fields[2]);
        return out;
    }
    // The most streams one connection had open at once.
    int most_streams_at_once() const {
        int most = 0;
        for (const auto& fields : lines("request")) most = std::max(most, std::stoi(fields[3]));
        return most;
    }

  private:
    // The log's lines of `kind`, without it, split at spaces.
    std::vector<std::vector<std::string>> lines(const std::string& kind) const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(dir_ / "log");
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first != kind) continue;
            std::vector<std::string> fields;
            for (std::string w; words >> w;) fields.push_back(w);
            out.push_back(fields);
        }
        return out;
    }

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vantorix::testing
