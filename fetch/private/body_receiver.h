// Receives a download's body: settles the picture's extension from the
// Content-Type or the first bytes, then streams the body into the file, or
// refuses a body that is no picture and keeps its beginning for diagnosis.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "fetch/private/chunked_file.h"
#include "fetch/private/http_session.h"

namespace vantorix::fetch::detail {

class BodyReceiver {
  public:
    // How many leading bytes of a refused body go to the dump file.
    static constexpr size_t DUMP_BYTES = 1000;

    // `final_path` is updated once the file's path is settled.
    BodyReceiver(std::string planned_path, std::string& final_path);

    // For the final response: takes the body of a 200 only.
    bool on_head(const ResponseHead& head);
    // Returns false to stop reading (refused body, or the file failed).
    bool on_data(const char* data, size_t size);
    // The body arrived whole: settles what is still open and closes the
    // file. Throws on a file failure.
    void finish();
    // The transfer broke off: keeps what was written and closes the file.
    void abandon();

    bool refused() const { return refused_; }
    // A failure of the picture file (folder, open, write), if any.
    std::exception_ptr file_failure() const { return file_failure_; }

  private:
    void refuse();
    void open_file();

    std::string planned_path_;
    std::string& final_path_;
    std::optional<std::string> extension_;
    bool signature_tested_ = false;
    bool refused_ = false;
    std::string head_;  // bytes held until the extension is settled
    std::unique_ptr<ChunkedFile> file_;
    std::exception_ptr file_failure_;
};

}  // namespace vantorix::fetch::detail
