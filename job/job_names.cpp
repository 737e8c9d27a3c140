/*
 * Looks for a picture name first among the names reserved in memory, then on disk in both folders.
 */
#include "job/job_names.h"

#include <filesystem>

#include "core/new_file.h"

namespace fs = std::filesystem;

namespace vantorix::job {

JobNames::JobNames(std::string download_folder, std::string compressed_folder)
    : download_folder_(std::move(download_folder)),
      compressed_folder_(std::move(compressed_folder)) {}

bool JobNames::taken(const std::string& name) const {
    if (reserved_.count(name)) return true;
    for (const std::string* folder : {&download_folder_, &compressed_folder_}) {
        // Joined to an empty folder, the name would be looked up in the current directory.
        if (folder->empty()) continue;
        if (files::name_taken((fs::u8path(*folder) / fs::u8path(name)).u8string())) return true;
    }
    return false;
}

void JobNames::reserve(const std::string& name_or_path) {
    if (name_or_path.empty()) return;
    // "a/b.jpg" reserves "b.jpg", which then counts as taken for both folders.
    reserved_.insert(fs::u8path(name_or_path).filename().u8string());
}

}  // namespace vantorix::job
