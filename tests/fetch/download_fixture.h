// A loopback server whose answers each test sets per path, counting the
// requests it gets, plus a scratch folder; and the things a download may find
// holding its file's name.
#pragma once

#include <gtest/gtest.h>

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
            return "link to " + fs::read_symlink(path).u8string();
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
        names.insert(e.path().filename().u8string());
    return names;
}

// The four things that may already hold a name a download wants: a file
// holding `file_content`, a folder, a link to a file outside and a dangling
// link, the links' targets in `dir`.
class NameHolders {
  public:
    struct Holder {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
    };

    NameHolders(const std::filesystem::path& dir, const std::string& file_content)
        : outside_(dir / "outside.txt"), absent_(dir / "absent.txt") {
        namespace fs = std::filesystem;
        write_file(outside_, OUTSIDE_TEXT);
        const fs::path outside = outside_, absent = absent_;
        holders_ = {
            {"a file", [file_content](const fs::path& p) { write_file(p, file_content); }},
            {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
#ifndef _WIN32  // see NO_SYMBOLIC_LINKS_ON_WINDOWS
            {"a symbolic link to a file outside",
             [outside](const fs::path& p) { fs::create_symlink(outside, p); }},
            {"a dangling symbolic link",
             [absent](const fs::path& p) { fs::create_symlink(absent, p); }},
#endif
        };
    }

    const std::vector<Holder>& all() const {
        return holders_;
    }

    // Nothing went through a link: its targets are as they were.
    void expect_targets_untouched() const {
        EXPECT_EQ(entry_at(outside_), std::string("file holding '") + OUTSIDE_TEXT + "'");
        EXPECT_EQ(entry_at(absent_), "nothing");
    }

  private:
    static constexpr const char* OUTSIDE_TEXT = "kept outside";
    std::filesystem::path outside_, absent_;
    std::vector<Holder> holders_;
};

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
    std::string planned(const std::string& name) const { return (dir_ / name).u8string(); }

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
