// The picture names a job has taken: a name counts as taken when anything
// holds it in the download folder or in the compressed-pictures folder, or
// when an earlier cell of the same job took it.
#pragma once

#include <set>
#include <string>

namespace vantorix::job {

class JobNames {
  public:
    JobNames(std::string download_folder, std::string compressed_folder);

    const std::string& download_folder() const { return download_folder_; }
    bool taken(const std::string& name) const;
    // Marks `name` (a file name, or a path whose file name is taken) as the
    // job's own.
    void reserve(const std::string& name_or_path);

  private:
    std::string download_folder_;
    std::string compressed_folder_;
    std::set<std::string> reserved_;
};

}  // namespace vantorix::job
