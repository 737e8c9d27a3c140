// Receives a download's body: settles the picture's extension from the
// Content-Type or the first bytes, then streams the body into a temporary
// file beside the picture's path, which takes the picture's name only once
// the body is whole; or refuses a body that is no picture and keeps its
// beginning for diagnosis.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/new_file.h"
#include "fetch/detail/chunked_file.h"
#include "fetch/detail/http_session.h"

namespace vantorix::fetch::detail {

class BodyReceiver {
  public:
    // How many leading bytes of a refused body go to the dump file.
    static constexpr size_t DUMP_BYTES = 1000;
    // What a body that broke off is kept as, after the picture's path.
    static constexpr const char* PART_SUFFIX = ".part";

    // `final_path` is updated once the file's path is settled.
    BodyReceiver(std::string planned_path, std::string& final_path);

    // For the final response: takes the body of a 200 only.
    bool on_head(const ResponseHead& head);
    // Returns false to stop reading (refused body, or the file failed).
    bool on_data(const char* data, size_t size);
    // The body arrived whole: settles what is still open and gives the file
    // its final name, never replacing anything that holds the name. Throws
    // on a file failure, the body then still held for abandon().
    void finish();
    // The transfer failed: what arrived, if anything, is kept as
    // "{final path}.part" (or the first free name after it), and nothing
    // else stays. Never throws.
    void abandon();

    bool refused() const { return refused_; }
    // A failure of the picture file (folder, create, write), if any.
    std::exception_ptr file_failure() const { return file_failure_; }

  private:
    void refuse();
    void open_file();
    // Creates the temporary file in the folder of `final_path`, making the
    // folder when it is missing. Throws.
    void start_file(const std::string& final_path);

    std::string planned_path_;
    std::string& final_path_;
    std::optional<std::string> extension_;
    bool signature_tested_ = false;
    bool refused_ = false;
    std::string head_;         // bytes held until the extension is settled
    bool file_tried_ = false;  // start_file() ran, whether or not it succeeded
    std::unique_ptr<files::TempFile> temp_;
    std::unique_ptr<ChunkedFile> file_;  // writes into temp_
    std::exception_ptr file_failure_;
};

}  // namespace vantorix::fetch::detail
