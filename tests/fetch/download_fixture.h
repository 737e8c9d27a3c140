// A loopback server whose answers each test sets per path, counting the
// requests it gets, plus a scratch folder.
#pragma once

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fetch/download_image.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace vantorix::testing {

struct Reply {
    Reply(int status_ = 200, std::string type_ = "", std::string body_ = "",
          std::vector<std::pair<std::string, std::string>> headers_ = {})
        : status(status_),
          type(std::move(type_)),
          body(std::move(body_)),
          headers(std::move(headers_)) {}

    int status = 200;
    std::string type;  // Content-Type; none when empty
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the name `path` holds, in words: for checking that a download left
// it exactly as it was.
inline std::string entry_at(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    switch (fs::symlink_status(path, ec).type()) {
        case fs::file_type::not_found:
            return "nothing";
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path).string();
        case fs::file_type::directory:
            return "folder of " + std::to_string(std::distance(fs::directory_iterator(path), {})) +
                   " entries";
        case fs::file_type::regular:
            return "file holding '" + read_file(path) + "'";
        default:
            return "something else";
    }
}

// The names in `folder`, hidden ones included.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

class DownloadTest : public FetchTest {
  protected:
    void SetUp() override {
        FetchTest::SetUp();
        server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res);
        });
        server_.start();
    }

    // Answers for `path`: one per request in order, the last one repeated.
    void serve(const std::string& path, std::vector<Reply> replies) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[path] = std::move(replies);
    }
    void serve(const std::string& path, Reply reply) {
        serve(path, std::vector<Reply>{std::move(reply)});
    }

    int hits(const std::string& method, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return hits_[method + " " + path];
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    std::string planned(const std::string& name) const { return (dir_ / name).string(); }

    HttpServer server_;
    TempDir dir_;

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = hits_[req.method + " " + req.path]++;
        auto found = replies_.find(req.path);
        if (found == replies_.end() || found->second.empty()) {
            res.status = 404;
            return;
        }
        const auto& list = found->second;
        const Reply& r = list[std::min<size_t>(static_cast<size_t>(n), list.size() - 1)];
        res.status = r.status;
        for (const auto& [name, value] : r.headers) res.set_header(name, value);
        if (!r.type.empty()) res.set_header("Content-Type", r.type);
        res.body = r.body;
    }

    std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> replies_;
    std::map<std::string, int> hits_;
};

}  // namespace vantorix::testing
